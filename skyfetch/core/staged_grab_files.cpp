/*
 * Stages files under temporary names and moves them to their targets together. The two stage
 * methods append pairs of temporary and final path to entries_; commit() takes them off from the
 * back and renames them, and whatever is still listed when the object dies is unlinked.
 * withFinalNames() reads the same list, so it has to be called while the files are still staged.
 */
#include "skyfetch/core/staged_grab_files.h"

#include <unistd.h>

#include "common/atomic_file.h"

namespace kartilo::skyfetch {
namespace {

namespace fs = std::filesystem;

fs::path withExtension(fs::path path, const char* extension) {
  return path.replace_extension(extension);
}

// Appends to the full name where withExtension swaps the ending: "site.tif" becomes
// "site.tif.aux.xml" here, but "site.tfw" there.
fs::path withSuffix(const fs::path& path, const char* suffix) {
  return fs::path(path.string() + suffix);
}

}  // namespace

StagedGrabFiles::~StagedGrabFiles() { removeTemporaries(); }

// The result of unlink is ignored on purpose: a listed companion may never have been written.
// Nothing here may throw, as it runs in the destructor and while commit() handles an exception.
void StagedGrabFiles::removeTemporaries() noexcept {
  for (const Entry& entry : entries_) ::unlink(entry.temporary.c_str());
  entries_.clear();
}

void StagedGrabFiles::stageText(const QString& target, const QByteArray& bytes) {
  const fs::path finalPath = common::toFsPath(target);
  const fs::path temporary = common::temporaryPathFor(finalPath);
  // Listed before the write, so that anything a failed write leaves behind is still unlinked with
  // the set.
  entries_.push_back({temporary, finalPath});
  try {
    common::writeFileAtomically(temporary, std::string_view(bytes.constData(), bytes.size()));
  } catch (const common::FileWriteError& error) {
    // The user knows the file by its final name, not by the hidden one it is written under.
    std::string message = error.what();
    const std::string hidden = temporary.string();
    for (auto at = message.find(hidden); at != std::string::npos; at = message.find(hidden))
      message.replace(at, hidden.size(), finalPath.string());
    throw common::FileWriteError(message);
  }
}

QString StagedGrabFiles::stageLibraryOutput(const QString& target) {
  const fs::path finalPath = common::toFsPath(target);
  const fs::path temporary = common::temporaryPathFor(finalPath);
  // Companions after it: commit() goes backwards, so they are in place before the main file.
  entries_.push_back({temporary, finalPath});
  // Both names are derived the same way from their own main path, so the companion written beside
  // the temporary file ends up beside the target.
  entries_.push_back(
      {withExtension(temporary, ".tfw"), withExtension(finalPath, ".tfw"), /*optional=*/true});
  entries_.push_back(
      {withSuffix(temporary, ".aux.xml"), withSuffix(finalPath, ".aux.xml"), /*optional=*/true});
  return common::fromFsPath(temporary);
}

void StagedGrabFiles::commit() {
  try {
    while (!entries_.empty()) {
      const Entry entry = entries_.back();
      entries_.pop_back();
      // A companion that was not written is skipped; a main file has no such way out, and its
      // absence makes the commit fail.
      if (entry.optional && !fs::exists(entry.temporary)) continue;
      common::commitFinishedFile(entry.temporary, entry.target);
    }
  } catch (...) {
    removeTemporaries();
    throw;
  }
}

// After commit() the list is empty and the message would come back unchanged.
QString StagedGrabFiles::withFinalNames(QString message) const {
  for (const Entry& entry : entries_) {
    message.replace(common::fromFsPath(entry.temporary), common::fromFsPath(entry.target));
  }
  return message;
}

}  // namespace kartilo::skyfetch

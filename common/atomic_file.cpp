#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace kartilo::common {
namespace {

std::string reasonOf(int error) { return std::strerror(error); }

// The reason first, as every refusal of the toolkit reads: a long path would hide it.
[[noreturn]] void throwFor(const std::filesystem::path& target, const char* what, int error) {
  throw FileWriteError(reasonOf(error) + ": cannot " + std::string(what) + " \"" +
                       target.string() + "\".");
}

// Unique within the process by the counter and across processes by the process id.
std::filesystem::path hiddenSibling(const std::filesystem::path& target, const char* tag) {
  static std::atomic<unsigned> counter{0};
  const std::string name = "." + target.stem().string() + "." + tag + "-" +
                           std::to_string(::getpid()) + "-" + std::to_string(++counter) +
                           target.extension().string();
  return target.parent_path() / name;
}

// Best effort: the rename is done; a folder that cannot be synced (some file systems refuse)
// only weakens the guarantee after a power cut, not the result.
void syncFolderOf(const std::filesystem::path& target) {
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

// A replaced file keeps its permissions; a new one gets what a plain create would give.
void takeModeOf(const std::filesystem::path& target, int descriptor) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) ::fchmod(descriptor, existing.st_mode & 07777);
}

// The file a chain of symbolic links at `target` ends in, or `target` itself. A link whose end
// does not exist yet still names where the file belongs.
std::filesystem::path followLinks(const std::filesystem::path& target) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) return target;
  const std::filesystem::path end = std::filesystem::weakly_canonical(target, error);
  return error ? target : end;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target)
    : target_(std::move(target)), destination_(followLinks(target_)) {
  if (std::filesystem::is_directory(destination_)) throwFor(target_, "write", EISDIR);
  for (int attempt = 0; attempt < 100 && descriptor_ < 0; ++attempt) {
    temporary_ = hiddenSibling(destination_, "writing");
    descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor_ < 0 && errno != EEXIST) throwFor(target_, "create", errno);
  }
  if (descriptor_ < 0) throwFor(target_, "create", EEXIST);
  takeModeOf(destination_, descriptor_);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

void AtomicFile::fail(const char* what, int error) {
  discard();
  throwFor(target_, what, error);
}

void AtomicFile::write(std::string_view bytes) {
  if (descriptor_ < 0 || finished_) throwFor(target_, "write", EBADF);
  while (!bytes.empty()) {
    const ssize_t done = ::write(descriptor_, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    // A write that takes nothing without an error would loop for ever; it means a full device.
    if (done == 0) fail("write", ENOSPC);
    written_ += static_cast<unsigned long long>(done);
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
}

void AtomicFile::finish() {
  if (finished_) return;
  if (descriptor_ < 0) throwFor(target_, "write", EBADF);
  // Network and some FUSE file systems report a full device only here.
  if (::fsync(descriptor_) != 0) fail("write", errno);
  struct stat written {};
  if (::fstat(descriptor_, &written) != 0) fail("write", errno);
  if (static_cast<unsigned long long>(written.st_size) != written_) fail("write", EIO);
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (::close(descriptor) != 0) fail("write", errno);
  finished_ = true;
}

void AtomicFile::commit() {
  finish();
  if (temporary_.empty()) throwFor(target_, "write", EBADF);
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) fail("replace", errno);
  temporary_.clear();
  syncFolderOf(destination_);
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  AtomicFile file(target);
  file.write(bytes);
  file.commit();
}

void writeFileAtomically(const QString& target, const QByteArray& bytes) {
  writeFileAtomically(toFsPath(target), std::string_view(bytes.constData(), bytes.size()));
}

void writeFilesAtomically(const std::vector<FileContent>& files) {
  std::vector<std::unique_ptr<AtomicFile>> ready;
  ready.reserve(files.size());
  for (const FileContent& file : files) {
    ready.push_back(std::make_unique<AtomicFile>(file.target));
    ready.back()->write(file.bytes);
    ready.back()->finish();
  }
  for (const auto& file : ready) file->commit();
}

void commitFinishedFile(const std::filesystem::path& temporary,
                        const std::filesystem::path& target) {
  const auto failAndRemove = [&](const char* what, int error) {
    ::unlink(temporary.c_str());
    throwFor(target, what, error);
  };
  const int descriptor = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) failAndRemove("write", errno);
  const bool synced = ::fsync(descriptor) == 0;
  const int syncError = errno;
  ::close(descriptor);
  if (!synced) failAndRemove("write", syncError);
  if (::rename(temporary.c_str(), target.c_str()) != 0) failAndRemove("replace", errno);
  syncFolderOf(target);
}

std::filesystem::path temporaryPathFor(const std::filesystem::path& target) {
  return hiddenSibling(target, "partial");
}

void throwIfFolderIsFull(const QString& target, const QString& detail) {
  struct statvfs space {};
  const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
  if (::statvfs(folder.constData(), &space) != 0 || space.f_bavail != 0) return;
  throw FileWriteError(QStringLiteral("%1: cannot write \"%2\" (%3)")
                           .arg(QString::fromLocal8Bit(std::strerror(ENOSPC)), target, detail)
                           .toStdString());
}

std::filesystem::path toFsPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromFsPath(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

}  // namespace kartilo::common

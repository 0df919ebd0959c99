#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kartilo::common {

// A file could not be written whole. The message names the file and the system's reason
// ("No space left on device"); the file's earlier content, if any, is still there.
class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that is written whole or not at all. The bytes go to a temporary file in the target's
// folder (so the final rename cannot cross file systems); every write is checked, the data is
// synced and its size compared before the temporary file is renamed over the target. Until
// commit() the target keeps its old bytes; a writer destroyed without commit() removes its
// temporary file. QSaveFile is not used because Qt 5.15's commit() reports success after a
// failed final flush and then renames the empty file over the target.
class AtomicFile {
 public:
  // Creates the temporary file; throws FileWriteError when the folder does not take it.
  explicit AtomicFile(std::filesystem::path target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(std::string_view bytes);
  void write(const char* text) { write(std::string_view(text)); }
  void write(const QByteArray& bytes) { write(std::string_view(bytes.constData(), bytes.size())); }
  // Syncs the bytes and checks their size; afterwards only commit() may follow, which then just
  // renames. Lets several files be made ready before the first of them replaces its target.
  void finish();
  // Finishes when not done yet, then renames into place. Afterwards write() and commit() throw.
  void commit();

  const std::filesystem::path& target() const { return target_; }

 private:
  [[noreturn]] void fail(const char* what, int error);
  void discard() noexcept;

  std::filesystem::path target_;
  // Where the bytes end up: the target, or the file a symbolic link at the target points to (a
  // settings file linked from elsewhere stays a link).
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int descriptor_ = -1;
  bool finished_ = false;
  unsigned long long written_ = 0;
};

// The whole of `bytes` as the new content of `target`, through an AtomicFile.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);
void writeFileAtomically(const QString& target, const QByteArray& bytes);

// Files that belong together (the tables of one result): every one is written and synced before
// the first is renamed, so a full disk or a refused folder leaves all targets as they were.
struct FileContent {
  std::filesystem::path target;
  std::string bytes;
};
void writeFilesAtomically(const std::vector<FileContent>& files);

// For files another library writes (a GeoTIFF through GDAL): syncs the finished `temporary`
// and renames it over `target`. Throws FileWriteError, and then removes `temporary`.
void commitFinishedFile(const std::filesystem::path& temporary,
                        const std::filesystem::path& target);

// The path for a library to write a file that becomes `target` through commitFinishedFile: in
// the same folder, hidden, and with the target's extension so that format drivers still
// recognise it.
std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

// A path as the file system takes it from a QString, and back.
// GDAL's TIFF writer does not pass on the system's reason for a failed write ("IO error",
// "TIFFRewriteDirectory..."). When the folder of `target` has no free block left, seen while the
// partial file still fills it, throws FileWriteError with the reason first: "No space left on
// device: cannot write "<target>" (<detail>)". Returns otherwise.
void throwIfFolderIsFull(const QString& target, const QString& detail);

std::filesystem::path toFsPath(const QString& path);
QString fromFsPath(const std::filesystem::path& path);

}  // namespace kartilo::common

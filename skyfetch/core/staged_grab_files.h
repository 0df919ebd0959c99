#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <vector>

namespace kartilo::skyfetch {

// The files of one grab, kept under hidden temporary names in their final folders until every
// one of them is whole. commit() renames them over their targets; a set destroyed without
// commit() removes its temporary files. A failed grab therefore leaves nothing of itself, and
// an earlier grab's files under the same names keep their bytes.
class StagedGrabFiles {
 public:
  StagedGrabFiles() = default;
  ~StagedGrabFiles();
  StagedGrabFiles(const StagedGrabFiles&) = delete;
  StagedGrabFiles& operator=(const StagedGrabFiles&) = delete;

  // Writes `bytes` whole and synced under a temporary name beside `target`. Throws
  // common::FileWriteError naming `target` and the system's reason.
  void stageText(const QString& target, const QByteArray& bytes);

  // A temporary path beside `target` for GDAL to write into (it keeps the target's extension,
  // so drivers still know the format). The world file and ".aux.xml" that GDAL may write
  // beside it follow it on commit.
  QString stageLibraryOutput(const QString& target);

  // Renames every staged file over its target, in the reverse order of staging: the first file
  // staged (the GeoTIFF) appears last, so it is the sign of a finished grab. Throws
  // common::FileWriteError; the files not yet renamed are then removed.
  void commit();

  // `message` with every temporary path replaced by the name the file is staged for: the user
  // knows the file by that name, not by the hidden one GDAL was writing.
  QString withFinalNames(QString message) const;

 private:
  struct Entry {
    std::filesystem::path temporary;
    std::filesystem::path target;
    bool optional = false;  // a companion GDAL may or may not have written
  };
  void removeTemporaries() noexcept;

  std::vector<Entry> entries_;
};

}  // namespace kartilo::skyfetch

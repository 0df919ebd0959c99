#include "kartilo-photogrammetry/core/reference_codes.h"

#include <QDir>
#include <QFileInfo>
#include <set>

#include "common/crs_detection.h"

namespace kartilo::photogrammetry {
namespace {

// The code a projection file names; when it names none, the raster of the same stem (the
// image it was written for, whatever its extension) is asked. 0 when neither names one.
int codeOfProjectionFile(const QDir& dir, const QString& prjName) {
  const QString prjPath = dir.absoluteFilePath(prjName);
  try {
    const int code = common::projectionFileSystem(prjPath).epsg();
    if (code > 0) return code;
    const QString stem = QFileInfo(prjName).completeBaseName();
    for (const QString& raster : dir.entryList({stem + QStringLiteral(".*")}, QDir::Files)) {
      if (raster.endsWith(QLatin1String(".prj"), Qt::CaseInsensitive)) continue;
      const common::BaseImageReference reference =
          common::detectBaseImageReference(dir.absoluteFilePath(raster));
      if (reference.recognized()) return reference.code;
    }
  } catch (const common::ProjectionFileError&) {
    // Unreadable projection file: no code, as if it named none.
  }
  return 0;
}

}  // namespace

FolderReference folderReference(const QString& folder) {
  FolderReference result;
  const QDir dir(folder);
  const QStringList prjFiles = dir.entryList({QStringLiteral("*.prj")}, QDir::Files, QDir::Name);
  if (prjFiles.isEmpty()) {
    result.failure = QStringLiteral("the folder %1 holds no \".prj\" file").arg(folder);
    return result;
  }
  // A processed folder holds a ".prj" for the base working copy and one per warped image, all
  // written from the same system; they must agree.
  std::set<int> codes;
  for (const QString& prj : prjFiles) {
    const int code = codeOfProjectionFile(dir, prj);
    if (code > 0) codes.insert(code);
  }
  if (codes.empty()) {
    result.inEpsgText = QStringLiteral("None");
    result.failure =
        prjFiles.size() == 1
            ? QStringLiteral("%1 names no EPSG code").arg(dir.filePath(prjFiles.first()))
            : QStringLiteral("none of the %1 \".prj\" files in %2 names an EPSG code")
                  .arg(prjFiles.size())
                  .arg(folder);
    return result;
  }
  if (codes.size() > 1) {
    QStringList named;
    for (const int code : codes) named << QString::number(code);
    result.failure = QStringLiteral("the \".prj\" files in %1 name different systems (EPSG %2)")
                         .arg(folder, named.join(QStringLiteral(", ")));
    return result;
  }
  result.code = *codes.begin();
  result.inEpsgText = QString::number(*result.code);
  return result;
}

QString dtmProviderEpsg(const QString& dtmPath) {
  try {
    const common::BaseImageReference reference = common::detectBaseImageReference(dtmPath);
    if (reference.recognized()) return reference.codeText();
  } catch (const common::ProjectionFileError&) {
    return QStringLiteral("None");
  }
  return QFileInfo::exists(common::projectionFilePath(dtmPath)) ? QStringLiteral("None")
                                                                : QStringLiteral("0");
}

}  // namespace kartilo::photogrammetry

/*
 * Derives the path of each output from the output folder, the photo's name, the resolution mode
 * and the preparation way, without touching the disk. imageOutputNames fills the structure from
 * two stems, one taken from the working copy and one from the photo, and all() flattens it for
 * cleaning up. The two run-wide paths are built separately and are not part of that list.
 */
#include "kartilo-sift/core/image_output_names.h"

#include <QDir>
#include <QFileInfo>

namespace kartilo::sift {

// The list is kept by hand: a field added to the structure must be added here too, or a failed
// image's file of that name stays behind.
QStringList ImageOutputNames::all() const {
  QStringList names{workingCopy,    engineMatches,  engineCorners,    warpedImage,
                    warpedWorldFile, warpedProjection, points,         links,
                    inlierLinks,    originalPoints, originalLinks,    originalInlierLinks,
                    originalRecord, footprint,      residuals,        geotiff,
                    overlayImage,   camera,         ortho,            orthoOverlay};
  // At full resolution the four ORIGINAL_ names are empty, so 16 of the 20 remain; an empty path
  // must not reach code that removes files.
  names.removeAll(QString());
  return names;
}

ImageOutputNames imageOutputNames(const QString& outputFolder, const QString& photoPath,
                                  bool fullResolution, PreparationWay way) {
  const QDir folder(QFileInfo(outputFolder).absoluteFilePath());
  const QString stem = fileStem(photoPath);
  const QString extension =
      way == PreparationWay::ImageLibrary ? QStringLiteral(".jpg") : QStringLiteral(".png");
  // Both extensions have exactly four characters, which the cut relies on: "/out/SCALED_a.jpg"
  // becomes "/out/SCALED_a", and the match file "/out/SCALED_a.txt". With ".jpeg" a trailing dot
  // would remain.
  const QString w = replaceLastFour(workingCopyPath(outputFolder, photoPath, fullResolution,
                                                    extension),
                                    QString());
  ImageOutputNames names;
  names.workingCopy = w + extension;
  names.engineMatches = w + QStringLiteral(".txt");
  names.engineCorners = w + QStringLiteral("_corners.txt");
  names.warpedImage = w + QStringLiteral("_HOM.jpg");
  names.warpedWorldFile = w + QStringLiteral("_HOM.jpw");
  names.warpedProjection = w + QStringLiteral("_HOM.prj");
  names.points = w + QStringLiteral(".tif.points");
  names.links = w + QStringLiteral("_arcgis.txt");
  names.inlierLinks = w + QStringLiteral("_arcgis-INLIERS.txt");
  // Otherwise these fields stay empty, which all() filters out.
  if (!fullResolution) {
    const QString original = folder.absoluteFilePath(QStringLiteral("ORIGINAL_") + stem);
    names.originalPoints = original + QStringLiteral(".tif.points");
    names.originalLinks = original + QStringLiteral("_arcgis.txt");
    names.originalInlierLinks = original + QStringLiteral("_arcgis-INLIERS.txt");
    names.originalRecord = original + QStringLiteral(".tif.points.json");
  }
  // Built from the photo's stem and not from w, so these names are the same with and without
  // subsampling.
  names.footprint = folder.absoluteFilePath(stem + QStringLiteral("_footprint.kml"));
  names.residuals = folder.absoluteFilePath(stem + QStringLiteral("_residuals.csv"));
  names.geotiff = folder.absoluteFilePath(stem + QStringLiteral("_geo.tif"));
  names.overlayImage = folder.absoluteFilePath(stem + QStringLiteral("_overlay.jpg"));
  names.camera = folder.absoluteFilePath(stem + QStringLiteral("_camera.json"));
  names.ortho = folder.absoluteFilePath(stem + QStringLiteral("_ortho.tif"));
  names.orthoOverlay = folder.absoluteFilePath(stem + QStringLiteral("_ortho_overlay.png"));
  return names;
}

// One per run and independent of any photo, so removing one image's outputs through all() leaves
// it in place.
QString runReportPath(const QString& outputFolder) {
  return QDir(QFileInfo(outputFolder).absoluteFilePath()).absoluteFilePath("run_report.csv");
}

QString overviewPath(const QString& outputFolder) {
  return QDir(QFileInfo(outputFolder).absoluteFilePath()).absoluteFilePath("overview.png");
}

}  // namespace kartilo::sift

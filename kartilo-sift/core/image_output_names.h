#pragma once

#include <QString>
#include <QStringList>

#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {

// Every file a run writes for one dataset image, as absolute paths in the output folder. The
// names follow one rule: W is the working copy without its last four characters
// ("<folder>/SCALED_<D>" when subsampling, "<folder>/<D>" at full resolution) and D the photo's
// stem (fileStem). Nothing else in the run spells a suffix or a prefix.
struct ImageOutputNames {
  QString workingCopy;        // W".jpg" (image library) or W".png" (GDAL)
  QString engineMatches;      // W".txt", the engine's match file (removed after the run)
  QString engineCorners;      // W"_corners.txt" (removed after the run)
  QString warpedImage;        // W"_HOM.jpg"
  QString warpedWorldFile;    // W"_HOM.jpw"
  QString warpedProjection;   // W"_HOM.prj"
  QString points;             // W".tif.points"
  QString links;              // W"_arcgis.txt"
  QString inlierLinks;        // W"_arcgis-INLIERS.txt"
  // The full-size control points; only when subsampling (empty at full resolution).
  QString originalPoints;       // "ORIGINAL_<D>.tif.points"
  QString originalLinks;        // "ORIGINAL_<D>_arcgis.txt"
  QString originalInlierLinks;  // "ORIGINAL_<D>_arcgis-INLIERS.txt"
  QString originalRecord;       // "ORIGINAL_<D>.tif.points.json"
  QString footprint;            // "<D>_footprint.kml"
  QString residuals;            // "<D>_residuals.csv"
  QString geotiff;              // "<D>_geo.tif"
  QString overlayImage;         // "<D>_overlay.jpg", the reduced photo the KML drapes
  // With a terrain model and a camera:
  QString camera;        // "<D>_camera.json"
  QString ortho;         // "<D>_ortho.tif", the true orthophoto
  QString orthoOverlay;  // "<D>_ortho_overlay.png", the reduced orthophoto the KML drapes

  // Every name above that a run of this image may leave in the output folder, working copy
  // first; for removing a failed image's outputs, old and new.
  QStringList all() const;
};

ImageOutputNames imageOutputNames(const QString& outputFolder, const QString& photoPath,
                                  bool fullResolution, PreparationWay way);

// The run's own files in the output folder.
QString runReportPath(const QString& outputFolder);  // "run_report.csv"
QString overviewPath(const QString& outputFolder);   // "overview.png"

}  // namespace kartilo::sift

/*
 * Loads the terrain model around a base raster and turns one photo's fitted camera into its output
 * files and quality figures. terrainUnderBase comes first in a run: it derives the base's map
 * rectangle from the world file and raster size. Its model serves the camera fit, whose CameraStep
 * then reaches writeCameraPlacedFiles. There the placement drives the orthophoto, the footprint
 * and the residuals, while the step adds the fit's own figures. An orthophoto that cannot be made
 * is logged and skipped; other errors pass to the caller.
 */
#include "kartilo-sift/core/camera/camera_outputs.h"

#include <QDir>
#include <QFileInfo>
#include <QRectF>
#include <algorithm>
#include <cmath>

#include "kartilo-sift/core/camera/orthophoto.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/georeferenced_photo.h"
#include "kartilo-sift/core/kml_footprint.h"
#include "kartilo-sift/core/residual_table.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/working_copy_names.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {
namespace {

// Where the photo's edge leaves the terrain model it is placed at the camera's mean ground
// height; the log says how much of it.
void logOutlineOffTerrain(const std::vector<GroundHit>& outline, const PreparationLog& log) {
  const auto off = std::count_if(outline.begin(), outline.end(),
                                 [](const GroundHit& hit) { return !hit.onTerrain; });
  if (off == 0 || !log) return;
  log(QStringLiteral("The photo's edge leaves the terrain model: %1 of its %2 traced points "
                     "have no height and lie at the mean height of the camera's points.")
          .arg(off)
          .arg(outline.size()));
}

}  // namespace

// Errors from reading the world file or opening the raster pass through unchanged, because only
// the terrain model's construction is inside the try.
std::optional<common::TerrainModel> terrainUnderBase(const common::TerrainModelSource& source,
                                                     const QString& baseCopy,
                                                     const common::ReferenceSystem& mapSystem,
                                                     const PreparationLog& log) {
  // The ".tfw" is copied from the ".wld" only when the first photo is matched.
  QString worldPath = replaceLastFour(baseCopy, QStringLiteral(".wld"));
  if (!QFileInfo::exists(worldPath)) worldPath = replaceLastFour(baseCopy, QStringLiteral(".tfw"));
  if (mapSystem.isNone() || !QFileInfo::exists(worldPath)) {
    if (log) log(QStringLiteral("Terrain model not used: the base has no place on the map."));
    return std::nullopt;
  }
  const WorldFile world = readWorldFile(worldPath);
  const QSize size = rasterSize(openRaster(baseCopy).get());
  // A world file gives the centre of the top-left pixel, so the outer edges lie half a pixel
  // further out. With c = 1000, a = 0.5 and 2000 columns, the rectangle runs from 999.75 to
  // 1999.75, which is 2000 * 0.5 wide. In a north-up raster e is negative, so normalized() is
  // needed to put the smaller y first.
  const QRectF base = QRectF(QPointF(world.c - world.a / 2, world.f - world.e / 2),
                             QPointF(world.c + (size.width() - 0.5) * world.a,
                                     world.f + (size.height() - 0.5) * world.e))
                          .normalized();
  try {
    common::TerrainModel model(
        source, mapSystem,
        base.adjusted(-base.width(), -base.height(), base.width(), base.height()));
    if (log) {
      log(model.coversArea()
              ? QStringLiteral("Terrain model: %1 (%2)")
                    .arg(QDir::toNativeSeparators(source.path), common::describe(model.system()))
              : QStringLiteral("Terrain model: %1 has no height under the base; photos are "
                               "placed by their homography.")
                    .arg(QDir::toNativeSeparators(source.path)));
    }
    return model;
  } catch (const common::TerrainModelError& error) {
    throw RunFileError(error.what());
  } catch (const common::CoordinateError& error) {
    throw RunFileError(QStringLiteral("The terrain model's system cannot be joined to the "
                                      "base's: %1")
                           .arg(QString::fromUtf8(error.what()))
                           .toStdString());
  }
}

// `camera.placement` must be set: it is dereferenced without a check, so a refused step may not
// come here.
ImageQuality writeCameraPlacedFiles(const ImageControlPoints& points, const CameraStep& camera,
                                    const ImageOutputNames& names, CameraFileChoices choices,
                                    const PreparationLog& log) {
  const CameraPlacement& placement = *camera.placement;
  // Written before the orthophoto is tried, so the camera is on disk even when the photo's
  // orthophoto is refused.
  writeCameraFile(names.camera, camera, points.mapSystem);
  std::optional<DrapedPicture> drape;
  try {
    const Orthophoto ortho =
        writeOrthophoto(points.photo, placement, points.mapSystem, names.ortho);
    if (log) log(QFileInfo(names.ortho).fileName() + QStringLiteral(" -> OK!\n\n"));
    if (choices.kml) {
      writeOrthophotoOverlay(names.ortho, names.orthoOverlay);
      const auto& g = ortho.geoTransform;
      const double right = g[0] + ortho.size.width() * g[1];
      const double bottom = g[3] + ortho.size.height() * g[5];
      // Filled only after both the orthophoto and its overlay are written; if either throws
      // GeoreferencingError, the footprint below is drawn without a picture. The corners run
      // clockwise from the top left. With g[0] = 500, g[1] = 0.25 and 400 columns, `right` is 600.
      drape = DrapedPicture{names.orthoOverlay,
                            {QPointF(g[0], g[3]), QPointF(right, g[3]), QPointF(right, bottom),
                             QPointF(g[0], bottom)}};
    }
  } catch (const GeoreferencingError& error) {
    if (log) {
      log(QStringLiteral("No %1: %2\n\n")
              .arg(QFileInfo(names.ortho).fileName(), QString::fromStdString(error.what())));
    }
  }
  // At most 4 * 16 = 64 points; pixels whose rays do not come down are missing, so the log counts
  // against the points really traced.
  const std::vector<GroundHit> outline = placement.outline(kTerrainOutlinePointsPerSide);
  logOutlineOffTerrain(outline, log);
  if (choices.kml) {
    std::vector<GroundPoint> traced;
    for (const GroundHit& hit : outline) traced.push_back(hit.ground);
    createTerrainKML(points.photo, traced, points.mapSystem, names.footprint, log, drape);
  }
  if (choices.geotiff) writeGeoreferencedPhoto(points, names.geotiff, log);
  ImageQuality placed = cameraImageQuality(points, placement);
  placed.model = QStringLiteral("camera");
  // The reprojection RMS on the ground, in the base's pixels like the other figures.
  if (points.baseWorld) {
    // The sign of `a` is dropped so that the figure stays positive: 0.6 m on a base of 0.2 m per
    // pixel gives 3 pixels.
    placed.cameraRmsPixels = camera.figures.rmsMetres / std::abs(points.baseWorld->a);
  }
  placed.checkRmsePixels = camera.checkRmsePixels;
  placed.checkPoints = camera.checkPoints;
  // Comes last because the table is handed the finished figures, including the check points'.
  writeResidualTable(names.residuals, points, placed);
  return placed;
}

}  // namespace kartilo::sift

/*
 * Fits a camera to one photo's matches and reports what came of it. fitPhotoCamera gives the
 * matches terrain heights, keeps the held-out ones aside, fits the rest, and then rewrites inlier
 * flags and corners from the accepted camera. A set `placement` in the returned CameraStep marks
 * success, and the file writer and the log line both branch on it. The remaining functions reuse a
 * finished placement to flag another point set or to compute residuals in base pixels.
 */
#include "kartilo-sift/core/camera/camera_step.h"

#include <QJsonDocument>
#include <algorithm>
#include <cmath>

#include "common/atomic_file.h"
#include "kartilo-sift/core/camera/camera_fit.h"
#include "kartilo-sift/core/camera/exif_focal.h"
#include "kartilo-sift/core/run_file_error.h"

namespace kartilo::sift {
namespace {

// Map position to base pixel, counted from the raster's outer corner: the world file's origin is a
// pixel centre, hence the 0.5. With c = 1000 and a = 0.5, x = 1000 gives 0.5 and x = 1010 gives
// 20.5. Rotation terms are not applied.
QPointF basePixelOf(const WorldFile& world, double x, double y) {
  return {(x - world.c) / world.a + 0.5, (y - world.f) / world.e + 0.5};
}

// Photo pixels per working-copy pixel.
double workingCopyScale(const ImageControlPoints& points) {
  // Compares the longer sides: a 6000 pixel photo matched on a 2000 pixel copy gives 3, so a
  // tolerance of 3 working pixels becomes 9 photo pixels. The lower bound of 1 prevents a division
  // by zero for an empty size.
  return double(std::max(points.originalSize.width(), points.originalSize.height())) /
         std::max(1, std::max(points.workingCopySize.width(), points.workingCopySize.height()));
}

}  // namespace

CameraStep fitPhotoCamera(ImageControlPoints& points, const common::TerrainModel& terrain,
                          const std::vector<bool>& heldOut,
                          std::optional<double> inlierPhotoPixels) {
  CameraStep step;
  // Sized before the first return, so even a refused step has one entry per match.
  step.heights.resize(points.points.size());
  if (!points.baseWorld || points.mapSystem.isNone()) {
    step.refusal = QStringLiteral("the base has no place on the map");
    return step;
  }
  if (points.mapSystem.isGeographic()) {
    step.refusal = QStringLiteral(
        "the base's system is geographic; a camera needs a projected "
        "one (metres like the heights)");
    return step;
  }
  std::vector<CameraObservation> observations;
  // The index of each observation's match. Matches without a map position or height and held-out
  // ones are skipped, so the two numberings drift apart.
  std::vector<std::size_t> source;
  std::vector<std::size_t> checks;  // held-out matches with a height
  for (std::size_t i = 0; i < points.points.size(); ++i) {
    ControlPoint& point = points.points[i];
    if (!point.map) continue;
    step.heights[i] = terrain.heightAt(point.map->x(), point.map->y());
    point.height = step.heights[i];
    if (!step.heights[i]) {
      ++step.withoutHeight;
      continue;
    }
    // The size test lets an empty or shorter `heldOut` mean that the remaining matches take part
    // in the fit.
    if (i < heldOut.size() && heldOut[i]) {
      checks.push_back(i);
      continue;
    }
    observations.push_back(
        {point.originalPixel, {point.map->x(), point.map->y(), *step.heights[i]}});
    source.push_back(i);
  }
  CameraFitOptions options;
  options.photoSize = points.originalSize;
  options.exifFocal = exifFocalPixels(points.photo, points.originalSize);
  options.inlierPixels =
      inlierPhotoPixels.value_or(kCameraInlierWorkingPixels * workingCopyScale(points));
  options.terrainHeight = [&terrain](double x, double y) { return terrain.heightAt(x, y); };
  CameraFit fit = fitFrameCamera(observations, options);
  // Copied before the refusal test, so a refused step carries the fit's figures as well.
  step.figures = fit.figures;
  if (!fit.camera) {
    step.refusal = fit.refusal;
    if (step.withoutHeight > 0) {
      step.refusal += QStringLiteral("; %1 of %2 matches have no height in the terrain model")
                          .arg(step.withoutHeight)
                          .arg(points.points.size());
    }
    return step;
  }
  double meanHeight = 0;
  int used = 0;
  for (std::size_t k = 0; k < observations.size(); ++k) {
    // Only inliers count, so a wrong match on a distant hill cannot shift the level used where the
    // terrain has no height. Inlier heights of 200, 210 and 220 m give 210.
    if (!fit.inliers[k]) continue;
    meanHeight += observations[k].ground[2];
    ++used;
  }
  meanHeight /= std::max(1, used);
  CameraPlacement placement(*fit.camera, terrain, meanHeight);
  // Tested before the flags and corners in `points` are touched, so a photo refused here keeps
  // those of its homography.
  const std::optional<std::array<GroundHit, 4>> corners = placement.corners();
  if (!corners) {
    step.refusal = QStringLiteral("a corner of the photo looks above the horizon");
    return step;
  }
  // Clears the flags of all matches, including those that never became observations; the inliers
  // are set again just below and the explained check points further down.
  for (ControlPoint& point : points.points) point.inlier = false;
  for (std::size_t k = 0; k < observations.size(); ++k) {
    if (fit.inliers[k]) points.points[source[k]].inlier = true;
  }
  for (int i = 0; i < 4; ++i) {
    points.corners[i] =
        basePixelOf(*points.baseWorld, (*corners)[i].ground[0], (*corners)[i].ground[1]);
  }
  // Check points: a held-out match the camera explains is a correct one, measured on the base
  // as the inliers are.
  double checkSquares = 0;
  for (const std::size_t i : checks) {
    ControlPoint& point = points.points[i];
    const std::optional<QPointF> seen =
        fit.camera->project({point.map->x(), point.map->y(), *step.heights[i]});
    // This gate is in photo pixels, the same tolerance as the fit's; the error of the matches that
    // pass is then taken in base pixels.
    if (!seen || std::hypot(seen->x() - point.originalPixel.x(),
                            seen->y() - point.originalPixel.y()) > options.inlierPixels) {
      continue;
    }
    const std::optional<GroundHit> hit = placement.ground(point.originalPixel);
    if (!hit) continue;
    const QPointF offset =
        basePixelOf(*points.baseWorld, hit->ground[0], hit->ground[1]) - point.basePixel;
    // Squared distances are summed: offsets of (3, 4) and (1, 1) give 25 + 2 = 27, and over two
    // points an RMSE of sqrt(13.5), about 3.67.
    checkSquares += QPointF::dotProduct(offset, offset);
    ++step.checkPoints;
    point.inlier = true;
  }
  if (step.checkPoints > 0) step.checkRmsePixels = std::sqrt(checkSquares / step.checkPoints);
  // Moved only now because the check points above still cast rays through the local placement.
  step.placement = std::move(placement);
  return step;
}

// Every flag is set anew. A match without a map position, or where the terrain has no height, ends
// as no inlier because photoPixel() has nothing to project.
void flagCameraInliers(ImageControlPoints& points, const CameraPlacement& placement) {
  const double tolerance = kCameraInlierWorkingPixels * workingCopyScale(points);
  for (ControlPoint& point : points.points) {
    point.inlier = false;
    if (!point.map) continue;
    const std::optional<QPointF> seen = placement.photoPixel(point.map->x(), point.map->y());
    point.inlier = seen && std::hypot(seen->x() - point.originalPixel.x(),
                                      seen->y() - point.originalPixel.y()) <= tolerance;
  }
}

ImageQuality cameraImageQuality(const ImageControlPoints& points,
                                const CameraPlacement& placement) {
  return imageQuality(points, [&](const ControlPoint& point) -> QPointF {
    const std::optional<GroundHit> hit = placement.ground(point.originalPixel);
    if (!hit || !points.baseWorld) {
      // A match whose ray finds no ground gets an infinite position, so its residual cannot pass
      // for a small one.
      constexpr double kInfinity = std::numeric_limits<double>::infinity();
      return {kInfinity, kInfinity};
    }
    return basePixelOf(*points.baseWorld, hit->ground[0], hit->ground[1]);
  });
}

void writeCameraFile(const QString& path, const CameraStep& step,
                     const common::ReferenceSystem& mapSystem) {
  // A refused step writes nothing and raises no error.
  if (!step.placement) return;
  const QJsonObject json =
      cameraJson(step.placement->camera(), step.figures, mapSystem.epsg(), mapSystem.name());
  try {
    common::writeFileAtomically(path, QJsonDocument(json).toJson(QJsonDocument::Indented));
  } catch (const common::FileWriteError& error) {
    throw RunFileError(error.what());
  }
}

QString cameraLogLine(const CameraStep& step) {
  if (!step.placement) {
    return QStringLiteral("Camera: none (%1); the photo is placed by its homography.")
        .arg(step.refusal);
  }
  const FrameCamera& camera = step.placement->camera();
  // The focal length's origin has three forms: "EXIF" when it was not fitted, otherwise "fitted
  // from EXIF" or plain "fitted". `focalFromExif` matters only for a fitted one.
  QString line = QStringLiteral(
                     "Camera: %1 of %2 points, RMS %3 px (%4 m), focal length %5 px "
                     "(%6), at %7 m")
                     .arg(step.figures.inliers)
                     .arg(step.figures.points)
                     .arg(step.figures.rmsPixels, 0, 'f', 2)
                     .arg(step.figures.rmsMetres, 0, 'f', 2)
                     .arg(camera.focal, 0, 'f', 1)
                     .arg(step.figures.focalFitted
                              ? (step.figures.focalFromExif ? "fitted from EXIF" : "fitted")
                              : "EXIF")
                     .arg(camera.centre[2], 0, 'f', 1);
  // Each clause from here on appears only when its figure exists, and the full stop is added after
  // the last, so the line ends the same way in every combination.
  if (step.figures.positionStdMetres) {
    line += QStringLiteral(" (height to %1 m, one standard deviation)")
                .arg((*step.figures.positionStdMetres)[2], 0, 'f', 1);
  }
  if (step.checkRmsePixels) {
    line += QStringLiteral("; %1 check points held out of the fit: RMSE %2 base px")
                .arg(step.checkPoints)
                .arg(*step.checkRmsePixels, 0, 'f', 2);
  }
  if (step.withoutHeight > 0) {
    line += QStringLiteral("; %1 matches lie where the terrain model has no height")
                .arg(step.withoutHeight);
  }
  return line + QLatin1Char('.');
}

}  // namespace kartilo::sift

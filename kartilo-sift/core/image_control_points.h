#pragma once

#include <QPointF>
#include <QSize>
#include <QString>
#include <QTransform>
#include <array>
#include <optional>
#include <vector>

#include "common/reference_system.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {

// Pixel positions here count from an image's top-left corner: the first pixel's centre is at
// 0.5, 0.5 (GDAL's and the GIS programs' convention). The engine reports pixel centres at whole
// numbers; the half pixel is added once, where the set is built, so that scaling and turning
// are exact.
struct ControlPoint {
  QPointF basePixel;   // in the base working copy
  QPointF photoPixel;  // in the dataset working copy (rotated, cropped, subsampled)
  // In the user's photo as stored on disk: the working copy's rotation, crop and scale undone.
  QPointF originalPixel;
  // basePixel through the base working copy's world file; none for a base without one.
  std::optional<QPointF> map;
  bool inlier = false;  // fits the homography (the engine's flag)
  // Agrees with the model-free check of all matches (matchConsistency), whatever the ground's
  // shape: over relief, also the correct matches a homography leaves out.
  bool consistent = false;
  // The terrain model's height at `map`, in metres; none without a terrain model.
  std::optional<double> height;
};

// One matched dataset image: what every writer of its control points, footprint, reports and
// georeferenced copies reads, so that none of them re-reads another writer's text.
struct ImageControlPoints {
  QString photo;        // the user's photo, absolute path
  QString workingCopy;  // its working copy, absolute path
  QSize workingCopySize;
  QSize originalSize;  // the user's photo as stored (before any turn)
  // Homography from working-copy pixels to base working-copy pixels (corner convention).
  QTransform photoToBase;
  // From the user's photo to its working copy (corner convention): rotation, crop and scale.
  QTransform originalToPhoto;
  // The footprint: the stored photo's own four corners (its top-left, top-right, bottom-right
  // and bottom-left as stored) in base working-copy pixels, through the model
  // (photoCornersOnBase). The KML outline and drape, the report, the overview and the GeoTIFF
  // all show this one quadrilateral.
  std::array<QPointF, 4> corners;
  // The engine's matches in its order; exact duplicates (one per keypoint orientation) once.
  std::vector<ControlPoint> points;
  // The base working copy's world file and its map system; none for a base in pixel space.
  std::optional<WorldFile> baseWorld;
  common::ReferenceSystem mapSystem;

  // The user's photo pixel -> base working-copy pixel.
  QTransform originalToBase() const { return originalToPhoto * photoToBase; }
};

// A photo of `originalSize`, corner to corner, through `originalToBase`: top-left, top-right,
// bottom-right, bottom-left of the photo as stored.
inline std::array<QPointF, 4> photoCornersOnBase(QSize originalSize,
                                                 const QTransform& originalToBase) {
  const double w = originalSize.width();
  const double h = originalSize.height();
  return {originalToBase.map(QPointF(0, 0)), originalToBase.map(QPointF(w, 0)),
          originalToBase.map(QPointF(w, h)), originalToBase.map(QPointF(0, h))};
}

}  // namespace kartilo::sift

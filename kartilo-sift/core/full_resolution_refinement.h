#pragma once

#include <QPointF>
#include <QSize>
#include <QString>
#include <QTransform>
#include <functional>
#include <optional>
#include <vector>

#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {

// How control points are measured again on the original images. Window sides are in original
// base pixels.
struct RefinementOptions {
  // Points are measured at the nodes of a lattice of the original base, every 2^k base pixels,
  // with the finest spacing that puts at most this many nodes inside the photo. A coarser
  // lattice's nodes are nodes of every finer one, so overlapping photos are measured at the
  // very same base positions whatever their scale, and their control points link as the
  // engine's own matches do.
  int places = 256;
  // The first pass starts from the working-copy homography, which may be several original
  // pixels off: its window leaves room for that. Later passes start from each point's last
  // measure, the window shaped by its measured neighbours (the refit homography where they
  // are too few).
  int searchWindow = 96;
  int window = 64;
  int passes = 2;
  // Phase correlation's peak share below which a measure is not trusted (0 to 1).
  double minResponse = 0.2;
  // Grey-level standard deviation (on a 0-255 scale) below which a window has too little
  // texture to measure.
  double minContrast = 2.0;
  // RANSAC's inlier threshold for the refit homography, in original base pixels.
  double ransacThreshold = 1.0;
  // Fewer trusted measures than this, or fewer inliers of the refit: the run keeps the
  // working-copy points.
  int minPoints = 8;
};

// The user's images and how the base working copy sits on the original base.
struct FullResolutionImages {
  QString photo;  // the user's photo as stored
  QString base;   // the original base image
  // Base working-copy pixels -> original base pixels (corner convention).
  QTransform baseCopyToBase;
};

// What the measures of a photo over relief are judged by, where one homography would keep only
// the points of one plane of the ground.
struct MeasureVerdict {
  std::vector<bool> accepted;  // one per measure
  // Of the accepted measures against the model that judged them, original base pixels; none
  // for a check without a model.
  std::optional<double> rmse;
  QString refusal;  // why none was accepted, when the judge says
};

// How the windows are placed and the measures judged where the ground is not one plane. Empty
// members leave that part to the homography.
struct RefinementGuide {
  // Where the photo shows an original base pixel (corner convention): a camera over a terrain
  // model. None where it cannot tell.
  std::function<std::optional<QPointF>(QPointF basePixel)> photoPixelOf;
  // Which measures (photo pixels, original base pixels) are right, told which fit the refit
  // homography (empty without one); none to leave the judgement to that homography, as on flat
  // ground.
  std::function<std::optional<MeasureVerdict>(const std::vector<QPointF>& photo,
                                              const std::vector<QPointF>& base,
                                              const std::vector<bool>& onThePlane)>
      judge;
  QString judgeName;  // what the measures must agree on, for the reason when they do not
};

// A point measured at full resolution. Pixel positions in the corner convention.
struct RefinedControlPoint {
  QPointF originalPixel;  // in the user's photo as stored
  QPointF basePixel;      // in the original base image: a node of the lattice
  QPointF baseCopyPixel;  // the same in the base working copy
  // baseCopyPixel through the base working copy's world file; none without one.
  std::optional<QPointF> map;
  bool inlier = false;  // fits the refit homography, or the guide's judge
};

struct FullResolutionRefinement {
  bool refined = false;
  QString reason;  // why the points were not refined; empty when they were
  std::vector<RefinedControlPoint> points;
  // The user's photo pixel -> original base pixel, fitted to the measured points.
  QTransform originalToBase;
  // The same homography ending in base working-copy pixels, where the run's other writers
  // place things.
  QTransform originalToBaseCopy;
  int remeasured = 0;  // trusted measures of the last pass
  // Of the refit's inliers, or of those the guide accepted, original base pixels; none when
  // the guide's check has no model to measure them against.
  std::optional<double> rmse;
  int accepted = 0;  // measures flagged as inliers
};

// Measures the control points of one matched image again on the original images: the
// working-copy homography carried to full size, the nodes of the base's lattice inside the photo
// (where the nearest match does not fit the homography, as over relief, placed by that match's
// own offset), a small window of the base read at full resolution around each node and the
// photo warped into that window's frame, the offset between them by phase correlation, which
// says where in the photo the node lies; then the homography fitted
// again with RANSAC, and the measures repeated (`passes`), each window now shaped by an affine
// of the point's measured neighbours, which follows the ground where a homography cannot. Only
// the windows are read, so memory stays small however large the images. Never throws for an
// image that cannot be read or measured: the result then says why it was not refined.
// A `guide` with a camera places every window through it (and shapes the first pass's windows by
// its local mapping); a guide with a judge accepts the last pass's measures by it rather than by
// the refit homography.
FullResolutionRefinement refineAtFullResolution(const ImageControlPoints& image,
                                                const FullResolutionImages& images,
                                                const RefinementOptions& options = {},
                                                const RefinementGuide& guide = {});

// Base working-copy pixels -> original base pixels, both in the corner convention, for a
// working copy made from the base without changing its reference system: from the base's
// geotransform (its own or its world file's) and the working copy's world file, or from the two
// sizes when the base has no georeferencing. Throws common::GdalError when GDAL cannot open the
// base.
QTransform baseCopyToOriginalBase(const QString& originalBase, const QSize& baseCopySize,
                                  const std::optional<WorldFile>& baseCopyWorld);

}  // namespace kartilo::sift

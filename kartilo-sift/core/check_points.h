#pragma once

#include <QPointF>
#include <optional>
#include <vector>

#include "kartilo-sift/core/image_control_points.h"

namespace kartilo::sift {

inline constexpr int kFewestPositionsToCheck = 10;

// Which control points to hold out of a fit and measure against it (true = held out): a fixed
// fifth, spread over the photo. Points at one photo position (one keypoint matched to several
// base positions) are held out together, or the fit would see the point it is checked on. The
// same positions give the same choice in any order. None when fewer than
// kFewestPositionsToCheck positions are given: the fit needs them all.
std::vector<bool> heldOutCheckPoints(const std::vector<QPointF>& photoPixels);

// How well a model predicts points it was not fitted to.
struct CheckPointFigures {
  // Root mean square of the held-out points' distances from where the model puts them, in
  // base working-copy pixels; none when too few points could be spared.
  std::optional<double> rmsePixels;
  int points = 0;  // held out and measured
};

// The homography's check: the held-out fifth of the inliers (heldOutCheckPoints of their photo
// positions) against a homography fitted by least squares to the other inliers, photo
// working-copy pixel -> base working-copy pixel. The engine's own homography saw every inlier,
// so it is refitted rather than reused.
CheckPointFigures homographyCheckPoints(const ImageControlPoints& image);

}  // namespace kartilo::sift

#pragma once

#include <QPointF>
#include <optional>
#include <vector>

#include "kartilo-sift/core/image_control_points.h"

namespace kartilo::sift {

// Which matches of a photo agree with one rigid ground seen from two viewpoints, whatever its
// shape: the photo's pinhole camera and the orthophoto's view straight down are related by a
// fundamental matrix, which, unlike a homography, lets every point move along its epipolar line
// (in the orthophoto, the line through the camera's nadir along which relief displaces it).
// Over relief a homography keeps only the points of one plane; this keeps every point that is
// consistent, less those that lie on their epipolar line by chance: their offset from the
// plane differs from their neighbours'.
struct MatchConsistency {
  // One per match; all false when there were too few matches to check.
  std::vector<bool> consistent;
  int consistentCount = 0;
  // How far the consistent matches lie from one plane, in base working-copy pixels: the 95th
  // percentile, over the consistent matches, of the median offset of each and its 8 nearest from
  // the homography fitted to them by least median of squares. Well below a pixel on flat
  // ground, the relief's displacement where the ground is not one plane. None when too few
  // matches were consistent to tell.
  std::optional<double> planeMisfitPixels;
};

// Matches fewer than this are not checked: the fundamental matrix needs eight, and a handful
// of chance agreements would pass.
inline constexpr int kFewestMatchesToCheck = 15;

// Beyond this plane misfit (in base working-copy pixels) the ground is not flat enough for one
// homography: flat photos stay well below a pixel (0.14 on the sample, 1.24 for ORB on an
// enlarged base), the rendered relief pairs reach 2.7 and 3.6.
inline constexpr double kFlatGroundTolerancePixels = 2.0;

// The check over `photoPixels` (dataset working copy) and `basePixels` (base working copy), one
// pair per match. Deterministic: the same matches give the same answer.
MatchConsistency matchConsistency(const std::vector<QPointF>& photoPixels,
                                  const std::vector<QPointF>& basePixels);

// The check over an image's control points.
MatchConsistency matchConsistency(const ImageControlPoints& image);
// The same, each point's `consistent` set by it.
MatchConsistency markConsistentMatches(ImageControlPoints& image);

}  // namespace kartilo::sift

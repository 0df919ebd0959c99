#pragma once

#include <QPointF>
#include <vector>

namespace kartilo::sift {

inline constexpr int kFewestPositionsToCheck = 10;

// Which control points to hold out of a fit and measure against it (true = held out): a fixed
// fifth, spread over the photo. Points at one photo position (one keypoint matched to several
// base positions) are held out together, or the fit would see the point it is checked on. The
// same positions give the same choice in any order. None when fewer than
// kFewestPositionsToCheck positions are given: the fit needs them all.
std::vector<bool> heldOutCheckPoints(const std::vector<QPointF>& photoPixels);

}  // namespace kartilo::sift

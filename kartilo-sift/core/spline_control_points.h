#pragma once

#include <QPointF>
#include <vector>

#include "kartilo-sift/core/image_control_points.h"

namespace kartilo::sift {

// A point a thin-plate spline goes through: a position in the user's photo as stored (corner
// convention) and its map position.
struct SplinePoint {
  QPointF photo;
  QPointF map;
};

// The consistent control points (ControlPoint::consistent) with a map position, as a spline
// through the photo takes them, less those whose photo or map position another consistent
// point shares (ambiguous, and a spline cannot pass through both): one point per cell of a grid of `cellsOnLongerSide` cells
// along the photo's longer side, the mean of the cell's photo and map positions. A spline
// through every point would bend between neighbours a fraction of a pixel apart to follow
// their noise, and its fit grows with the cube of the points; over a cell the ground's
// displacement is nearly linear, so the mean is a point of the photo's mapping with less noise.
// In the order of the cells, row by row.
std::vector<SplinePoint> splineControlPoints(const ImageControlPoints& image,
                                             int cellsOnLongerSide = 40);

}  // namespace kartilo::sift

#include "kartilo-sift/core/spline_control_points.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace kartilo::sift {

std::vector<SplinePoint> splineControlPoints(const ImageControlPoints& image,
                                             int cellsOnLongerSide) {
  const double longer = std::max(image.originalSize.width(), image.originalSize.height());
  const double cell = longer / std::max(1, cellsOnLongerSide);
  struct Sum {
    QPointF photo, map;
    int count = 0;
  };
  // A keypoint matched to two places, or two keypoints to one place: at most one of them is
  // right, and a spline cannot go through both.
  std::map<std::pair<double, double>, int> photoUses, mapUses;
  for (const ControlPoint& point : image.points) {
    if (!point.consistent || !point.map) continue;
    ++photoUses[{point.originalPixel.x(), point.originalPixel.y()}];
    ++mapUses[{point.map->x(), point.map->y()}];
  }
  std::map<std::pair<int, int>, Sum> cells;  // (row, column): row by row
  for (const ControlPoint& point : image.points) {
    if (!point.consistent || !point.map || !(cell > 0)) continue;
    if (photoUses[{point.originalPixel.x(), point.originalPixel.y()}] > 1 ||
        mapUses[{point.map->x(), point.map->y()}] > 1) {
      continue;
    }
    const std::pair<int, int> key{int(std::floor(point.originalPixel.y() / cell)),
                                  int(std::floor(point.originalPixel.x() / cell))};
    Sum& sum = cells[key];
    sum.photo += point.originalPixel;
    sum.map += *point.map;
    ++sum.count;
  }
  std::vector<SplinePoint> points;
  points.reserve(cells.size());
  for (const auto& [key, sum] : cells) {
    points.push_back({sum.photo / sum.count, sum.map / sum.count});
  }
  return points;
}

}  // namespace kartilo::sift

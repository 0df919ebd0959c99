#include "kartilo-sift/core/spline_control_points.h"

#include <gtest/gtest.h>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

ControlPoint point(QPointF original, QPointF map, bool consistent = true) {
  ControlPoint p;
  p.originalPixel = original;
  p.map = map;
  p.consistent = consistent;
  return p;
}

TEST(SplineControlPointsTest, OneMeanPointPerCellOfTheUnambiguousConsistentPoints) {
  ImageControlPoints image;
  image.originalSize = {400, 200};  // cells of 100 px with 4 cells on the longer side
  image.points = {
      // Two in the first cell: their mean.
      point({10, 10}, {1000, 5000}),
      point({30, 50}, {1020, 4960}),
      // Not consistent, or without map position: left out.
      point({60, 60}, {9999, 9999}, false),
      [] {
        ControlPoint p = point({70, 70}, {0, 0});
        p.map.reset();
        return p;
      }(),
      // A keypoint matched to two places, and two keypoints matched to one place: left out.
      point({250, 50}, {1250, 4950}),
      point({250, 50}, {1260, 4950}),
      point({320, 150}, {1320, 4850}),
      point({330, 160}, {1320, 4850}),
      // Alone in the last cell of the second row.
      point({399, 199}, {1399, 4801}),
      // Alone in the second cell of the first row.
      point({150, 20}, {1150, 4980}),
  };
  const std::vector<SplinePoint> points = splineControlPoints(image, 4);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].photo, QPointF(20, 30));
  EXPECT_EQ(points[0].map, QPointF(1010, 4980));
  EXPECT_EQ(points[1].photo, QPointF(150, 20));
  EXPECT_EQ(points[1].map, QPointF(1150, 4980));
  EXPECT_EQ(points[2].photo, QPointF(399, 199));
  EXPECT_EQ(points[2].map, QPointF(1399, 4801));
}

TEST(SplineControlPointsTest, ABaseWithoutWorldFileGivesNone) {
  ImageControlPoints image;
  image.originalSize = {400, 200};
  ControlPoint p = point({10, 10}, {0, 0});
  p.map.reset();
  image.points = {p, p};
  EXPECT_TRUE(splineControlPoints(image).empty());
}

}  // namespace
}  // namespace kartilo::sift

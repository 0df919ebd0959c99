#include "kartilo-sift/core/control_point_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// The engine's homography counts from pixel centres; the model's from pixel corners. Four
// projected corners give it back, moved to the corner convention once.
TEST(ControlPointModel, HomographyFromTheEnginesCornersInCornerConvention) {
  const QSize copy(300, 240);
  const QTransform engine(0.74, 0.36, 0.00018, -0.39, 0.65, -0.00034, 112.7, 34.1, 1.0);
  std::array<QPointF, 4> corners;
  const QPointF outline[] = {{0, 0}, {300, 0}, {300, 240}, {0, 240}};
  for (int i = 0; i < 4; ++i) corners[i] = engine.map(outline[i]);
  const std::optional<QTransform> model = homographyFromEngineCorners(copy, corners);
  ASSERT_TRUE(model);
  for (const QPointF p : {QPointF(0.5, 0.5), QPointF(123.25, 77.5), QPointF(300, 240)}) {
    const QPointF expected = engine.map(p - QPointF(0.5, 0.5)) + QPointF(0.5, 0.5);
    EXPECT_LT(distance(model->map(p), expected), 1e-9) << p.x() << "," << p.y();
  }
  // Three corners on one line outline nothing.
  EXPECT_FALSE(homographyFromEngineCorners(copy, {QPointF(0, 0), {10, 0}, {20, 0}, {0, 10}}));
  EXPECT_FALSE(homographyFromEngineCorners({}, corners));
}

TEST(ControlPointModel, EveryMatchOnceWithItsFourPositions) {
  EngineMatch match;
  match.photo = "/photos/site.jpg";
  match.copy.path = "/out/SCALED_site.jpg";
  match.copy.size = {100, 50};
  match.copy.originalSize = {50, 200};
  // The working copy is the photo turned a quarter counter-clockwise and halved.
  match.copy.copyToOriginal = QTransform::fromScale(2, 2) * QTransform(0, -1, 1, 0, 0, 200);
  match.matches = {{{120.5, 80}, {30, 40}, 1},
                   {{0, 0}, {7.25, 0.5}, 0},
                   {{120.5, 80}, {30, 40}, 1},  // the same keypoint in another orientation
                   {{120.5, 80}, {30, 41}, 1}};
  match.baseWorld = WorldFile{0.5, -0.5, 10.5, 90.5};
  match.corners = {QPointF(0, 0), {40, 0}, {40, 20}, {0, 20}};
  const ImageControlPoints points = buildImageControlPoints(match);
  ASSERT_EQ(points.points.size(), 3u);
  const ControlPoint& first = points.points[0];
  EXPECT_EQ(first.basePixel, QPointF(121.0, 80.5));
  EXPECT_EQ(first.photoPixel, QPointF(30.5, 40.5));
  // The world file names pixel centres, as the engine does: no half pixel in the map.
  ASSERT_TRUE(first.map);
  EXPECT_EQ(*first.map, QPointF(70.75, 50.5));
  EXPECT_TRUE(first.inlier);
  EXPECT_FALSE(points.points[1].inlier);
  // Through the copy's own geometry: doubled, then turned back.
  EXPECT_LT(distance(first.originalPixel, match.copy.copyToOriginal.map(QPointF(30.5, 40.5))),
            1e-12);
  EXPECT_LT(distance(points.originalToPhoto.map(first.originalPixel), first.photoPixel), 1e-9);
  // The footprint is the stored photo's own outline through the model (here the identity), not
  // the engine's corners: its top-right corner is the copy's bottom-right one after the turn.
  for (int i = 0; i < 4; ++i) {
    const QPointF stored[] = {{0, 0}, {50, 0}, {50, 200}, {0, 200}};
    EXPECT_LT(distance(points.corners[i], points.originalToBase().map(stored[i])), 1e-9) << i;
  }
  EXPECT_LT(distance(points.corners[1], QPointF(100, 25)), 1e-9);
  EXPECT_EQ(points.originalSize, QSize(50, 200));
}

}  // namespace
}  // namespace kartilo::sift

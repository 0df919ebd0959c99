#include "kartilo-sift/core/image_quality.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kartilo-sift/testing/hand_made_control_points.h"

namespace kartilo::sift {
namespace {

using testing::HandMadeMatch;

TEST(ImageQualityTest, ResidualsAndRmseFollowTheKnownOffsets) {
  const HandMadeMatch match;
  const ImageQuality quality = imageQuality(match.image);

  ASSERT_EQ(quality.residuals.size(), match.placed.size());
  double pixelSquares = 0.0;
  double mapSquares = 0.0;
  int inliers = 0;
  for (std::size_t i = 0; i < match.placed.size(); ++i) {
    SCOPED_TRACE(i);
    const QPointF offset = match.placed[i].offset;
    const double pixels = std::hypot(offset.x(), offset.y());
    // Pixel width 2, height 3 map units.
    const double map = std::hypot(2.0 * offset.x(), 3.0 * offset.y());
    EXPECT_NEAR(quality.residuals[i].offset.x(), -offset.x(), 1e-9);
    EXPECT_NEAR(quality.residuals[i].offset.y(), -offset.y(), 1e-9);
    EXPECT_NEAR(quality.residuals[i].pixels, pixels, 1e-9);
    ASSERT_TRUE(quality.residuals[i].mapUnits);
    EXPECT_NEAR(*quality.residuals[i].mapUnits, map, 1e-9);
    if (match.placed[i].inlier) {
      ++inliers;
      pixelSquares += pixels * pixels;
      mapSquares += map * map;
    }
  }
  EXPECT_EQ(quality.goodMatches, 9);
  EXPECT_EQ(quality.inliers, 7);
  EXPECT_EQ(inliers, 7);
  // The centre is matched twice.
  EXPECT_EQ(quality.distinctInliers, 6);
  ASSERT_TRUE(quality.rmsePixels && quality.rmseMapUnits);
  // Outliers (50 and 15 px off) stay out of the RMSE.
  EXPECT_NEAR(*quality.rmsePixels, std::sqrt(pixelSquares / 7.0), 1e-9);
  EXPECT_NEAR(*quality.rmsePixels, std::sqrt(33.3125 / 7.0), 1e-9);
  EXPECT_NEAR(*quality.rmseMapUnits, std::sqrt(mapSquares / 7.0), 1e-9);
  EXPECT_NEAR(*quality.rmseMapUnits, std::sqrt(247.7 / 7.0), 1e-9);
}

TEST(ImageQualityTest, CoverageIsTheInliersHullOverThePhoto) {
  HandMadeMatch match;
  // 200 x 150 of 400 x 300; the outliers at the photo's edges do not widen it.
  EXPECT_NEAR(imageQuality(match.image).coverage, 0.25, 1e-9);

  // Inliers on one line enclose nothing; a single inlier neither.
  for (ControlPoint& point : match.image.points) point.inlier = point.photoPixel.y() == 75.0;
  EXPECT_EQ(imageQuality(match.image).coverage, 0.0);
}

TEST(ImageQualityTest, FootprintGoesThroughTheWorldFileFromPixelCentres) {
  const ImageQuality quality = imageQuality(HandMadeMatch().image);
  ASSERT_TRUE(quality.footprint && quality.footprintArea);
  // Corner (10.5, 20.5) is the centre of pixel (10, 20): 1000 + 2 * 10, 5000 - 3 * 20.
  EXPECT_EQ((*quality.footprint)[0], QPointF(1020.0, 4940.0));
  EXPECT_EQ((*quality.footprint)[2], QPointF(1220.0, 4790.0));
  EXPECT_DOUBLE_EQ(*quality.footprintArea, 30000.0);
}

TEST(ImageQualityTest, WithoutWorldFileOnlyPixelFigures) {
  const ImageQuality quality = imageQuality(HandMadeMatch(false).image);
  EXPECT_TRUE(quality.rmsePixels);
  EXPECT_FALSE(quality.rmseMapUnits);
  EXPECT_FALSE(quality.footprint);
  EXPECT_FALSE(quality.footprintArea);
  for (const ControlPointResidual& residual : quality.residuals) EXPECT_FALSE(residual.mapUnits);
}

TEST(ImageQualityTest, NoInliersNoRmse) {
  HandMadeMatch match;
  for (ControlPoint& point : match.image.points) point.inlier = false;
  const ImageQuality quality = imageQuality(match.image);
  EXPECT_EQ(quality.inliers, 0);
  EXPECT_EQ(quality.distinctInliers, 0);
  EXPECT_FALSE(quality.rmsePixels);
  EXPECT_FALSE(quality.rmseMapUnits);
  EXPECT_EQ(quality.coverage, 0.0);
  EXPECT_EQ(quality.residuals.size(), match.placed.size());

  match.image.points.clear();
  EXPECT_EQ(imageQuality(match.image).goodMatches, 0);
}

TEST(ImageQualityTest, APointOnTheHorizonIsInfinitelyFarOff) {
  // The divisor x / 1024 + 1 vanishes at x = -1024; Qt's own mapping would clip it to a
  // finite point.
  HandMadeMatch match;
  match.image.photoToBase = QTransform(1.0, 0.0, 1.0 / 1024.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
  match.image.points[0].photoPixel = QPointF(-1024.0, 0.0);
  const ImageQuality quality = imageQuality(match.image);
  EXPECT_TRUE(std::isinf(quality.residuals[0].pixels));
  EXPECT_TRUE(std::isinf(*quality.rmsePixels));
}

TEST(ImageQualityTest, PolygonAreaIgnoresTheWinding) {
  const std::array<QPointF, 4> clockwise{QPointF(0, 0), QPointF(0, 2), QPointF(3, 2),
                                         QPointF(3, 0)};
  const std::array<QPointF, 4> anticlockwise{clockwise[3], clockwise[2], clockwise[1],
                                             clockwise[0]};
  EXPECT_DOUBLE_EQ(polygonArea(clockwise), 6.0);
  EXPECT_DOUBLE_EQ(polygonArea(anticlockwise), 6.0);
}

}  // namespace
}  // namespace kartilo::sift

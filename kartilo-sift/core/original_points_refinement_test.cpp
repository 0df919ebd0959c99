#include "kartilo-sift/core/original_points_refinement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// A turned photo is placed by the refit homography through its own turn: the working copy, its
// outline and every point measured again must agree with the full-size fit, whatever the turn.
TEST(RefinedImageControlPoints, PlacesTheImageWhereTheFullSizeFitPutsIt) {
  ImageControlPoints matched;
  matched.photo = "/photos/site.jpg";
  matched.originalSize = {400, 100};
  matched.workingCopySize = {25, 100};
  // The working copy is the photo turned a quarter counter-clockwise and quartered.
  matched.originalToPhoto = QTransform(0, -1, 1, 0, 0, 400) * QTransform::fromScale(0.25, 0.25);
  matched.photoToBase = QTransform::fromTranslate(3, 4);
  matched.baseWorld = WorldFile{10, -10, 500005, 9000005};
  matched.points.push_back({{1, 1}, {1, 1}, {2, 2}, QPointF(500000, 9000000), true});

  FullResolutionRefinement refinement;
  refinement.refined = true;
  refinement.originalToBaseCopy =
      QTransform(0.24, 0.01, 0.0, -0.02, 0.26, 0.00002, 40.5, 12.25, 1.0);
  refinement.points.push_back({{120.5, 30.25}, {900, 300}, {45.25, 20.5}, QPointF(1, 2), true});
  refinement.points.push_back({{10, 90}, {80, 800}, {4, 40}, std::nullopt, false});

  const ImageControlPoints placed = refinedImageControlPoints(matched, refinement);

  for (const QPointF p : {QPointF(0, 0), QPointF(400, 100), QPointF(17.5, 63.25)}) {
    EXPECT_LT(distance(placed.originalToBase().map(p), refinement.originalToBaseCopy.map(p)), 1e-9)
        << p.x() << "," << p.y();
  }
  // The outline is the stored photo's own, corner to corner from its top-left, in the refit's
  // place.
  const QPointF outline[] = {{0, 0}, {400, 0}, {400, 100}, {0, 100}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_LT(distance(placed.corners[i], refinement.originalToBaseCopy.map(outline[i])), 1e-9)
        << i;
  }

  ASSERT_EQ(placed.points.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const RefinedControlPoint& refined = refinement.points[i];
    const ControlPoint& point = placed.points[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(point.originalPixel, refined.originalPixel);
    EXPECT_EQ(point.basePixel, refined.baseCopyPixel);
    EXPECT_LT(distance(point.photoPixel, matched.originalToPhoto.map(refined.originalPixel)),
              1e-12);
    EXPECT_EQ(point.map, refined.map);
    EXPECT_EQ(point.inlier, refined.inlier);
  }
  // What the match alone says about the image stays.
  EXPECT_EQ(placed.photo, matched.photo);
  EXPECT_EQ(placed.originalSize, matched.originalSize);
  EXPECT_EQ(placed.originalToPhoto, matched.originalToPhoto);
  EXPECT_EQ(placed.baseWorld->c, 500005);
}

}  // namespace
}  // namespace kartilo::sift

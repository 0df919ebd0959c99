#include "kartilo-sift/core/refinement_guide.h"

#include <cmath>

#include "kartilo-sift/core/camera/camera_step.h"
#include "kartilo-sift/core/consistent_matches.h"

namespace kartilo::sift {
namespace {

// Where one plane holds at least this share of the consistent measures, the ground is flat
// enough for it: the plane, within a pixel, is then the stricter judge. Over the rendered
// relief pairs it held 43 % and 34 %.
constexpr double kFlatShare = 0.9;

}  // namespace

RefinementGuide cameraRefinementGuide(const ImageControlPoints& image,
                                      const QTransform& baseCopyToBase,
                                      const CameraPlacement& camera) {
  const QTransform baseToCopy = baseCopyToBase.inverted();
  RefinementGuide guide;
  guide.judgeName = QStringLiteral("one camera");
  if (!image.baseWorld) return guide;
  const WorldFile world = *image.baseWorld;
  guide.photoPixelOf = [world, baseToCopy, &camera](QPointF basePixel) {
    const QPointF map = mapPosition(world, baseToCopy.map(basePixel));
    return camera.photoPixel(map.x(), map.y());
  };
  guide.judge = [world, baseToCopy, baseCopyToBase, &image, &camera](
                    const std::vector<QPointF>& photo, const std::vector<QPointF>& base,
                    const std::vector<bool>& /*onThePlane*/) -> std::optional<MeasureVerdict> {
    ImageControlPoints measured = image;
    measured.points.clear();
    for (std::size_t i = 0; i < photo.size(); ++i) {
      ControlPoint point;
      point.originalPixel = photo[i];
      point.photoPixel = image.originalToPhoto.map(photo[i]);
      point.basePixel = baseToCopy.map(base[i]);
      point.map = mapPosition(world, point.basePixel);
      measured.points.push_back(point);
    }
    const CameraStep refit =
        fitPhotoCamera(measured, camera.terrain(), {}, kMeasuredCameraInlierPixels);
    MeasureVerdict verdict;
    verdict.accepted.assign(photo.size(), false);
    if (!refit.placement) {
      verdict.refusal = refit.refusal;
      return verdict;
    }
    // Each accepted measure's residual on the base: where the refitted camera puts its photo
    // pixel on the terrain against where it was measured.
    double squares = 0;
    int counted = 0;
    for (std::size_t i = 0; i < photo.size(); ++i) {
      verdict.accepted[i] = measured.points[i].inlier;
      if (!verdict.accepted[i]) continue;
      const std::optional<GroundHit> hit = refit.placement->ground(photo[i]);
      if (!hit) continue;
      const QPointF copy((hit->ground[0] - world.c) / world.a + 0.5,
                         (hit->ground[1] - world.f) / world.e + 0.5);
      const QPointF offset = baseCopyToBase.map(copy) - base[i];
      squares += QPointF::dotProduct(offset, offset);
      ++counted;
    }
    if (counted > 0) verdict.rmse = std::sqrt(squares / counted);
    return verdict;
  };
  return guide;
}

RefinementGuide groundConsistencyGuide() {
  RefinementGuide guide;
  guide.judgeName = QStringLiteral("one rigid ground");
  guide.judge = [](const std::vector<QPointF>& photo, const std::vector<QPointF>& base,
                   const std::vector<bool>& onThePlane) -> std::optional<MeasureVerdict> {
    const MatchConsistency check = matchConsistency(photo, base);
    if (check.consistentCount == 0) return std::nullopt;
    int alsoOnThePlane = 0;
    for (std::size_t i = 0; i < onThePlane.size() && i < check.consistent.size(); ++i) {
      alsoOnThePlane += onThePlane[i] && check.consistent[i];
    }
    if (alsoOnThePlane >= kFlatShare * check.consistentCount) return std::nullopt;
    MeasureVerdict verdict;
    verdict.accepted = check.consistent;
    return verdict;
  };
  return guide;
}

}  // namespace kartilo::sift

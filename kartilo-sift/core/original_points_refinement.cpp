#include "kartilo-sift/core/original_points_refinement.h"

#include <QImageReader>

#include "common/gdal_dataset.h"
#include "kartilo-sift/core/refinement_guide.h"

namespace kartilo::sift {
namespace {

const QString kNotRefined = QStringLiteral(
    "Full-resolution refinement: not refined (%1); the full-size control points are the "
    "working copy's, scaled.");

OriginalRefinement notRefined(const QString& reason) { return {kNotRefined.arg(reason), {}}; }

}  // namespace

OriginalRefinement refineOriginalControlPoints(const ImageControlPoints& image,
                                               const OriginalRefinementInputs& inputs,
                                               const CameraPlacement* camera) {
  if (inputs.fullResolution) {
    return {QStringLiteral("Full-resolution refinement: not needed, the images were matched at "
                           "full resolution."),
            {}};
  }
  if (inputs.baseReprojected) {
    return notRefined(
        QStringLiteral("the base working copy is reprojected into another reference system, "
                       "so its pixels do not lie on the base image's"));
  }
  if (image.workingCopySize.isEmpty()) {
    return notRefined(QStringLiteral("the working copy cannot be read"));
  }
  FullResolutionImages images{image.photo, inputs.base, {}};
  try {
    QImageReader baseCopy(inputs.baseWorkingCopy);
    baseCopy.setDecideFormatFromContent(true);
    images.baseCopyToBase = baseCopyToOriginalBase(inputs.base, baseCopy.size(), image.baseWorld);
  } catch (const common::GdalError& error) {
    return notRefined(QString::fromUtf8(error.what()));
  }
  const RefinementGuide guide = camera
                                    ? cameraRefinementGuide(image, images.baseCopyToBase, *camera)
                                    : groundConsistencyGuide();
  FullResolutionRefinement refinement = refineAtFullResolution(image, images, {}, guide);
  if (!refinement.refined) return notRefined(refinement.reason);
  QString entry = QStringLiteral("Full-resolution refinement: refined, %1 points measured again")
                      .arg(refinement.remeasured);
  // Over relief a share of the measures is judged otherwise than by one homography: how many
  // stand.
  if (camera || !refinement.rmse) {
    entry += QStringLiteral(", %1 accepted").arg(refinement.accepted);
  }
  if (camera) entry += QStringLiteral(" by the camera");
  if (refinement.rmse) {
    entry += QStringLiteral(", RMSE %1 full-size base px").arg(*refinement.rmse, 0, 'f', 3);
  } else {
    entry += QStringLiteral(" consistent with one rigid ground (no single model to give an RMSE)");
  }
  return {entry + QLatin1Char('.'), std::move(refinement)};
}

ImageControlPoints refinedImageControlPoints(const ImageControlPoints& matched,
                                             const FullResolutionRefinement& refinement) {
  ImageControlPoints placed = matched;
  placed.photoToBase = matched.originalToPhoto.inverted() * refinement.originalToBaseCopy;
  placed.corners = photoCornersOnBase(placed.originalSize, placed.originalToBase());
  placed.points.clear();
  placed.points.reserve(refinement.points.size());
  for (const RefinedControlPoint& refined : refinement.points) {
    ControlPoint point;
    point.basePixel = refined.baseCopyPixel;
    point.originalPixel = refined.originalPixel;
    point.photoPixel = matched.originalToPhoto.map(refined.originalPixel);
    point.map = refined.map;
    point.inlier = refined.inlier;
    placed.points.push_back(point);
  }
  return placed;
}

}  // namespace kartilo::sift

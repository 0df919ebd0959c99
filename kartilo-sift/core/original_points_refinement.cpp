#include "kartilo-sift/core/original_points_refinement.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPolygonF>
#include <array>

#include "common/gdal_dataset.h"
#include "kartilo-sift/core/control_points.h"
#include "kartilo-sift/core/full_resolution_refinement.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/matcher_outputs.h"
#include "kartilo-sift/core/working_copy_names.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {
namespace {

const QString kNotRefined = QStringLiteral(
    "Full-resolution refinement: not refined (%1); the full-size control points are the "
    "working copy's, scaled.");

// The matched image from the engine's match and corners files. The engine's homography counts
// from pixel centres and projects the working copy's corners (0, 0), (w, 0), (w, h), (0, h).
ImageControlPoints matchedImage(const OriginalRefinementInputs& inputs, const QString& stem) {
  ImageControlPoints image;
  image.photo = inputs.photo;
  image.workingCopy = inputs.datasetWorkingCopy;
  QImageReader copy(inputs.datasetWorkingCopy);
  copy.setDecideFormatFromContent(true);
  image.workingCopySize = copy.size();
  image.originalSize = QSize(qRound(image.workingCopySize.width() * inputs.sx),
                             qRound(image.workingCopySize.height() * inputs.sy));
  image.originalToPhoto = QTransform::fromScale(1 / inputs.sx, 1 / inputs.sy);
  const std::array<QPointF, 4> corners = readCorners(stem + QStringLiteral("_corners.txt"));
  const double w = image.workingCopySize.width();
  const double h = image.workingCopySize.height();
  QTransform centres;
  QTransform::quadToQuad(QPolygonF({{0, 0}, {w, 0}, {w, h}, {0, h}}),
                         QPolygonF({corners[0], corners[1], corners[2], corners[3]}), centres);
  image.photoToBase =
      QTransform::fromTranslate(-0.5, -0.5) * centres * QTransform::fromTranslate(0.5, 0.5);
  image.corners = corners;
  const QPointF half(0.5, 0.5);
  for (const Match& match : readMatches(stem + QStringLiteral(".txt"))) {
    ControlPoint point;
    point.basePixel = match.base + half;
    point.photoPixel = match.dataset + half;
    point.originalPixel = image.originalToPhoto.inverted().map(point.photoPixel);
    point.inlier = match.flag == 1;
    image.points.push_back(point);
  }
  // The same world file the working-copy control points were mapped with.
  const QString world = replaceLastFour(inputs.baseWorkingCopy, QStringLiteral(".tfw"));
  if (QFileInfo::exists(world)) image.baseWorld = readWorldFile(world);
  return image;
}

}  // namespace

QString refineOriginalControlPoints(const OriginalRefinementInputs& inputs) {
  const QString stem = replaceLastFour(inputs.datasetWorkingCopy, QString());
  if (!QFileInfo::exists(stem + QStringLiteral("_corners.txt"))) return {};
  if (inputs.fullResolution) {
    return QStringLiteral(
        "Full-resolution refinement: not needed, the images were matched at "
        "full resolution.");
  }
  if (inputs.baseReprojected) {
    return kNotRefined.arg(
        QStringLiteral("the base working copy is reprojected into another reference system, "
                       "so its pixels do not lie on the base image's"));
  }
  if (inputs.rotation % 360 != 0) {
    return kNotRefined.arg(QStringLiteral("the photos were turned for matching"));
  }
  const ImageControlPoints image = matchedImage(inputs, stem);
  if (image.workingCopySize.isEmpty()) {
    return kNotRefined.arg(QStringLiteral("the working copy cannot be read"));
  }
  FullResolutionImages images{inputs.photo, inputs.base, {}};
  try {
    QImageReader baseCopy(inputs.baseWorkingCopy);
    baseCopy.setDecideFormatFromContent(true);
    images.baseCopyToBase = baseCopyToOriginalBase(inputs.base, baseCopy.size(), image.baseWorld);
  } catch (const common::GdalError& error) {
    return kNotRefined.arg(QString::fromUtf8(error.what()));
  }
  const FullResolutionRefinement refinement = refineAtFullResolution(image, images);
  if (!refinement.refined) return kNotRefined.arg(refinement.reason);
  saveRefinedOriginal(inputs.datasetWorkingCopy, refinement.points);
  return QStringLiteral(
             "Full-resolution refinement: refined, %1 points measured again, RMSE "
             "%2 original base pixel.")
      .arg(refinement.remeasured)
      .arg(refinement.rmse, 0, 'f', 3);
}

}  // namespace kartilo::sift

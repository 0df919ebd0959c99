#include "kartilo-sift/core/camera/orthophoto.h"

#include <cpl_conv.h>
#include <gdal_alg.h>

#include <QDir>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/georeferenced_photo.h"
#include "kartilo-sift/core/photo_warp.h"

namespace kartilo::sift {
namespace {

constexpr int kOutlinePointsPerSide = 32;

struct OrthoTransform {
  const CameraPlacement* placement;
  std::array<double, 6> geoTransform;
};

// Output cell <-> photo pixel, as GDAL's warper calls it.
int transformThroughCamera(void* argument, int destinationToSource, int count, double* x, double* y,
                           double* /*z*/, int* success) {
  const auto& t = *static_cast<const OrthoTransform*>(argument);
  const auto& gt = t.geoTransform;
  for (int i = 0; i < count; ++i) {
    if (destinationToSource) {
      const std::optional<QPointF> pixel =
          t.placement->photoPixel(gt[0] + x[i] * gt[1], gt[3] + y[i] * gt[5]);
      success[i] = pixel.has_value();
      if (pixel) {
        x[i] = pixel->x();
        y[i] = pixel->y();
      }
    } else {
      const std::optional<GroundHit> hit = t.placement->ground(QPointF(x[i], y[i]));
      success[i] = hit.has_value();
      if (hit) {
        x[i] = (hit->ground[0] - gt[0]) / gt[1];
        y[i] = (hit->ground[1] - gt[3]) / gt[5];
      }
    }
  }
  return TRUE;
}

struct ApproxTransformerCloser {
  void operator()(void* transformer) const { GDALDestroyApproxTransformer(transformer); }
};

}  // namespace

Orthophoto writeOrthophoto(const QString& photo, const CameraPlacement& placement,
                           const common::ReferenceSystem& mapSystem, const QString& target,
                           const OrthophotoOptions& options) {
  const FrameCamera& camera = placement.camera();
  const PhotoSource source(photo);
  const QSize stored = rasterSize(source.get());
  if (stored != camera.photoSize) {
    throw GeoreferencingError(
        QStringLiteral("\"%1\" is %2 x %3 pixels, but the camera was fitted to a photo of %4 x "
                       "%5.")
            .arg(QDir::toNativeSeparators(photo))
            .arg(stored.width())
            .arg(stored.height())
            .arg(camera.photoSize.width())
            .arg(camera.photoSize.height())
            .toStdString());
  }
  std::vector<GroundHit> outline = placement.outline(kOutlinePointsPerSide);
  if (outline.size() < std::size_t(4 * kOutlinePointsPerSide)) {
    throw GeoreferencingError("Part of the photo looks above the horizon; it has no orthophoto.");
  }
  double minX = std::numeric_limits<double>::max();
  double minY = minX;
  double maxX = std::numeric_limits<double>::lowest();
  double maxY = maxX;
  // A pixel at depth t covers t / focal across the ray, and no less on the ground.
  double finest = std::numeric_limits<double>::max();
  if (const std::optional<GroundHit> middle =
          placement.ground(QPointF(stored.width() / 2.0, stored.height() / 2.0))) {
    outline.push_back(*middle);
  }
  for (const GroundHit& hit : outline) {
    minX = std::min(minX, hit.ground[0]);
    maxX = std::max(maxX, hit.ground[0]);
    minY = std::min(minY, hit.ground[1]);
    maxY = std::max(maxY, hit.ground[1]);
    finest = std::min(finest, camera.depth(hit.ground) / camera.focal);
  }
  if (!(finest > 0) || !std::isfinite(maxX - minX) || !std::isfinite(maxY - minY)) {
    throw GeoreferencingError("The camera flattens the photo; it has no orthophoto.");
  }
  Orthophoto written;
  written.photoPixelSize = finest;
  double pixel = finest;
  const auto cells = [&](double size) {
    return std::ceil((maxX - minX) / size) * std::ceil((maxY - minY) / size);
  };
  const double limit = options.maxPixelsPerPhotoPixel * double(stored.width()) * stored.height();
  if (cells(pixel) > limit) {
    pixel *= std::sqrt(cells(pixel) / limit);
    while (cells(pixel) > limit) pixel *= 1.01;
    written.coarsenedByPixelLimit = true;
  }
  written.size = QSize(std::max(1, int(std::ceil((maxX - minX) / pixel))),
                       std::max(1, int(std::ceil((maxY - minY) / pixel))));
  written.geoTransform = {minX, pixel, 0.0, maxY, 0.0, -pixel};

  OrthoTransform exact{&placement, written.geoTransform};
  const std::unique_ptr<void, ApproxTransformerCloser> approximate(
      GDALCreateApproxTransformer(transformThroughCamera, &exact, options.approximationPixels));
  writeWarpedPhoto(source, {written.size, written.geoTransform}, mapSystem, GDALApproxTransform,
                   approximate.get(), target, {options.warpMemoryBytes, options.blockCacheBytes});
  return written;
}

void writeOrthophotoOverlay(const QString& orthophoto, const QString& target, int longestSide) {
  const GdalDataset source = openRaster(orthophoto);
  const QSize size = rasterSize(source.get());
  const double factor = std::min(1.0, double(longestSide) / std::max(size.width(), size.height()));
  const CPLConfigOptionSetter noSideFile("GDAL_PAM_ENABLED", "NO", false);
  PartialFile file(target);
  gdalTranslate(source.get(), file.path(),
                {"-of", "PNG", "-r", "average", "-outsize",
                 QString::number(std::max(1, int(std::lround(size.width() * factor)))),
                 QString::number(std::max(1, int(std::lround(size.height() * factor))))});
  file.commitTo(target);
}

}  // namespace kartilo::sift

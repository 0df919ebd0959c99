/*
 * Resamples a photo onto a map grid through its fitted camera and the terrain, and makes reduced
 * PNG copies of the result. The camera placement is wrapped as a PhotoMapping, and the general
 * photo warp does the writing by asking that mapping for positions in both directions. The overlay
 * is a separate, later step that reads the finished orthophoto from disk.
 */
#include "kartilo-sift/core/camera/orthophoto.h"

#include <cpl_conv.h>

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

// The photo's edge is followed in this many steps a side: the terrain bends it.
constexpr int kOutlinePointsPerSide = 32;

// Photo pixel <-> map through the camera over the terrain model: the ray walked down to the
// terrain, and the terrain's height under a map position seen by the camera.
class CameraToMap : public PhotoMapping {
 public:
  // Keeps a reference to the placement, which therefore has to outlive the mapping.
  CameraToMap(const CameraPlacement& placement, double approximation)
      : placement_(placement), approximation_(approximation) {}

  // x and y are changed in place, and only on success: a ray that meets no ground returns false
  // with both untouched. mapToPhoto keeps the same rule.
  bool photoToMap(double& x, double& y) const override {
    const std::optional<GroundHit> hit = placement_.ground(QPointF(x, y));
    if (!hit) return false;
    x = hit->ground[0];
    y = hit->ground[1];
    return true;
  }

  bool mapToPhoto(double& x, double& y) const override {
    const std::optional<QPointF> pixel = placement_.photoPixel(x, y);
    if (!pixel) return false;
    x = pixel->x();
    y = pixel->y();
    return true;
  }

  // A pixel at depth t covers t / focal across the ray, and no less on the ground.
  double finestStep(double x, double y) const override {
    // Depth over focal length is the pixel's footprint: at 300 m deep with a focal length of 3000
    // pixels it is 0.1 m. Where the ray meets no ground there is no depth, and the step is 0.
    const std::optional<GroundHit> hit = placement_.ground(QPointF(x, y));
    if (!hit) return 0.0;
    return placement_.camera().depth(hit->ground) / placement_.camera().focal;
  }

  int samplingSteps() const override { return kOutlinePointsPerSide; }
  bool keepsLinesStraight() const override { return false; }
  QString modelName() const override { return QStringLiteral("The camera"); }
  double approximationPixels() const override { return approximation_; }

 private:
  const CameraPlacement& placement_;
  double approximation_;
};

}  // namespace

Orthophoto writeOrthophoto(const QString& photo, const CameraPlacement& placement,
                           const common::ReferenceSystem& mapSystem, const QString& target,
                           const OrthophotoOptions& options) {
  const FrameCamera& camera = placement.camera();
  const PhotoSource source(photo);
  const QSize stored = rasterSize(source.get());
  // The focal length and principal point are in pixels of the photo that was fitted, so with a
  // copy of another size every projected position would be wrong. Checked before anything is
  // written.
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
  const CameraToMap mapping(placement, options.approximationPixels);
  return writePhotoOnMap(source, stored, mapping, options.maxPixelsPerPhotoPixel, mapSystem, target,
                         {options.warpMemoryBytes, options.blockCacheBytes});
}

void writeOrthophotoOverlay(const QString& orthophoto, const QString& target, int longestSide) {
  const GdalDataset source = openRaster(orthophoto);
  const QSize size = rasterSize(source.get());
  // The cap at 1 prevents enlarging. With a longest side of 2048, 6000 x 4000 gives a factor of
  // 0.3413 and 2048 x 1365, while 1000 x 800 stays as it is.
  const double factor = std::min(1.0, double(longestSide) / std::max(size.width(), size.height()));
  // Keeps GDAL from putting an .aux.xml file beside the PNG, where it would carry the temporary
  // name. The false overrides a value already set, and the setting ends with this scope.
  const CPLConfigOptionSetter noSideFile("GDAL_PAM_ENABLED", "NO", false);
  PartialFile file(target);
  // The lower bound of 1 matters for very narrow images: 10000 x 2 scales to a height of 0.41,
  // which rounds to 0.
  gdalTranslate(source.get(), file.path(),
                {"-of", "PNG", "-r", "average", "-outsize",
                 QString::number(std::max(1, int(std::lround(size.width() * factor)))),
                 QString::number(std::max(1, int(std::lround(size.height() * factor))))});
  // Reached only when the translation did not throw, so a failed one is not moved to the target.
  file.commitTo(target);
}

}  // namespace kartilo::sift

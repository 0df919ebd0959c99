#include "kartilo-sift/core/georeferenced_photo.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "common/atomic_file.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/photo_warp.h"
#include "kartilo-sift/core/spline_control_points.h"

namespace kartilo::sift {
namespace {

using common::GdalErrorCapture;

// A projective map written out, so that the sign of the homogeneous coordinate stays visible
// (QTransform::map clips it near zero, which would wrap points beyond the horizon back in).
struct Projective {
  double m11, m12, m13, m21, m22, m23, m31, m32, m33;

  explicit Projective(const QTransform& t)
      : m11(t.m11()),
        m12(t.m12()),
        m13(t.m13()),
        m21(t.m21()),
        m22(t.m22()),
        m23(t.m23()),
        m31(t.m31()),
        m32(t.m32()),
        m33(t.m33()) {}

  double w(double x, double y) const { return m13 * x + m23 * y + m33; }
};

// Photo pixel -> base working-copy pixel -> map, and back: the run's homography and the base's
// world file composed exactly; the world file counts from the first pixel's centre.
class PhotoToMap : public PhotoMapping {
 public:
  PhotoToMap(const QTransform& originalToBase, const WorldFile& world, QSize photo)
      : forward_(originalToBase), inverse_(originalToBase.inverted()), world_(world) {
    // Every point of the photo lies on the side of the horizon where its centre lies.
    side_ = forward_.w(photo.width() / 2.0, photo.height() / 2.0) > 0 ? 1.0 : -1.0;
  }

  bool photoToMap(double& x, double& y) const override {
    const double w = forward_.w(x, y) * side_;
    if (!(w > kMinimumW)) return false;
    const double u = (forward_.m11 * x + forward_.m21 * y + forward_.m31) / (w * side_);
    const double v = (forward_.m12 * x + forward_.m22 * y + forward_.m32) / (w * side_);
    x = world_.c + (u - 0.5) * world_.a;
    y = world_.f + (v - 0.5) * world_.e;
    return true;
  }

  bool mapToPhoto(double& x, double& y) const override {
    const double u = (x - world_.c) / world_.a + 0.5;
    const double v = (y - world_.f) / world_.e + 0.5;
    // The inverse's homogeneous coordinate has the sign of the forward one at the same point.
    const double w = inverse_.w(u, v) * side_;
    if (!(w > 0)) return false;
    x = (inverse_.m11 * u + inverse_.m21 * v + inverse_.m31) / (w * side_);
    y = (inverse_.m12 * u + inverse_.m22 * v + inverse_.m32) / (w * side_);
    return std::isfinite(x) && std::isfinite(y);
  }

  // The smaller singular value of the mapping's Jacobian at x, y.
  double finestStep(double x, double y) const override {
    const Projective& h = forward_;
    const double w = h.w(x, y);
    const double u = h.m11 * x + h.m21 * y + h.m31;
    const double v = h.m12 * x + h.m22 * y + h.m32;
    const double w2 = w * w;
    const double p = world_.a * (h.m11 * w - u * h.m13) / w2;
    const double q = world_.a * (h.m21 * w - u * h.m23) / w2;
    const double r = world_.e * (h.m12 * w - v * h.m13) / w2;
    const double s = world_.e * (h.m22 * w - v * h.m23) / w2;
    const double sum = p * p + q * q + r * r + s * s;
    const double det = p * s - q * r;
    return std::sqrt(
        std::max(0.0, (sum - std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2));
  }

  // A homography keeps straight lines straight and the world file is affine, so the corners
  // bound the footprint; the Jacobian is sampled on a 3 x 3 grid including them.
  int samplingSteps() const override { return 2; }
  bool keepsLinesStraight() const override { return true; }
  QString modelName() const override { return QStringLiteral("The homography"); }
  // Exact: traced through the homography's inverse, which costs no more than interpolating.
  double approximationPixels() const override { return 0.0; }

 private:
  static constexpr double kMinimumW = 1e-12;
  Projective forward_;
  Projective inverse_;
  WorldFile world_;
  double side_ = 1.0;
};

// Photo pixel <-> map through a thin-plate spline (GDAL's, fitted both ways) through the
// consistent control points: it bends with the ground where one homography cannot.
class SplineToMap : public PhotoMapping {
 public:
  explicit SplineToMap(const std::vector<SplinePoint>& points) {
    std::vector<GDAL_GCP> gcps(points.size());
    std::vector<QByteArray> ids(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      ids[i] = QByteArray::number(qulonglong(i + 1));
      gcps[i].pszId = ids[i].data();
      gcps[i].pszInfo = const_cast<char*>("");
      gcps[i].dfGCPPixel = points[i].photo.x();
      gcps[i].dfGCPLine = points[i].photo.y();
      gcps[i].dfGCPX = points[i].map.x();
      gcps[i].dfGCPY = points[i].map.y();
      gcps[i].dfGCPZ = 0.0;
    }
    const GdalErrorCapture capture;
    spline_ = GDALCreateTPSTransformer(int(gcps.size()), gcps.data(), FALSE);
    // The points' fault, not the run's: this photo alone has no GeoTIFF.
    if (spline_ == nullptr) {
      throw GeoreferencingError(
          QStringLiteral("No thin-plate spline goes through its %1 control points (%2).")
              .arg(points.size())
              .arg(capture.message())
              .toStdString());
    }
  }
  ~SplineToMap() override {
    if (spline_ != nullptr) GDALDestroyTPSTransformer(spline_);
  }
  SplineToMap(const SplineToMap&) = delete;
  SplineToMap& operator=(const SplineToMap&) = delete;

  bool photoToMap(double& x, double& y) const override { return through(FALSE, x, y); }
  bool mapToPhoto(double& x, double& y) const override { return through(TRUE, x, y); }

  // From the steps to the neighbouring pixels: the spline has no closed Jacobian here.
  double finestStep(double x, double y) const override {
    double x0 = x, y0 = y, x1 = x + 1, y1 = y, x2 = x, y2 = y + 1;
    if (!photoToMap(x0, y0) || !photoToMap(x1, y1) || !photoToMap(x2, y2)) return 0.0;
    const double p = x1 - x0, r = y1 - y0, q = x2 - x0, s = y2 - y0;
    const double sum = p * p + q * q + r * r + s * s;
    const double det = p * s - q * r;
    return std::sqrt(
        std::max(0.0, (sum - std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2));
  }

  // A spline bends the photo's edges: they are followed in 32 steps.
  int samplingSteps() const override { return 32; }
  bool keepsLinesStraight() const override { return false; }
  QString modelName() const override { return QStringLiteral("The thin-plate spline"); }
  // gdalwarp's default error threshold.
  double approximationPixels() const override { return 0.125; }

 private:
  bool through(int mapToPhoto, double& x, double& y) const {
    double z = 0.0;
    int success = FALSE;
    GDALTPSTransform(spline_, mapToPhoto, 1, &x, &y, &z, &success);
    return success && std::isfinite(x) && std::isfinite(y);
  }

  void* spline_ = nullptr;
};

}  // namespace

GeoreferencedPhoto writeGeoreferencedPhoto(const ImageControlPoints& points, const QString& target,
                                           const GeoreferencedPhotoOptions& options) {
  if (!points.baseWorld) {
    throw GeoreferencingError(
        "The base image has no world file, so the photo has no place on "
        "the map.");
  }
  const PhotoSource photo(points.photo);
  const QSize stored = rasterSize(photo.get());
  if (stored != points.originalSize) {
    throw GeoreferencingError(
        QStringLiteral("\"%1\" is %2 x %3 pixels, but the match was made on a photo of %4 x %5.")
            .arg(QDir::toNativeSeparators(points.photo))
            .arg(stored.width())
            .arg(stored.height())
            .arg(points.originalSize.width())
            .arg(points.originalSize.height())
            .toStdString());
  }
  std::unique_ptr<PhotoMapping> mapping;
  if (options.warp == PhotoWarp::ThinPlateSpline) {
    const std::vector<SplinePoint> splinePoints = splineControlPoints(points);
    if (int(splinePoints.size()) < kFewestSplinePoints) {
      throw GeoreferencingError(QStringLiteral("%1 consistent control points are too few for a "
                                               "thin-plate spline; it needs %2 spread over the "
                                               "photo.")
                                    .arg(splinePoints.size())
                                    .arg(kFewestSplinePoints)
                                    .toStdString());
    }
    mapping = std::make_unique<SplineToMap>(splinePoints);
  } else {
    mapping = std::make_unique<PhotoToMap>(points.originalToBase(), *points.baseWorld, stored);
  }
  return writePhotoOnMap(photo, stored, *mapping, options.maxPixelsPerPhotoPixel, points.mapSystem,
                         target, {options.warpMemoryBytes, options.blockCacheBytes});
}

void writeGeoreferencedPhoto(const ImageControlPoints& points, const QString& target,
                             const PreparationLog& log, PhotoWarp warp) {
  const auto say = [&log](const QString& entry) {
    if (log) log(entry);
  };
  const QString name = QFileInfo(target).fileName();
  GeoreferencedPhotoOptions options;
  options.warp = warp;
  if (warp == PhotoWarp::ThinPlateSpline) {
    const std::size_t splinePoints = splineControlPoints(points).size();
    if (int(splinePoints) < kFewestSplinePoints) {
      say(QStringLiteral("%1: %2 consistent control points are too few for a thin-plate spline "
                         "(it needs %3 spread over the photo); warped by the homography.")
              .arg(name)
              .arg(splinePoints)
              .arg(kFewestSplinePoints));
      options.warp = PhotoWarp::Homography;
    }
  }
  try {
    const GeoreferencedPhoto written = writeGeoreferencedPhoto(points, target, options);
    if (options.warp == PhotoWarp::ThinPlateSpline) {
      say(QStringLiteral("%1: bent by a thin-plate spline through the consistent control points "
                         "at %2 places.")
              .arg(name)
              .arg(splineControlPoints(points).size()));
    }
    if (written.coarsenedByPixelLimit) {
      say(QStringLiteral("%1: pixels coarser than the photo's finest (%2 instead of %3 map "
                         "units), which would have made it too large.")
              .arg(name)
              .arg(written.geoTransform[1], 0, 'g', 6)
              .arg(written.photoPixelSize, 0, 'g', 6));
    }
    say(name + QStringLiteral(" -> OK!\n\n"));
  } catch (const GeoreferencingError& error) {
    say(QStringLiteral("No %1: %2\n\n").arg(name, QString::fromStdString(error.what())));
  }
}

void writeOverlayImage(const QString& photo, const QString& target, int longestSide) {
  const PhotoSource source(photo);
  const QSize size = rasterSize(source.get());
  const PhotoBands bands = photoBands(source.get());
  const double factor = std::min(1.0, double(longestSide) / std::max(size.width(), size.height()));
  QStringList arguments{"-of", "JPEG", "-r", "average", "-outsize",
                        QString::number(std::max(1, int(std::lround(size.width() * factor)))),
                        QString::number(std::max(1, int(std::lround(size.height() * factor)))),
                        "-co", "QUALITY=88",
                        // The copy is draped by the stored photo's corners; an orientation tag
                        // copied from the photo would turn it in viewers that honour it.
                        "-co", "WRITE_EXIF_METADATA=NO"};
  const int colourBands = bands.colour.size() >= 3 ? 3 : 1;
  for (int i = 0; i < colourBands; ++i) arguments << "-b" << QString::number(bands.colour[i]);
  if (bands.type != GDT_Byte)
    arguments << "-ot"
              << "Byte"
              << "-scale";

  const CPLConfigOptionSetter noSideFile("GDAL_PAM_ENABLED", "NO", false);
  PartialFile file(target);
  gdalTranslate(source.get(), file.path(), arguments);
  file.commitTo(target);
}

}  // namespace kartilo::sift

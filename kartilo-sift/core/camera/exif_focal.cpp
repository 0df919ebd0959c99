#include "kartilo-sift/core/camera/exif_focal.h"

#include <QFile>
#include <cmath>
#include <exiv2/exiv2.hpp>

namespace kartilo::sift {
namespace {

// The diagonal of a 35 mm frame (36 x 24 mm), which the equivalent focal length refers to.
constexpr double kFullFrameDiagonalMm = 43.266615;

std::optional<double> number(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() < 1) return std::nullopt;
  const double value = it->toFloat(0);
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// Millimetres per focal-plane resolution unit (2 inch, 3 cm, 4 mm, 5 micrometre).
std::optional<double> millimetresPerUnit(const Exiv2::ExifData& exif) {
  const std::optional<double> unit = number(exif, "Exif.Photo.FocalPlaneResolutionUnit");
  switch (unit ? int(*unit) : 2) {
    case 2:
      return 25.4;
    case 3:
      return 10.0;
    case 4:
      return 1.0;
    case 5:
      return 0.001;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<double> exifFocalPixels(const QString& photo, QSize storedSize) {
  try {
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const std::optional<double> focal = number(exif, "Exif.Photo.FocalLength");
    const std::optional<double> perUnit = number(exif, "Exif.Photo.FocalPlaneXResolution");
    const std::optional<double> unitMm = millimetresPerUnit(exif);
    if (focal && perUnit && unitMm) {
      // The resolution is the camera's own image's; a reduced copy has fewer pixels per mm.
      const std::optional<double> cameraWidth = number(exif, "Exif.Photo.PixelXDimension");
      const double scale = cameraWidth ? storedSize.width() / *cameraWidth : 1.0;
      return *focal * *perUnit / *unitMm * scale;
    }
    const std::optional<double> equivalent = number(exif, "Exif.Photo.FocalLengthIn35mmFilm");
    if (equivalent) {
      return *equivalent * std::hypot(storedSize.width(), storedSize.height()) /
             kFullFrameDiagonalMm;
    }
  } catch (const Exiv2::AnyError&) {
    // A photo whose metadata cannot be read is placed without them.
  }
  return std::nullopt;
}

}  // namespace kartilo::sift

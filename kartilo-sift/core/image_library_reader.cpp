#include "kartilo-sift/core/image_library_reader.h"

#include <QImageReader>

#include "common/image_file_check.h"
#include "kartilo-sift/core/gdal_calls.h"

namespace kartilo::sift {
namespace {

bool deeperThan8BitColour(QImage::Format format) {
  switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
      return true;
    default:
      return false;
  }
}

bool bandsAre(GDALDatasetH dataset, std::initializer_list<GDALColorInterp> expected) {
  int band = 1;
  for (GDALColorInterp interpretation : expected) {
    if (GDALGetRasterColorInterpretation(GDALGetRasterBand(dataset, band++)) != interpretation) {
      return false;
    }
  }
  return true;
}

// The layouts libtiff's RGBA conversion reproduces, as GDAL reports them. A TIFF that GDAL
// cannot open is left to Qt.
bool plainTiffLayout(const QString& path) {
  const GdalDataset dataset = tryOpenRaster(path);
  if (!dataset) return true;
  const int bands = GDALGetRasterCount(dataset.get());
  if (bands < 1) return false;
  const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(dataset.get(), 1));
  for (int band = 2; band <= bands; ++band) {
    if (GDALGetRasterDataType(GDALGetRasterBand(dataset.get(), band)) != type) return false;
  }
  if (bands == 1) return type == GDT_Byte || type == GDT_UInt16;
  if (type != GDT_Byte) return false;
  switch (bands) {
    case 2:
      return bandsAre(dataset.get(), {GCI_GrayIndex, GCI_AlphaBand});
    case 3:
      return bandsAre(dataset.get(), {GCI_RedBand, GCI_GreenBand, GCI_BlueBand});
    case 4:
      return bandsAre(dataset.get(), {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand});
    default:
      return false;
  }
}

}  // namespace

std::optional<QImage> readWithImageLibrary(const QString& path) {
  common::requireRegularImageFile(path);
  QImageReader reader(path);
  // Base working copies keep a ".png" or ".tif" name over JPEG data.
  reader.setDecideFormatFromContent(true);
  // Qt 5 has no allocation limit of its own: a few bytes of header can ask for gigabytes.
  const QSize declared = reader.size();
  if (declared.isValid()) {
    common::requireDecodableSize(path, declared.width(), declared.height());
  }
  // Asked before reading: afterwards the reader no longer names what it detected.
  const bool tiff = reader.format() == "tiff";
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    // Qt gives a null image where memory runs out as it does for data it cannot read; an image
    // of the declared size that cannot be had tells the first, which no other reader mends.
    if (declared.isValid() && QImage(declared, QImage::Format_ARGB32).isNull()) {
      common::throwNotEnoughMemory(path, declared.width(), declared.height());
    }
    return std::nullopt;
  }
  if (deeperThan8BitColour(image.format())) return std::nullopt;
  if (tiff && !plainTiffLayout(path)) return std::nullopt;
  return image;
}

}  // namespace kartilo::sift

#include "kartilo-sift/core/preview.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include "common/image_file_check.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/grey_image.h"
#include "kartilo-sift/core/image_library_reader.h"

namespace kartilo::sift {
namespace {

constexpr int kLibraryWidth = 255;
constexpr int kLibraryHeight = 220;
constexpr int kGdalLongerSide = 255;
// The most pixels the image library decodes whole for a preview (a quarter of a gigabyte as
// 32-bit colour). A larger picture, an orthophoto mosaic of any size among them, is previewed
// by GDAL's reduced read, which takes the file's overviews or subsamples as it reads.
constexpr qint64 kLargestWholePreview = qint64(64) << 20;

// Whether the picture's header declares more than kLargestWholePreview pixels; false where the
// image library cannot tell.
bool tooLargeToDecodeWhole(const QString& path) {
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  const QSize declared = reader.size();
  return declared.isValid() && qint64(declared.width()) * declared.height() > kLargestWholePreview;
}

std::optional<QImage> throughJpeg(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !QImageWriter(&buffer, "jpeg").write(image)) {
    return std::nullopt;
  }
  QImage decoded;
  if (!decoded.loadFromData(bytes, "jpeg")) return std::nullopt;
  return decoded;
}

// The JPEG writer cannot take 16-bit grey: it is reduced to its top 8 bits (times 1/256).
QImage topEightBits(const QImage& grey16) {
  QImage grey(grey16.size(), QImage::Format_Grayscale8);
  for (int y = 0; y < grey16.height(); ++y) {
    const auto* in = reinterpret_cast<const quint16*>(grey16.constScanLine(y));
    uchar* out = grey.scanLine(y);
    for (int x = 0; x < grey16.width(); ++x) out[x] = uchar(in[x] >> 8);
  }
  return grey;
}

std::optional<QImage> previewByImageLibrary(const QString& path) {
  const std::optional<QImage> image = readWithImageLibrary(path);
  if (!image) return std::nullopt;
  const QSize bounds(kLibraryWidth, kLibraryHeight);
  if (image->format() == QImage::Format_Grayscale16) {
    return throughJpeg(topEightBits(shrinkToFit(*image, bounds)));
  }
  const QImage rgb = flattenOnWhite(*image).convertToFormat(QImage::Format_RGB32);
  return throughJpeg(shrinkToFit(rgb, bounds));
}

void removeQuietly(const QString& file) {
  QFile::remove(file);
  QFile::remove(file + ".aux.xml");
}

std::optional<QImage> previewByGdal(const QString& path, PreviewTarget target,
                                    const QString& apppath) {
  GdalDataset raster;
  try {
    raster = openRasterForReducedReads(path);
  } catch (const GdalError& error) {
    throw PreviewError(error.what());
  }
  const QString tempFolder = QDir(apppath).absoluteFilePath("temp");
  if (!QDir().mkpath(tempFolder)) {
    throw PreviewError(QStringLiteral("Cannot make the folder \"%1\" for the preview.")
                           .arg(tempFolder)
                           .toStdString());
  }
  const QString file = QDir(tempFolder).absoluteFilePath(fileStem(path) + "_thumb.png");
  const QSize size = subsamplingTarget(rasterSize(raster.get()), kGdalLongerSide);
  const QStringList outsize = {"-outsize", QString::number(size.width()),
                               QString::number(size.height())};
  // Two bands are usually grey and alpha: band 1 stretched alone. The PNG driver writes the
  // Int16 request of the other layouts as 8-bit data.
  const QStringList first =
      GDALGetRasterCount(raster.get()) == 2
          ? QStringList{"-of", "PNG", "-ot", "Byte", "-b", "1", "-scale"} + outsize
          : QStringList{"-of", "PNG", "-ot", "Int16"} + outsize;
  const QList<QStringList> attempts = {
      first, QStringList{"-of", "JPEG"} + outsize + QStringList{"-scale", "-co", "QUALITY=90"},
      QStringList{}};
  const BlockCacheLimit cache(kReducedReadCacheBytes);
  for (int i = 0;; ++i) {
    try {
      gdalTranslate(raster.get(), file, attempts.at(i));
      break;
    } catch (const GdalError& error) {
      if (i + 1 == attempts.size()) {
        removeQuietly(file);
        throw PreviewError(error.what());
      }
    }
  }
  if (!QFile::exists(file)) {
    if (target == PreviewTarget::Base) throw NoBasePreviewError();
    return std::nullopt;
  }
  QImageReader reader(file);
  reader.setDecideFormatFromContent(true);  // the JPEG attempt writes under the ".png" name
  QImage image;
  const bool loaded = reader.read(&image);
  removeQuietly(file);
  if (!loaded) {
    throw PreviewError(QStringLiteral("The preview GDAL made of \"%1\" cannot be loaded: %2.")
                           .arg(path, reader.errorString())
                           .toStdString());
  }
  return image;
}

}  // namespace

NoBasePreviewError::NoBasePreviewError()
    : PreviewError("Failed to load image. Try to convert it in other formats.") {}

std::optional<Preview> ImglibOrGDAL(const QString& path, PreviewTarget target,
                                    const QString& apppath) {
  try {
    // Before any reader opens it: a named pipe would keep the reader waiting.
    common::requireRegularImageFile(path);
    // A picture too large to decode whole that GDAL cannot open either is the image
    // library's to refuse, with the size it declares.
    const bool onlyReducedRead = tooLargeToDecodeWhole(path) && tryOpenRaster(path);
    if (!onlyReducedRead) {
      if (std::optional<QImage> image = previewByImageLibrary(path)) {
        return Preview{*image, PreparationWay::ImageLibrary};
      }
    }
    if (std::optional<QImage> image = previewByGdal(path, target, apppath)) {
      return Preview{*image, PreparationWay::Gdal};
    }
  } catch (const common::ImageFileError& error) {
    throw PreviewError(error.what());
  }
  return std::nullopt;
}

}  // namespace kartilo::sift

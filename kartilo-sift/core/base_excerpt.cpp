/*
 * Cuts a rectangle out of a georeferenced raster through GDAL and stores it as a grey TIFF that
 * keeps its place on the map. northUpGrid turns the raster's geotransform into a grid, or refuses
 * it; that grid comes back to writeBaseExcerpt, whose world file is worked out from it. Pixels are
 * read and greyed in memory before the first file is written.
 */
#include "kartilo-sift/core/base_excerpt.h"

#include <gdal.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <array>
#include <vector>

#include "common/atomic_file.h"
#include "common/gdal_dataset.h"
#include "kartilo-sift/core/grey_image.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

// The grid's pixel size is scaled by area over size, so neither side of `size` may be zero. With
// pixels 0.5 wide, an area 200 wide from column 100 and a size 50 wide, a is 0.5 * 200 / 50 = 2,
// left is originX + 50, and the x written is originX + 51.
QByteArray worldFileText(const BaseGrid& grid, QRect area, QSize size) {
  const double a = grid.pixelWidth * area.width() / size.width();
  const double e = grid.pixelHeight * area.height() / size.height();
  const double left = grid.originX + grid.pixelWidth * area.left();
  const double top = grid.originY + grid.pixelHeight * area.top();
  // A world file places the upper-left pixel's centre.
  QByteArray text;
  for (const double term : {a, 0.0, 0.0, e, left + a / 2, top + e / 2}) {
    text += QByteArray::number(term, 'g', 17) + '\n';
  }
  return text;
}

QByteArray tiffBytes(const QImage& image, const QString& copy) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "tiff");
  if (!writer.write(image)) {
    throw common::FileWriteError("Cannot encode \"" + copy.toStdString() +
                                 "\" as TIFF: " + writer.errorString().toStdString());
  }
  return bytes;
}

}  // namespace

std::optional<BaseGrid> northUpGrid(const QString& base) {
  const common::GdalErrorCapture capture;
  const common::GdalDataset raster = common::openRaster(base);
  std::array<double, 6> transform{};
  if (GDALGetGeoTransform(raster.get(), transform.data()) != CE_None) return std::nullopt;
  // worldFileText writes zeros for the rotation terms, so it could not place a rotated grid; x
  // must also grow to the right and y fall downwards.
  if (transform[2] != 0 || transform[4] != 0 || transform[1] <= 0 || transform[5] >= 0) {
    return std::nullopt;
  }
  return BaseGrid{QSize(GDALGetRasterXSize(raster.get()), GDALGetRasterYSize(raster.get())),
                  transform[0], transform[3], transform[1], transform[5]};
}

void writeBaseExcerpt(const QString& base, const BaseGrid& grid, QRect area, QSize size,
                      const QString& copy, const QString& projection) {
  const common::GdalErrorCapture capture;
  const common::GdalDataset raster = common::openRaster(base);
  const int bandCount = GDALGetRasterCount(raster.get()) >= 3 ? 3 : 1;
  // Bands interleaved by pixel, as QImage's RGB888 and Grayscale8 lay them out, one line
  // padded to QImage's 4-byte alignment.
  QImage image(size, bandCount == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
  if (image.isNull()) capture.fail(QStringLiteral("Cannot hold an excerpt of \"%1\"").arg(base));
  std::array<int, 3> bands{1, 2, 3};
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.eResampleAlg = GRIORA_Average;
  capture.reset();
  // The spacings are bandCount bytes between pixels, a whole padded line between lines and one
  // byte between bands: five RGB pixels fill 15 bytes of a 16-byte line.
  if (GDALDatasetRasterIOEx(raster.get(), GF_Read, area.left(), area.top(), area.width(),
                            area.height(), image.bits(), size.width(), size.height(), GDT_Byte,
                            bandCount, bands.data(), bandCount, image.bytesPerLine(), 1,
                            &extra) != CE_None) {
    capture.fail(QStringLiteral("Cannot read pixels of \"%1\"").arg(base));
  }
  const QImage grey = toGrey8(image);
  common::writeFileAtomically(replaceLastFour(copy, QStringLiteral(".tfw")),
                              worldFileText(grid, area, size));
  if (!projection.isEmpty()) {
    QFile source(projection);
    if (source.open(QIODevice::ReadOnly)) {
      common::writeFileAtomically(replaceLastFour(copy, QStringLiteral(".prj")), source.readAll());
    }
  }
  // tiffBytes runs before the write starts, so an image that cannot be encoded leaves `copy`
  // untouched.
  common::writeFileAtomically(copy, tiffBytes(grey, copy));
}

}  // namespace kartilo::sift

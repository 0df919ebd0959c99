#pragma once

#include <gdal.h>

#include <QImage>
#include <QString>
#include <functional>

// Rasters and images for the preparation tests, made at test time in a temporary folder.
namespace kartilo::sift::testing {

// The value of `band` (1-based) at pixel x, y.
using BandValue = std::function<double(int band, int x, int y)>;

// Writes a raster with GDAL's driver `driver` ("GTiff", "HFA", ...) through a MEM dataset (so
// drivers without Create work too). Throws std::runtime_error on failure.
void writeRaster(const QString& path, const char* driver, int width, int height, int bands,
                 GDALDataType type, const BandValue& value);

// Gives the raster a north-up geotransform (no reference system).
void setGeoTransform(const QString& path, double originX, double originY, double pixelSize);

// A regional orthophoto of more pixels than the toolkit decodes whole: a sparse, tiled GeoTIFF
// of 36000 x 32000 RGB pixels that stores only its top-left 2048 x 2048, all grey 220, the rest
// reading 0. Throws std::runtime_error on failure.
void writeSparseRegionalBase(const QString& path);

// The picture as the image library reads it, format by content; a null image when it cannot.
QImage readByContent(const QString& path);

// Whether the file starts with a JPEG marker, whatever its name says.
bool holdsJpegData(const QString& path);

// BT.601 grey of a colour, as the working copies compute it.
int bt601(int r, int g, int b);

// A small real JPEG whose frame header then declares `width` x `height` (at most 65535 each):
// what a decoder would allocate before it finds the data missing.
QByteArray jpegDeclaring(int width, int height);

QString samplesDir();
QString featmatchTestdataDir();

}  // namespace kartilo::sift::testing

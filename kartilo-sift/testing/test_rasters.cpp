#include "kartilo-sift/testing/test_rasters.h"

#include <cpl_error.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <stdexcept>
#include <vector>

namespace kartilo::sift::testing {

void writeRaster(const QString& path, const char* driver, int width, int height, int bands,
                 GDALDataType type, const BandValue& value) {
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  GDALDatasetH memory =
      GDALCreate(GDALGetDriverByName("MEM"), "", width, height, bands, type, nullptr);
  if (memory == nullptr)
    throw std::runtime_error("MEM dataset: " + std::string(CPLGetLastErrorMsg()));
  std::vector<double> row(width);
  for (int band = 1; band <= bands; ++band) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) row[x] = value(band, x, y);
      if (GDALRasterIO(GDALGetRasterBand(memory, band), GF_Write, 0, y, width, 1, row.data(), width,
                       1, GDT_Float64, 0, 0) != CE_None) {
        GDALClose(memory);
        throw std::runtime_error("RasterIO: " + std::string(CPLGetLastErrorMsg()));
      }
    }
  }
  GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName(driver), QFile::encodeName(path), memory,
                                     FALSE, nullptr, nullptr, nullptr);
  GDALClose(memory);
  if (copy == nullptr) throw std::runtime_error("CreateCopy: " + std::string(CPLGetLastErrorMsg()));
  GDALClose(copy);
}

void setGeoTransform(const QString& path, double originX, double originY, double pixelSize) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  GDALDatasetH raster = GDALOpen(QFile::encodeName(path), GA_Update);
  if (raster == nullptr) throw std::runtime_error("Open: " + std::string(CPLGetLastErrorMsg()));
  double transform[] = {originX, pixelSize, 0, originY, 0, -pixelSize};
  const CPLErr result = GDALSetGeoTransform(raster, transform);
  GDALClose(raster);
  if (result != CE_None) throw std::runtime_error("SetGeoTransform failed");
}

void writeSparseRegionalBase(const QString& path) {
  GDALAllRegister();
  const char* options[] = {"TILED=YES", "SPARSE_OK=TRUE", nullptr};
  const GDALDatasetH large = GDALCreate(GDALGetDriverByName("GTiff"), QFile::encodeName(path),
                                        36000, 32000, 3, GDT_Byte, const_cast<char**>(options));
  if (large == nullptr) throw std::runtime_error("GTiff: " + std::string(CPLGetLastErrorMsg()));
  std::vector<unsigned char> bright(2048 * 2048, 220);
  CPLErr result = CE_None;
  for (int band = 1; band <= 3 && result == CE_None; ++band) {
    result = GDALRasterIO(GDALGetRasterBand(large, band), GF_Write, 0, 0, 2048, 2048,
                          bright.data(), 2048, 2048, GDT_Byte, 0, 0);
  }
  GDALClose(large);
  if (result != CE_None) throw std::runtime_error("writing the stored tile failed");
}

QImage readByContent(const QString& path) {
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  return reader.read();
}

bool holdsJpegData(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.read(3) == QByteArray("\xFF\xD8\xFF", 3);
}

int bt601(int r, int g, int b) { return (299 * r + 587 * g + 114 * b) / 1000; }

QString samplesDir() { return QStringLiteral(KARTILO_SAMPLES_DIR); }
QString featmatchTestdataDir() { return QStringLiteral(KARTILO_FEATMATCH_TESTDATA_DIR); }

QByteArray jpegDeclaring(int width, int height) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImage small(16, 16, QImage::Format_RGB32);
  small.fill(Qt::gray);
  small.save(&buffer, "jpeg");
  // Start of frame: marker, length (2), precision (1), height (2), width (2).
  const int frame = bytes.indexOf("\xFF\xC0");
  if (frame < 0) throw std::runtime_error("the JPEG writer wrote no baseline frame");
  bytes[frame + 5] = char(height >> 8);
  bytes[frame + 6] = char(height & 0xFF);
  bytes[frame + 7] = char(width >> 8);
  bytes[frame + 8] = char(width & 0xFF);
  return bytes;
}

}  // namespace kartilo::sift::testing

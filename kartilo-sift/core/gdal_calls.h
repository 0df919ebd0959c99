#pragma once

#include <gdal.h>

#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace kartilo::sift {

// A GDAL call that failed; what() says what was attempted on which file and GDAL's reason.
class GdalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GdalDatasetCloser {
  void operator()(GDALDatasetH dataset) const {
    if (dataset != nullptr) GDALClose(dataset);
  }
};
using GdalDataset = std::unique_ptr<std::remove_pointer_t<GDALDatasetH>, GdalDatasetCloser>;

// GDAL 3.6 reports failures through return values and its error state only: these wrappers
// check both, keep GDAL's messages off the console (quiet handler for the call) and throw
// GdalError. They register GDAL's drivers on first use.

// Opens a raster read-only; throws GdalError when GDAL cannot, common::ImageFileError for what
// is no regular file or declares more pixels than the toolkit decodes (nothing is decoded).
GdalDataset openRaster(const QString& path);
// The same, nullptr instead of an exception.
GdalDataset tryOpenRaster(const QString& path);

QSize rasterSize(GDALDatasetH dataset);

// gdal_translate / gdalwarp of `source` into `destination` with command-line style options;
// the output is closed (so complete on disk) when they return.
void gdalTranslate(GDALDatasetH source, const QString& destination, const QStringList& options);
void gdalWarp(GDALDatasetH source, const QString& destination, const QStringList& options);

struct BandStatistics {
  double minimum = 0;
  double maximum = 0;
  double mean = 0;
  double standardDeviation = 0;
};
// Per band, in band order: the stored statistics, or approximate ones computed now.
std::vector<BandStatistics> bandStatistics(GDALDatasetH dataset);

// The raster's own reference system as ESRI WKT; empty when it has none or GDAL cannot
// convert it.
QString esriWktOfRaster(GDALDatasetH dataset);

// Whether GDAL's reference-system library knows `definition` ("EPSG:31985").
bool isKnownReferenceSystem(const QString& definition);

}  // namespace kartilo::sift

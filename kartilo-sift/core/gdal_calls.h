#pragma once

#include <gdal.h>

#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

#include "common/gdal_dataset.h"

namespace kartilo::sift {

// The toolkit's one GDAL support layer: the owning handle, the error capture and opening.
using common::GdalDataset;
using common::GdalError;
using common::tryOpenRaster;

// GDAL's block cache is one per process, by default 5 % of the machine's memory: narrowed to
// `bytes` for the life of the limit (never widened) and given back after.
class BlockCacheLimit {
 public:
  explicit BlockCacheLimit(qint64 bytes) : previous_(GDALGetCacheMax64()) {
    if (previous_ > bytes) GDALSetCacheMax64(bytes);
  }
  ~BlockCacheLimit() { GDALSetCacheMax64(previous_); }
  BlockCacheLimit(const BlockCacheLimit&) = delete;
  BlockCacheLimit& operator=(const BlockCacheLimit&) = delete;

 private:
  GIntBig previous_;
};

// The block cache while a base is read by reduced reads: a mosaic without overviews is read
// block after block across its whole extent, and the cache would otherwise keep the blocks up to
// its default size, which alone may pass the memory a run is given.
inline constexpr qint64 kReducedReadCacheBytes = qint64(128) << 20;

// The wrappers below check return values and GDAL's error state, keep GDAL's messages off the
// console and throw GdalError with GDAL's reason.

// Opens a raster read-only; throws GdalError when GDAL cannot, common::ImageFileError for what
// is no regular file or declares more pixels than the toolkit decodes (nothing is decoded).
GdalDataset openRaster(const QString& path);

// Opens a raster that is read only by windows or by reduced reads (a read into a buffer smaller
// than its window, which GDAL serves from overviews or by subsampling as it reads), whatever
// its size: nothing of it is decoded whole, so the decoded-pixel limit, a guard against
// decompression bombs, does not apply. Throws as openRaster does otherwise.
GdalDataset openRasterForReducedReads(const QString& path);

QSize rasterSize(GDALDatasetH dataset);

// gdal_translate / gdalwarp of `source` into `destination` with command-line style options;
// the output is closed (so complete on disk) when they return.
void gdalTranslate(GDALDatasetH source, const QString& destination, const QStringList& options);
void gdalWarp(GDALDatasetH source, const QString& destination, const QStringList& options);

// A virtual raster of `source` shrunk to `size`, georeferenced as `source`, whose every read is a
// reduced read of `source` (from its overviews, or subsampled nearest-neighbour as GDAL reads):
// nothing is read until it is, and then only what the shrunk pixels need. `source` must stay
// open while the view is used.
GdalDataset reducedView(GDALDatasetH source, QSize size);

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

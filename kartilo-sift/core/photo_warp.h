#pragma once

#include <gdal.h>
#include <gdal_alg.h>

#include <QSize>
#include <QString>
#include <array>
#include <vector>

#include "common/gdal_dataset.h"
#include "common/reference_system.h"

namespace kartilo::sift {

// The photo as GDAL should warp it: a palette is expanded, and samples of fewer than eight
// bits are stretched to 0..255 (a 1-bit scan to black and white, not to 0 and 1), on the fly
// (a virtual dataset, so nothing is decoded ahead), which reads from the photo's handle as long
// as both are open. Throws common::GdalError when GDAL cannot open or expand it.
class PhotoSource {
 public:
  explicit PhotoSource(const QString& path);
  GDALDatasetH get() const { return expanded_ ? expanded_.get() : stored_.get(); }

 private:
  void expand(const QStringList& how, const QString& failure);

  common::GdalDataset stored_;
  common::GdalDataset expanded_;  // closed first
};

struct PhotoBands {
  std::vector<int> colour;
  int alpha = 0;
  GDALDataType type = GDT_Byte;
};

// The photo's colour (or grey) bands and its alpha band; throws GeoreferencingError for a photo
// without colour or grey band.
PhotoBands photoBands(GDALDatasetH photo);

// A file being written under a temporary name beside its target; removed with the side files
// GDAL may leave unless committed.
class PartialFile {
 public:
  explicit PartialFile(const QString& target);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const QString& path() const { return path_; }
  QByteArray encoded() const;
  void commitTo(const QString& target);

 private:
  QString path_;
  bool committed_ = false;
};

// An output raster on the map: its size and GDAL's geotransform (x0, dx, 0, y0, 0, -dy).
struct MapGrid {
  QSize size;
  std::array<double, 6> geoTransform{};
};

struct PhotoWarpBudget {
  double warpMemoryBytes = 0;  // what GDAL's warper may hold at once
  qint64 blockCacheBytes = 0;  // GDAL's block cache while writing
};

// The user's photo's pixel -> map position, and back, for every output of the photo on the map
// (_geo.tif by a homography or a spline, the orthophoto by a camera). Pixel positions count from
// the top-left corner (GDAL's warper does the same).
class PhotoMapping {
 public:
  virtual ~PhotoMapping() = default;
  virtual bool photoToMap(double& x, double& y) const = 0;
  virtual bool mapToPhoto(double& x, double& y) const = 0;
  // The ground length of the shortest step one photo pixel makes at x, y.
  virtual double finestStep(double x, double y) const = 0;
  // How finely the photo is sampled to bound its footprint and find its finest pixel: the
  // number of steps along each side.
  virtual int samplingSteps() const = 0;
  // Whether the photo's straight edges stay straight on the map, so that its corners alone
  // bound the footprint.
  virtual bool keepsLinesStraight() const = 0;
  // What a photo that cannot be put on the map is told: the model placing it, as "The camera".
  virtual QString modelName() const = 0;
  // GDAL's warper may interpolate the mapping along each row of a chunk within this many photo
  // pixels of the exact one, as gdalwarp does by default; 0 maps every output pixel exactly.
  virtual double approximationPixels() const = 0;
};

// A north-up grid over the photo's outline on the map, with cells as fine as the photo's finest
// ground pixel, unless that would hold more than `maxPixelsPerPhotoPixel` times the photo's
// pixels.
struct PhotoGrid {
  MapGrid grid;
  double photoPixelSize = 0;  // the ground size of the photo's finest pixel
  bool coarsenedByPixelLimit = false;
};

// Throws GeoreferencingError where the mapping sends part of the photo beyond the horizon or
// flattens it.
PhotoGrid photoGrid(const PhotoMapping& mapping, QSize photo, double maxPixelsPerPhotoPixel);

// Writes `photo` warped onto `grid` into `target`: a tiled, DEFLATE-compressed GeoTIFF in
// `system` (its definition and EPSG code; none for none), colour bands and an alpha band that is
// 0 where the photo does not show, and internal overviews. `transformer` is a GDAL transformer
// between output pixels and photo pixels (GDAL's warper asks output -> photo). GDAL's warper
// works in chunks within the budget, so memory stays bounded whatever the photo's size. The file
// is written under a temporary name and renamed into place when complete; an older file stays
// until then. Throws common::GdalError when GDAL fails (with the system's reason when the
// folder is full), common::FileWriteError when the file cannot be committed.
void writeWarpedPhoto(const PhotoSource& photo, const MapGrid& grid,
                      const common::ReferenceSystem& system, GDALTransformerFunc transformer,
                      void* transformerArgument, const QString& target,
                      const PhotoWarpBudget& budget);

// The same through `mapping`: GDAL's transformer from output cells to photo pixels over it,
// approximated along rows as the mapping allows.
void writeWarpedPhoto(const PhotoSource& photo, const PhotoMapping& mapping, const MapGrid& grid,
                      const common::ReferenceSystem& system, const QString& target,
                      const PhotoWarpBudget& budget);

// A photo written onto the map: the output raster and the photo's finest ground pixel.
struct PhotoOnMap {
  QSize size;
  std::array<double, 6> geoTransform{};  // GDAL's order: x0, dx, 0, y0, 0, -dy
  // The ground size of the photo's finest pixel, in map units; the output pixel is this size
  // unless the pixel limit made it coarser.
  double photoPixelSize = 0.0;
  bool coarsenedByPixelLimit = false;
};

// Writes `photo` (`stored` pixels as on disk) through `mapping` onto its photoGrid(), as
// writeWarpedPhoto does, and says what was written. Throws as photoGrid() and writeWarpedPhoto().
PhotoOnMap writePhotoOnMap(const PhotoSource& photo, QSize stored, const PhotoMapping& mapping,
                           double maxPixelsPerPhotoPixel, const common::ReferenceSystem& system,
                           const QString& target, const PhotoWarpBudget& budget);

}  // namespace kartilo::sift

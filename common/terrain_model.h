#pragma once

#include <gdal.h>

#include <QRectF>
#include <QString>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/coordinate_transform.h"
#include "common/reference_system.h"

namespace kartilo::common {

// A terrain model that cannot be used: not a raster, no georeferencing, no known system, or
// heights in a unit that is not a length.
class TerrainModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a terrain model comes from: a raster GDAL reads, and its EPSG code when neither the
// raster nor a ".prj" beside it names its system.
struct TerrainModelSource {
  QString path;
  std::optional<int> epsg;
};

// Whether `value` read from `band` is its no-data marker (-9999, -32768, the lowest float...),
// compared in the band's own type so that a Float32 marker still matches after a widening read.
// A NaN marker matches NaN.
bool isNoDataValue(GDALRasterBandH band, double value);

// Ground heights in metres (band 1 with its scale and offset, feet turned into metres) at
// positions in a map system, bilinear between the model's cell centres. The model may be in any
// system GDAL and PROJ know (a geographic model under a projected map, a compound system without
// EPSG code whose horizontal part places its cells); only the cells under the area of interest
// are read, at most `maxCells` of them (a coarser read beyond that), so a national model costs
// no more than the part a run needs. Copies share the cells and the transformation between the
// systems, so one thread at a time reads a model and its copies.
class TerrainModel {
 public:
  // Throws TerrainModelError naming the file for a file GDAL cannot open as a raster, one
  // without geotransform, one whose system is unknown (and no code given), or a map system that
  // is none; CoordinateError when no transformation joins the two systems.
  TerrainModel(const TerrainModelSource& source, const ReferenceSystem& mapSystem,
               const QRectF& areaOfInterest, qint64 maxCells = 32LL * 1024 * 1024);

  // The height under a map position; none outside the model's cells read, and where the cells
  // around it hold no data (a hole grows by less than one cell: the valid neighbours carry it).
  std::optional<double> heightAt(double x, double y) const;

  // Whether any cell with a height was read: false for a model that misses the area.
  bool coversArea() const { return validCells_ > 0; }
  // The model's horizontal system, as heights are looked up in it.
  const ReferenceSystem& system() const { return system_; }
  const QString& path() const { return path_; }
  // The ground size of the cells read, in the model's own units (degrees for a geographic one).
  double cellSize() const { return std::abs(geoTransform_[1]); }

 private:
  QString path_;
  ReferenceSystem system_;
  // Null when the map system and the model's are the same.
  std::shared_ptr<const CoordinateTransform> toModel_;
  // The cells read: their own geotransform and its inverse, and heights, NaN for no data.
  double geoTransform_[6] = {0, 1, 0, 0, 0, -1};
  double inverse_[6] = {0, 1, 0, 0, 0, -1};
  int width_ = 0;
  int height_ = 0;
  std::shared_ptr<const std::vector<float>> heights_;
  qint64 validCells_ = 0;
};

}  // namespace kartilo::common

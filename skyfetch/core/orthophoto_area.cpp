/*
 * Finds the box in WGS84 degrees that a georeferenced raster covers, and the EPSG code of its
 * system. Both public functions open the raster and leave the choice of system to the same helper,
 * so they agree on the code. The area reader then takes two opposite corners from the
 * geotransform, converts them where needed and derives centre, zoom and readout from the result.
 * Errors from opening, the projection file and the conversion are rethrown as OrthophotoError,
 * with their message kept.
 */
#include "skyfetch/core/orthophoto_area.h"

#include <gdal.h>

#include <tuple>

#include "common/coordinate_transform.h"
#include "common/crs_detection.h"
#include "common/gdal_dataset.h"
#include "skyfetch/core/zoom_table.h"

namespace kartilo::skyfetch {
namespace {

common::GdalDataset openOrthophoto(const QString& path) {
  try {
    return common::openGeoreferencedRaster(path);
  } catch (const common::GdalError& error) {
    throw OrthophotoError(error.what());
  }
}

// The projection file beside the raster speaks first (it is what the user put there), then
// the raster's own georeferencing; a system without EPSG code still converts.
common::ReferenceSystem orthophotoSystem(const QString& path, GDALDatasetH dataset) {
  common::ReferenceSystem fromPrj;
  try {
    fromPrj = common::projectionFileSystem(path);
  } catch (const common::ProjectionFileError& error) {
    throw OrthophotoError(error.what());
  }
  if (fromPrj.hasEpsg()) return fromPrj;
  const common::ReferenceSystem own = common::rasterReferenceSystem(dataset);
  // Reached when the projection file gives no code. A raster with a code then wins, as with a
  // local system in the file and 31985 in the raster; if neither has one, the file's system is
  // used unless it is none.
  if (own.hasEpsg() || fromPrj.isNone()) return own;
  return fromPrj;
}

}  // namespace

int orthophotoEpsg(const QString& path) {
  const common::GdalDataset dataset = openOrthophoto(path);
  return orthophotoSystem(path, dataset.get()).epsg();
}

OrthophotoArea readOrthophotoArea(const QString& path) {
  const common::GdalDataset dataset = openOrthophoto(path);
  double g[6];
  if (GDALGetGeoTransform(dataset.get(), g) != CE_None) {
    throw OrthophotoError(QString("%1 has no geotransform").arg(path).toStdString());
  }
  const double width = GDALGetRasterXSize(dataset.get());
  const double height = GDALGetRasterYSize(dataset.get());
  double west = g[0];
  double north = g[3];
  // This is the lower-right corner, rotation terms included. In a north-up raster g[2] and g[4]
  // are 0 and g[5] is negative, so south ends up below north.
  double east = g[0] + width * g[1] + height * g[2];
  double south = g[3] + width * g[4] + height * g[5];

  const common::ReferenceSystem system = orthophotoSystem(path, dataset.get());
  if (system.isNone()) {
    throw OrthophotoError(QString("%1 names no reference system").arg(path).toStdString());
  }
  OrthophotoArea result;
  // For 4326 the corners are taken as they are, and both the code and the system name stay empty.
  if (system.epsg() != 4326) {
    // A system without code leaves the field empty: the grab then asks for one.
    if (system.hasEpsg()) {
      result.epsg = QString::number(system.epsg());
    } else {
      result.codelessSystem = system.name();
      // The placeholder keeps the name from being empty, which would look the same as a raster in
      // 4326.
      if (result.codelessSystem.isEmpty()) result.codelessSystem = "unnamed";
    }
    try {
      const common::CoordinateTransform& toWgs84 =
          common::sharedTransform(system, common::sharedEpsgSystem(4326));
      // Easting first in, longitude first out, whatever the systems' own axis order.
      std::tie(west, south) = toWgs84.apply(west, south);
      // West and south come from the lower-left corner, east and north from the upper-right; the
      // other two corners are not converted.
      std::tie(east, north) = toWgs84.apply(east, north);
    } catch (const common::CoordinateError& error) {
      throw OrthophotoError(QString("Cannot transform the corners of %1: %2")
                                .arg(path, QString::fromUtf8(error.what()))
                                .toStdString());
    }
  }
  result.north = north;
  result.south = south;
  result.east = east;
  result.west = west;
  result.area.centreLat = (north + south) / 2.0;
  result.area.centreLon = (west + east) / 2.0;
  result.area.zoom = previewZoom(north, south);
  // The readout is built from the zoom and the centre, so both must be set before it.
  result.area.readout =
      importedReadout(decimalText(north), decimalText(south), decimalText(east), decimalText(west),
                      result.area.zoom, result.area.centreLat, result.area.centreLon);
  return result;
}

}  // namespace kartilo::skyfetch

#pragma once

#include <QString>
#include <stdexcept>

#include "skyfetch/core/area_imports.h"

namespace kartilo::skyfetch {

// What the window shows when an orthophoto cannot be used.
inline constexpr char kOrthophotoRefusal[] =
    "The orthophoto you selected doesn't seem to be in proper format<br>or projection is "
    "missing.";

// An orthophoto that cannot give an area: not readable, no geotransform, no EPSG code, or its
// corners cannot be transformed. The message says which.
class OrthophotoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The area an orthophoto covers, in WGS84 degrees.
struct OrthophotoArea {
  double north = 0;
  double south = 0;
  double east = 0;
  double west = 0;
  // The raster's EPSG code for the output field; empty when it is 4326 already, so a grab asks
  // for one.
  QString epsg;
  // The name of the raster's system when it has no EPSG code (the field then stays empty, and
  // the user is told which system wants one); empty otherwise.
  QString codelessSystem;
  ImportedArea area;
};

// The raster's EPSG code: from the ".prj" beside it (Web Mercator names first, then its own
// authority or GDAL's matcher), else the raster's own. 0 when none.
int orthophotoEpsg(const QString& path);

// The raster's extent from its size and geotransform (or its world file), turned into WGS84
// when its system is not EPSG:4326; a system without EPSG code converts from its definition.
// Throws OrthophotoError.
OrthophotoArea readOrthophotoArea(const QString& path);

}  // namespace kartilo::skyfetch

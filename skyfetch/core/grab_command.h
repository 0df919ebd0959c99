#pragma once

#include <QString>

namespace kartilo::skyfetch {

// A grab asked for on the command line: the area's edges in WGS84 degrees, the source, the
// output system and size, the output GeoTIFF.
struct GrabCommand {
  double north = 0;
  double south = 0;
  double east = 0;
  double west = 0;
  QString source;
  QString epsg;  // as typed: leading zeros name the reprojected copy
  int percent = 100;
  QString output;
  // Where the service descriptions are; empty: the folder "GDAL" of the program's folder.
  QString gdalFolder;
  // --progress: the progress as lines "Progress: N%" instead of the ticks, for a calling program.
  bool progressLines = false;
};

}  // namespace kartilo::skyfetch

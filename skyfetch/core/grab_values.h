#pragma once

#include <QString>

#include "skyfetch/core/area_control_file.h"
#include "skyfetch/core/grab_area.h"
#include "skyfetch/core/grab_request.h"
#include "skyfetch/core/view_geometry.h"

namespace kartilo::skyfetch {

// The values of one grab as the window holds them when Run is pressed (the command line fills
// the same with the window's default view): what the grab is made of and what is remembered of
// it.
struct GrabValues {
  QString epsg;        // as typed
  QString outputPath;  // ends in ".tif"
  GrabArea area;
  QString datasource;
  ViewRect view;  // the map view's rectangle
  int ver = 0;
  int hor = 0;
  int resolution = 1;  // the percentage
};

// The area-control file's content for a grab.
AreaControl areaControlFor(const GrabValues& values);

// The grab of these values from the service descriptions in `gdalFolder`, with its
// area-control file.
GrabRequest grabRequestFor(const GrabValues& values, const QString& gdalFolder);

}  // namespace kartilo::skyfetch

/*
 * Turns the values of one grab into the request that runGrab takes and the area-control record
 * saved beside its output.
 */
#include "skyfetch/core/grab_values.h"

namespace kartilo::skyfetch {

AreaControl areaControlFor(const GrabValues& values) {
  AreaControl control;
  // The latitude goes into cX and the longitude into cY; swapping them would move the centre.
  control.cX = degreesText(values.area.centreLat);
  control.cY = degreesText(values.area.centreLon);
  control.epsg = values.epsg;
  control.geometry = values.view;
  control.hor = values.hor;
  control.res = values.resolution;
  control.ver = values.ver;
  control.wms = values.datasource;
  control.zoom = values.area.zoom;
  return control;
}

GrabRequest grabRequestFor(const GrabValues& values, const QString& gdalFolder) {
  GrabRequest request;
  request.epsg = values.epsg;
  request.outputPath = values.outputPath;
  request.area = values.area;
  request.source = values.datasource;
  request.gdalFolder = gdalFolder;
  request.percentage = values.resolution;
  // Always set here, so these grabs also write the .SFA file.
  request.areaControl = areaControlFor(values);
  return request;
}

}  // namespace kartilo::skyfetch

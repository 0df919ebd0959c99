#pragma once

#include <QString>

#include "common/toolkit_config.h"
#include "skyfetch/core/grab_request.h"
#include "skyfetch/core/grab_sources.h"

namespace kartilo::skyfetch {

// What a reprojection needs, had from the catalogue before anything is downloaded: a code it
// cannot serve, or one that names no horizontal system (a vertical datum), is refused up front
// instead of after the whole download.
struct TargetSystem {
  SourceSystem source = SourceSystem::kGeographicWgs84;  // what the imagery comes in
  bool reproject = false;
  QString projText;  // the warp's target
  QString wkt;       // "<name>_<EPSG>.prj"
};

// Throws GrabRefused naming the code and the reason.
TargetSystem targetSystemFor(const GrabRequest& request, const common::ToolkitConfig& config);

// The ESRI WKT and PROJ text of imagery in `system`.
QString esriWktOf(SourceSystem system);
QString projTextOf(SourceSystem system);

// The ESRI WKT and PROJ text of `source`'s imagery, as sourceSystem() decides it from the
// descriptions in `gdalFolder`.
QString sourceEsriWkt(const QString& gdalFolder, const QString& source);
QString sourceProjText(const QString& gdalFolder, const QString& source);
// False when the source already delivers EPSG code `epsg` (typed text, leading zeros allowed).
bool needsReprojection(const QString& gdalFolder, const QString& source, const QString& epsg);

}  // namespace kartilo::skyfetch

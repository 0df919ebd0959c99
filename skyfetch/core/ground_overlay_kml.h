#pragma once

#include <QString>

#include "skyfetch/core/grab_request.h"
#include "skyfetch/core/grab_sources.h"
#include "skyfetch/core/staged_grab_files.h"

namespace kartilo::skyfetch {

// The KML ground overlay of the grab: the downloaded GeoTIFF (its file name escaped as XML
// text) in the area's box.
QString groundOverlayKml(const GrabRequest& request);
// Stages "<name>.kml" with the box of the GeoTIFF's own edges, `tiffPath` holding imagery in
// `system`: the raster covers whole pixels, so its edges lie up to a pixel outside the area
// asked for, and the overlay must sit where the pixels do. Throws common::GdalError or
// common::CoordinateError when the GeoTIFF or its edges cannot be read.
void MakeKML(const GrabRequest& request, const QString& tiffPath, SourceSystem system,
             StagedGrabFiles& staged);

}  // namespace kartilo::skyfetch

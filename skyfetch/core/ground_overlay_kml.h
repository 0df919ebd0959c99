#pragma once

#include <QString>

#include "skyfetch/core/grab_request.h"
#include "skyfetch/core/staged_grab_files.h"

namespace kartilo::skyfetch {

// The KML ground overlay of the grab: the downloaded GeoTIFF (its file name escaped as XML
// text) in the area's box.
QString groundOverlayKml(const GrabRequest& request);
// Stages "<name>.kml".
void MakeKML(const GrabRequest& request, StagedGrabFiles& staged);

}  // namespace kartilo::skyfetch

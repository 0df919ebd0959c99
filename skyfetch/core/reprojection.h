#pragma once

#include <QString>

#include "skyfetch/core/grab_callbacks.h"
#include "skyfetch/core/grab_request.h"
#include "skyfetch/core/staged_grab_files.h"
#include "skyfetch/core/target_system.h"

namespace kartilo::skyfetch {

// Labels the downloaded GeoTIFF (at `tiffPath`, staged) with a .prj and, when the codes differ,
// warps a staged copy into "<name>_<EPSG>" with the target's system, its progress ticks in the
// log. Throws on failure.
void Convert(const GrabRequest& request, const QString& tiffPath, const TargetSystem& target,
             StagedGrabFiles& staged, const GrabCallbacks& callbacks);

}  // namespace kartilo::skyfetch

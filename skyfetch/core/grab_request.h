#pragma once

#include <QString>
#include <optional>

#include "skyfetch/core/area_control_file.h"
#include "skyfetch/core/grab_area.h"
#include "skyfetch/core/grab_checks.h"

namespace kartilo::skyfetch {

// The values of one grab, frozen when it starts.
struct GrabRequest {
  QString epsg;        // as typed: leading zeros name the reprojected copy
  QString outputPath;  // "<name>.tif"
  GrabArea area;
  QString source;      // a name from listSources()
  QString gdalFolder;  // where the service descriptions live
  int percentage = 100;
  GrabLimits limits;  // runGrab sets them from the toolkit configuration
  // Written as "<name>.SFA" with the other files of a complete grab; none when empty.
  std::optional<AreaControl> areaControl;
};

// A file of the grab beside its GeoTIFF: "<name>" + `suffix`, where "<name>.tif" is the output.
inline QString grabFilePath(const GrabRequest& request, const QString& suffix) {
  return request.outputPath.left(request.outputPath.size() - 4) + suffix;
}

}  // namespace kartilo::skyfetch

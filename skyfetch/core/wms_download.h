#pragma once

#include <QSize>
#include <QString>
#include <functional>
#include <optional>

#include "skyfetch/core/area_control_file.h"
#include "skyfetch/core/grab_checks.h"
#include "skyfetch/core/run_validation.h"

namespace kartilo::skyfetch {

// The values of one grab, frozen when Run was pressed.
struct GrabRequest {
  QString epsg;        // as typed
  QString outputPath;  // "<name>.tif"
  AreaValues area;     // TL, BR, Z, C, A
  QString source;      // a name from listSources()
  QString gdalFolder;  // where the service descriptions live
  int percentage = 100;
  GrabLimits limits;  // runGrab sets them from the toolkit configuration
  // Written as "<name>.SFA" with the other files of a complete grab; none when empty.
  std::optional<AreaControl> areaControl;
};

struct GrabHooks {
  std::function<void(const QString&)> log;  // appends a line to the processing log
  // Inserts text at the end of the log without a line break (progress ticks).
  std::function<void(const QString&)> insert;
  // Lets the window handle its pending events while GDAL works.
  std::function<void()> keepResponsive;
};

// The progress display GDAL calls during translate and warp: ticks every ten percent and
// keeps the window responsive. `userData` is a GrabHooks*. Never asks GDAL to stop.
int progressTicks(double fraction, const char* message, void* userData);

// The size in pixels the grab's GeoTIFF will have, worked out by GDAL from the source's
// description without fetching imagery. Throws GrabRefused when the description cannot be
// opened or the area cannot be cut from it.
QSize grabOutputSize(const GrabRequest& request);

// Cuts the area out of the source into `tiffPath` (GeoTIFF with world file beside it; the log
// names `request.outputPath`, where the caller puts it when the grab is complete), writing the
// header lines, the output size and the progress ticks to the log. Every request to the source
// waits at most `request.limits.timeoutSeconds`. Throws GrabRefused for an output above the
// size limit, std::runtime_error with GDAL's message on any other failure, and when the image
// holds no data at all (the source has no imagery for the area).
void Download(const GrabRequest& request, const QString& tiffPath, const GrabHooks& hooks);

}  // namespace kartilo::skyfetch

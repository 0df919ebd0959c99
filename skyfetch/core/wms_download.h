#pragma once

#include <QSize>
#include <QString>

#include "skyfetch/core/grab_callbacks.h"
#include "skyfetch/core/grab_request.h"

namespace kartilo::skyfetch {

// The progress display of one GDAL translate or warp: "0...10...20..." up to "100", each tick
// once however often GDAL reports the same share (it reports per chunk, and may start again).
struct ProgressTicks {
  const GrabCallbacks* callbacks = nullptr;
  int next = 0;  // the next tick to write, 0 to 100
};

// The callback GDAL calls with a ProgressTicks* as `userData`: writes the ticks the fraction has
// reached and hands the percentage to GrabCallbacks::percentDone. Asks GDAL to stop (returns FALSE)
// once the grab is asked to stop (GrabCallbacks::stop); the caller then throws
// common::StoppedByUserError.
int progressTicks(double fraction, const char* message, void* userData);

// A file of the grab that GDAL could not write, with the reason first: "No space left on device:
// cannot write ..." when the disk is full (GDAL's TIFF writer hides that reason), otherwise
// GDAL's message followed by the file.
[[noreturn]] void throwWriteFailure(const QString& path, const QString& gdalMessage);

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
void Download(const GrabRequest& request, const QString& tiffPath, const GrabCallbacks& callbacks);

}  // namespace kartilo::skyfetch

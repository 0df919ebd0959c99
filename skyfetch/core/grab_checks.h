#pragma once

#include <QString>
#include <QtGlobal>
#include <stdexcept>

#include "common/toolkit_config.h"

namespace kartilo::skyfetch {

// A grab refused before any imagery was fetched or any file written: the request cannot work
// as given (an output place that takes no file, a code the catalogue cannot serve, an output
// above the size limit). The command line answers it with status 2, other failures with 1.
class GrabRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How much one grab may ask of a source.
struct GrabLimits {
  qint64 maxPixels = 40000LL * 40000;
  QString maxPixelsText = "40000 x 40000";  // as the setting spells it, for messages
  int timeoutSeconds = 30;                  // for each request to the source
  int maxTileMegabytes = 64;                // the most one response of the source may carry
};

// The limits set in the toolkit configuration (grab_max_pixels: "W x H" or a pixel count;
// grab_timeout_seconds; grab_max_tile_megabytes, up to 4096). A value that is not a positive whole number is refused with a message
// naming the setting.
GrabLimits grabLimits(const common::ToolkitConfig& config);

// Refuses an output of `width` x `height` pixels above the limit, naming both sizes.
void checkOutputSize(qint64 width, qint64 height, const GrabLimits& limits);

// Refuses an output path whose folder is missing or takes no file (read-only, no permission),
// or that names a folder. Tries a real file there, since permission bits do not tell a
// read-only mount, nor what root may do.
void checkOutputLocation(const QString& outputPath);

}  // namespace kartilo::skyfetch

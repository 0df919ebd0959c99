#pragma once

#include <QString>
#include <functional>

#include "common/stop_request.h"

namespace kartilo::skyfetch {

// How a grab reports while it runs. Every member may be left empty: the window shows each in
// its log and boxes, the command line writes them to its streams.
struct GrabCallbacks {
  std::function<void(const QString&)> log;  // appends a line to the processing log
  // Inserts text at the end of the log without a line break: the progress ticks
  // ("0...10...") and the heading of the reprojection.
  std::function<void(const QString&)> insert;
  // The percentage done of the download, then of the reprojection; when set, it replaces the
  // ticks.
  std::function<void(int percent)> progress;
  // The percentage done of the download, then of the reprojection, besides the ticks or
  // `progress`: the window's progress bar.
  std::function<void(int percent)> percentDone;
  // A work-folder entry that could not be removed, as rich text; the grab goes on.
  std::function<void(const QString&)> reportError;
  // Shows the output folder of a complete grab.
  std::function<void(const QString&)> openFolder;
  // Why the grab failed, plain text (GDAL's message, a server's answer, paths).
  std::function<void(const QString&)> reportFailure;
  // Looked at whenever GDAL reports progress: a stop asked ends the download or the
  // reprojection there, and the grab keeps nothing (runGrab).
  const common::StopRequest* stop = nullptr;
};

}  // namespace kartilo::skyfetch

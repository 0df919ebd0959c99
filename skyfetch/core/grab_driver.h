#pragma once

#include <QString>

#include "common/toolkit_config.h"
#include "skyfetch/core/grab_callbacks.h"
#include "skyfetch/core/grab_request.h"

namespace kartilo::skyfetch {

enum class GrabOutcome {
  kCompleted,  // every file of the grab is in place
  kFailed,     // it began and failed; nothing of it was kept
  kRefused,    // refused before any imagery was fetched or any file written
  kStopped,    // stopped by the user (callbacks.stop); nothing of it was kept
};

// The whole grab, top to bottom: checks, download, labelling and reprojection, KML and
// area-control file, all under temporary names that become the real ones only when every file
// is whole. `workFolder` is the grab's scratch folder, emptied after the download and at a
// failure. A failure goes to `callbacks.reportFailure` as plain text; the log then gets no
// success line, the grab's files are removed, and an earlier grab's files under the same
// names keep their bytes. A grab stopped through `callbacks.stop` ends the same way, with
// "Stopped by the user" in the log and no failure reported. The window and the command line
// both run a grab through this.
GrabOutcome runGrab(const GrabRequest& request, const QString& workFolder,
                    const GrabCallbacks& callbacks, const common::ToolkitConfig& config);

// Empties `workFolder` (reporting entries that resist) and marks the download done.
void proc_ended(const QString& workFolder, const GrabCallbacks& callbacks);

// The rich text of the error box shown when a grab fails; `error` is plain text (GDAL's
// message, a server's answer, paths) and shows literally.
QString grabErrorText(const QString& error);

}  // namespace kartilo::skyfetch

#pragma once

#include <QString>
#include <functional>

#include "common/toolkit_config.h"
#include "kartilo-sift/core/preparation_options.h"
#include "kartilo-sift/core/run_inputs.h"

namespace kartilo::sift {

// Everything a georeferencing run needs besides the window: its inputs (checked already) and
// the choices that shape its outputs.
struct RunSettings {
  RunInputs inputs;
  QString matcher = QStringLiteral("FLANNBASED");
  int rotation = 0;
  bool kml = true;
  bool saveOriginal = false;
  // Measure the full-size control points again on the original images (`checkbox_refine`);
  // implies saveOriginal.
  bool refine = false;
  // Where the previews' "temp" folder lives: the toolkit's per-user folder.
  QString apppath;
  // The matchers to start; empty: "featmatch" and "gluematch" of the installation folder.
  QString featmatchProgram;
  QString gluematchProgram;
  int waitMs = 30000;
  // Where the reference-system texts come from; nullptr means ToolkitConfig::current().
  const common::ToolkitConfig* toolkitConfig = nullptr;
};

// How the run reports while it works; each may be empty.
struct RunReporting {
  PreparationLog log;
  std::function<void(int percent)> progress;
  // Lets a window repaint where the run pauses between steps.
  std::function<void()> keepResponsive;
};

struct RunOutcome {
  int images = 0;
  int cornerFiles = 0;  // corners files in the output folder after the run
  // Every image matched and the folder holds no corners file of an earlier run.
  bool allMatched() const { return cornerFiles == images; }
};

// The work of a run once its inputs are accepted: the base working copy, then every dataset
// image in turn (working copy, matcher, match check, control points, footprint), the final
// count, the clean-up of the matcher's intermediate files. A run that would write over one of
// its own inputs, or whose images are not all regular files (common::ImageFileError), is
// refused before anything is written. Errors that stop the run (a working
// copy that cannot be made, a file that cannot be written) are thrown; an image without a match
// is only logged.
RunOutcome runGeoreferencing(const RunSettings& settings, const RunReporting& reporting);

}  // namespace kartilo::sift

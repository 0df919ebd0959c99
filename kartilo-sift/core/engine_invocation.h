#pragma once

#include <QString>

#include "kartilo-sift/core/engine_child_process.h"
#include "kartilo-sift/core/image_output_names.h"
#include "kartilo-sift/core/image_preparation.h"
#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

struct EngineOptions {
  // How the dataset working copy is made. Its `detector` also picks the matcher ("SuperGLUE"
  // starts gluematch; any other text goes to featmatch unchanged) and its `outputFolder` is
  // gluematch's input folder.
  PreparationOptions preparation;
  // `alg_matcher`: featmatch gets its number ("7" for anything not in its list).
  QString matcher;
  // The programs to start; empty means installedProgram("featmatch") and
  // installedProgram("gluematch").
  QString featmatchProgram;
  QString gluematchProgram;
  // How long the matcher may run before it is killed.
  int waitMs = 30000;
  // featmatch's base index for the base image it is given ("--base-index"); empty: none.
  QString baseIndex;
  // featmatch writes "<W>_HOM.jpg"; a step that only wants the corners goes without
  // ("--no-warped-copy").
  bool warpedCopy = true;
};

// What one dataset image came to; the log holds the rest.
struct MatchRun {
  // The dataset working copy and its scale factors, for the conversion of the match file.
  PreparedImage datasetCopy;
  ChildEnd childEnd = ChildEnd::Finished;
  // The matcher left its corners file, the sign of a completed match.
  bool matched = false;
  // The end of what the matcher printed, where it says why it found no match.
  QString printedEnd;
  // Every file the run writes for this image, the engine's among them.
  ImageOutputNames names;
};

// `name` followed by the running program's extension (EXTENSION, ".exe" on Windows), in the
// working directory, which is the installation folder.
QString installedProgram(const QString& name);

// Matches one dataset image against the base working copy `baseCopy`: makes the dataset
// working copy, runs featmatch (or gluematch for SuperGLUE) on the pair with its output
// streamed into `log`, logs angle_warning for the corners or matcherEndingLogEntry without
// them, and gives the warped image "<W>_HOM.jpg" the base working copy's world file (as
// "<W>_HOM.jpw") and projection file ("<W>_HOM.prj"); a ".wld" of the base is also copied to
// its ".tfw". Outputs of an earlier match of the same image are removed first, so that a
// corners file always comes from this run. Throws what prepare_images throws, and
// RunFileError for a broken corners file or a file that cannot be deleted or copied. When
// `stop` is asked while the matcher runs, the matcher is ended (runChildProcess) and this
// throws common::StoppedByUserError, leaving the image's files as they are.
MatchRun run_featmatch(const QString& baseCopy, const QString& datasetPath,
                       const EngineOptions& options, const PreparationLog& log = {},
                       const common::StopRequest* stop = nullptr);

}  // namespace kartilo::sift

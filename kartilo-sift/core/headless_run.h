#pragma once

#include <QString>
#include <ostream>

#include "kartilo-sift/core/command_line.h"

namespace kartilo::sift {

// What a run without a window needs besides its options.
struct HeadlessSetup {
  // The matchers to start (beside the program, for the program itself).
  QString featmatchProgram;
  QString gluematchProgram;
  // How long one matcher may run before it is stopped.
  int waitMs = 30000;
};

// The georeferencing run of the command line. Before any work it checks the options: detector
// and matcher names (any case; the matcher must suit the detector's descriptors, and without
// one the run takes the one that does), the subsampling (1 to 65500), --jobs (1 or more), that
// the base and every dataset image exist and that the output folder does or can be made in a
// folder that exists (it is made then). Then it recognises
// the base's reference system unless --epsg gave it, and runs as the window's Run button does,
// with --jobs images matched at once and the log on `out` in image order. Messages for the
// user go to `err`, each beginning with "kartilo-sift: ". With --photo-list the list's images
// follow those of --dataset, and --shard keeps only its part of them. With --merge-from it puts
// finished runs together (mergeRuns) instead of running. Returns the exit status: 0 when every
// dataset image matched on flat ground, 1 when one did not match or the run failed, 2 for
// options refused, 3 when every image matched but the ground under one is not flat
// (groundNotFlat: one homography places it off, and a terrain model would place it right), 130
// when SIGINT or SIGTERM stopped the run (every worker of --jobs stops; the images finished
// before keep their files, the one being worked on keeps nothing of this run).
int runHeadless(const CommandLineRun& run, const HeadlessSetup& setup, std::ostream& out,
                std::ostream& err);

}  // namespace kartilo::sift

#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "common/option_parser.h"
#include "kartilo-sift/core/run_options.h"
#include "kartilo-sift/core/run_shard.h"

namespace kartilo::sift {

// A georeferencing run asked for on the command line.
struct CommandLineRun {
  // Each --dataset is one path, commas and blanks included.
  RunOptions options;
  // --epsg given: it replaces the recognised code, as typing into the field does.
  bool epsgGiven = false;
  // --progress: the progress as lines "Progress: N%" among the log, for a calling program.
  bool progressLines = false;
  // --photo-list: a file naming further dataset images, one a line, read before the run.
  QString photoList;
  // --shard K/N: only the K-th of N parts of the dataset images.
  std::optional<Shard> shard;
  // --merge-from: finished runs to put together into the output folder instead of a run.
  QStringList mergeFrom;
  // --subsampling given: without it the working copies are no larger than the base, as in the
  // window.
  bool subsamplingGiven = false;
};

// What the arguments ask for: a run, the usage text, or an error to print with the usage.
struct CommandLineRequest {
  std::optional<CommandLineRun> run;
  bool help = false;
  bool version = false;
  QString error;
};

// The program's command line: its options and usage (common/option_parser.h).
const common::CommandLineSpec& commandLineSpec();

// Reads the arguments after the program name.
CommandLineRequest parseCommandLine(const QStringList& arguments);

// The usage text that --help prints.
QString commandLineUsage();

}  // namespace kartilo::sift

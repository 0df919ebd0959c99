#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "kartilo-sift/core/run_inputs.h"

namespace kartilo::sift {

// A georeferencing run asked for on the command line.
struct CommandLineRun {
  RunInputs inputs;
  // Empty: the matcher that suits the detector (defaultMatcherFor).
  QString matcher;
  int rotation = 0;
  bool kml = true;
  bool saveOriginal = false;
  // --epsg given: it replaces the recognised code, as typing into the field does.
  bool epsgGiven = false;
  // How many dataset images are matched at once; checked by the run (1 or more).
  int jobs = 1;
};

// What the arguments ask for: a run, the usage text, or an error to print with the usage.
struct CommandLineRequest {
  std::optional<CommandLineRun> run;
  bool help = false;
  QString error;
};

// Reads the arguments after the program name.
CommandLineRequest parseCommandLine(const QStringList& arguments);

// The usage text that --help prints.
QString commandLineUsage();

}  // namespace kartilo::sift

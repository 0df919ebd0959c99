#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "kartilo-sift/core/run_inputs.h"

namespace kartilo::sift {

// A georeferencing run asked for on the command line.
struct CommandLineRun {
  RunInputs inputs;
  QString matcher = QStringLiteral("FLANNBASED");
  int rotation = 0;
  bool kml = true;
  bool saveOriginal = false;
  bool refine = false;
  // --epsg given: it replaces the recognised code, as typing into the field does.
  bool epsgGiven = false;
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

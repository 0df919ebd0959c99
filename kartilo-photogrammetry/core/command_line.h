#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

#include "common/option_parser.h"
#include "kartilo-photogrammetry/core/elevation_service.h"

namespace kartilo::photogrammetry {

// A build asked for on the command line.
struct CommandLineBuild {
  QString folder;
  QString inEpsg;
  QString outEpsg;
  QString dtm;  // empty: the elevation service
  // --dtm-epsg: the DTM's system when it cannot be identified from the DTM or a ".prj" beside
  // it; empty: identify it.
  QString dtmEpsg;
  int minimumObservations = 2;
};

// What the arguments ask for: a build, the usage text, or an error to print with the usage.
struct CommandLineRequest {
  std::optional<CommandLineBuild> build;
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

// Runs the build of `request` without a window: what was done on `out`, every skipped line,
// altitude failure and error on `err`. Returns the exit status: 0 when the files were written
// (even with some altitude failures), 1 when nothing was written (no shared point, no altitude
// at all, a failure). Needs a QCoreApplication for the elevation service.
int runCommandLineBuild(const CommandLineBuild& build, const ElevationServiceOptions& service,
                        const QString& makerSite, QTextStream& out, QTextStream& err);

// The headless run as the program starts it: loads the toolkit configuration from the
// installation folder (status 1 when it is malformed), prepares GDAL with the data beside
// `programFolder`, then runs the build with the configured elevation service and maker's site.
// Returns the exit status as runCommandLineBuild does.
int runHeadlessBuild(const CommandLineBuild& build, const QString& programFolder, QTextStream& out,
                     QTextStream& err);

}  // namespace kartilo::photogrammetry

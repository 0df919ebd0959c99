#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

#include "common/toolkit_config.h"

namespace kartilo::skyfetch {

// A grab asked for on the command line: the area's bounds in WGS84 degrees, the source, the
// output system and size, the output GeoTIFF.
struct GrabCommand {
  QString north;
  QString south;
  QString east;
  QString west;
  QString source;
  QString epsg;
  int percent = 100;
  QString output;
  // Where the service descriptions are; empty: the folder "GDAL" beside the program.
  QString gdalFolder;
};

struct GrabCommandRequest {
  std::optional<GrabCommand> grab;
  bool help = false;
  QString error;
};

GrabCommandRequest parseGrabCommandLine(const QStringList& arguments);
QString grabCommandLineUsage();

// The five frozen-area lines the window would hold for these bounds (as its map readout would
// give them), or "ERROR!" when they do not make an area.
QString frozenAreaForBounds(const GrabCommand& command);

// Runs the grab as the window's Run button does, with its log on `out` and every error on
// `err`; writes the GeoTIFF, its world file, the area-control file, the projection file, a
// reprojected copy when the code asks for one, and the KML. `workFolder` is the grab's scratch
// folder. Returns 0 after a complete grab, 1 when it failed, 2 when the request was refused.
int runGrabCommand(const GrabCommand& command, const QString& workFolder, QTextStream& out,
                   QTextStream& err, const common::ToolkitConfig& config);

// The whole command line after the program's name: usage on --help, a refusal (status 2) that
// names the argument and its reason, or the grab in a scratch folder of its own. Never throws:
// every failure is a message on `err` and status 1. `programFolder` holds the folder "GDAL"
// when --gdal-folder is not given.
int runGrabCommandLine(const QStringList& arguments, const QString& programFolder, QTextStream& out,
                       QTextStream& err, const common::ToolkitConfig& config);

}  // namespace kartilo::skyfetch

#pragma once

#include <QString>
#include <QTextStream>

#include "common/toolkit_config.h"
#include "skyfetch/core/grab_command.h"

namespace kartilo::skyfetch {

// The grab of `command` without a window, as the Run button does it: the log on `out`, every
// error on `err`. Writes the GeoTIFF, its world file, the area-control file, the projection
// file, a reprojected copy when the code asks for one, and the KML, in a scratch folder of its
// own; the settings file stays untouched. `programFolder` holds the installation's folder
// "GDAL" (GDAL's data and, unless the command names another, the service descriptions).
// Returns 0 after a complete grab, 1 when it failed, 2 when it was refused before anything was
// fetched or written, 130 when SIGINT or SIGTERM stopped it (nothing of it is kept). Never
// throws.
int runHeadlessGrab(const GrabCommand& command, const QString& programFolder, QTextStream& out,
                    QTextStream& err, const common::ToolkitConfig& config);
// The same with the toolkit configuration of this machine; one that cannot be read is a
// message on `err` and status 1.
int runHeadlessGrab(const GrabCommand& command, const QString& programFolder, QTextStream& out,
                    QTextStream& err);

}  // namespace kartilo::skyfetch

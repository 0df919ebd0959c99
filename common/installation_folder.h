#pragma once

#include <QString>
#include <iostream>

namespace kartilo::common {

// The folder that holds the running program's file, links resolved: the installation folder,
// also when the program was started through a link such as /usr/bin/kartilo-sift. Needs no
// application object.
QString installationFolder();

// The windowed programs find their forms, help file, GDAL data and configuration by name in the
// working directory, so they make the installation folder their working directory before
// anything else, wherever they were started from. A failure is reported on `report` (main's
// standard error); the form loader then names what it cannot find.
void enterInstallationFolder(std::ostream& report = std::cerr);

}  // namespace kartilo::common

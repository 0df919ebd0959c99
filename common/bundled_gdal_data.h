#pragma once

#include <QString>

namespace kartilo::common {

// Points GDAL and PROJ at the data files an installation carries in its folder "GDAL" (GDAL's
// own files, PROJ's database in its subfolder "proj"), so the programs do not depend on the
// data of whatever GDAL the machine has. Call it before any GDAL or PROJ work. Each variable is
// set only when its data is there: a PROJ_LIB without proj.db would leave PROJ with no
// reference systems at all. Returns whether GDAL_DATA was set.
bool useBundledGdalData(const QString& installationFolder);

}  // namespace kartilo::common

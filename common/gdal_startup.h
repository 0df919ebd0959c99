#pragma once

#include <QString>

namespace kartilo::common {

// GDAL as every program needs it, called before any GDAL or PROJ work: the data files the
// installation carries in its folder "GDAL" (GDAL's own files, PROJ's database in its subfolder
// "proj"), so the programs do not depend on the data of whatever GDAL the machine has; GDAL's
// own printing silenced, since failures are checked at each call and reported there; every
// driver registered. Each data variable is set only when its data is there: a PROJ_LIB without
// proj.db would leave PROJ with no reference systems at all.
void prepareGdal(const QString& installationFolder);

}  // namespace kartilo::common

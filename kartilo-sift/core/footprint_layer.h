#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "common/reference_system.h"

namespace kartilo::sift {

// "footprints.gpkg" in `folder`.
QString footprintLayerPath(const QString& folder);

// The run report as a GeoPackage layer "footprints": one polygon per row whose four corner
// columns (top_left_x ... bottom_left_y, easting or longitude first) hold numbers, in `system`
// (the base working copy's world file's; none gives GeoPackage's undefined Cartesian system),
// with every column of the report as an attribute. A column takes the narrowest type all of its
// values read as (integer, real, else text); an empty cell is null. Columns that later versions
// add to the report thus reach the layer without a change here.
QByteArray footprintLayer(const QStringList& columns, const std::vector<QStringList>& rows,
                          const common::ReferenceSystem& system);

// Writes footprintLayer to `path` as a whole (common::FileWriteError when it cannot,
// common::GdalError when GDAL cannot make it).
void writeFootprintLayer(const QString& path, const QStringList& columns,
                         const std::vector<QStringList>& rows,
                         const common::ReferenceSystem& system);

}  // namespace kartilo::sift

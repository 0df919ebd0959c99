#pragma once

#include <QString>
#include <QStringList>

namespace kartilo::sift::testing {

// Every feature of the layer "footprints" of a GeoPackage as one line: each attribute
// ("name=value", null as "name=NULL") and the outline as WKT; GeoPackages whose features are
// the same give the same lines, whatever their timestamps. One line naming the failure when
// the file cannot be opened.
QStringList footprintFeatures(const QString& path);

}  // namespace kartilo::sift::testing

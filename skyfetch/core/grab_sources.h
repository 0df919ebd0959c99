#pragma once

#include <QString>
#include <QStringList>

namespace kartilo::skyfetch {

// The sources always taken to be in EPSG:3857, whether or not their description file exists.
inline const QStringList kWebMercatorSources = {"_GoogleMap", "_BingVirtualEarth",
                                                "_ESRI_WorldImagery"};

// The reference system of a source's imagery: what its ".prj" says and what a reprojected copy
// is warped from.
enum class SourceSystem { kWebMercator, kGeographicWgs84 };

// The names offered in `datasource`: the Web Mercator names always (the user may add their
// description files later), then every "_*.xml" of `gdalFolder` in listing order, leaving out
// names that contain one of the Web Mercator names so no source appears twice.
QStringList listSources(const QString& gdalFolder);

// The service description GDAL opens for `source`.
QString sourceDescriptionPath(const QString& gdalFolder, const QString& source);

// Whether `source` is fetched over the network: its description names an http(s) or ftp
// address, or is missing (the fixed names are network services). A description that reads
// files of this computer (file://, a local path) grabs without a connection.
bool sourceIsOnNetwork(const QString& gdalFolder, const QString& source);

// Web Mercator for the fixed names; for any other source, Web Mercator when its description
// in `gdalFolder` declares a system GDAL finds the same as EPSG:3857 (which includes
// EPSG:900913, EPSG:3785 and ESRI:102100), geographic WGS84 otherwise: another system, no
// declaration, a missing or unreadable description. Reads the description afresh each time, so
// an edited file counts at once; opening one fetches no tiles.
SourceSystem sourceSystem(const QString& gdalFolder, const QString& source);

}  // namespace kartilo::skyfetch

#include "skyfetch/core/grab_sources.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kartilo::skyfetch {

QStringList listSources(const QString& gdalFolder) {
  QStringList names = kWebMercatorSources;
  const QStringList files =
      QDir(gdalFolder).entryList({"_*.xml"}, QDir::Files | QDir::Hidden, QDir::Unsorted);
  for (const QString& file : files) {
    const QString name = file.left(file.size() - 4);
    const bool shadowsFixed =
        std::any_of(kWebMercatorSources.begin(), kWebMercatorSources.end(),
                    [&](const QString& fixed) { return name.contains(fixed); });
    if (!shadowsFixed) names << name;
  }
  return names;
}

QString sourceDescriptionPath(const QString& gdalFolder, const QString& source) {
  return QDir(gdalFolder).filePath(source + ".xml");
}

SourceSystem sourceSystem(const QString& gdalFolder, const QString& source) {
  if (kWebMercatorSources.contains(source)) return SourceSystem::kWebMercator;
  const QString description = sourceDescriptionPath(gdalFolder, source);
  if (!QFileInfo(description).isFile()) return SourceSystem::kGeographicWgs84;

  // An unreadable description only means "not Web Mercator" here; the grab reports it, and the
  // message of an earlier failure must survive for its error box.
  CPLErrorStateBackuper keepLastError;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  GDALAllRegister();
  const GDALDatasetUniquePtr dataset(GDALDataset::Open(QFile::encodeName(description).constData(),
                                                       GDAL_OF_RASTER | GDAL_OF_READONLY));
  const OGRSpatialReference* declared = dataset ? dataset->GetSpatialRef() : nullptr;
  if (declared == nullptr) return SourceSystem::kGeographicWgs84;
  OGRSpatialReference webMercator;
  webMercator.importFromEPSG(3857);
  return declared->IsSame(&webMercator) ? SourceSystem::kWebMercator
                                        : SourceSystem::kGeographicWgs84;
}

}  // namespace kartilo::skyfetch

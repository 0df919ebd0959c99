/*
 * Finds out which imagery sources can be offered and what is known of each: its description file,
 * whether it needs the network, and its reference system. A source is just a name, and its
 * description is that name plus ".xml" in the GDAL folder. Nothing is cached, so each call looks
 * at the folder as it is now.
 */
#include "skyfetch/core/grab_sources.h"

#include <cpl_error.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "common/coordinate_transform.h"
#include "common/crs_detection.h"
#include "common/gdal_dataset.h"

namespace kartilo::skyfetch {

QStringList listSources(const QString& gdalFolder) {
  QStringList names = kWebMercatorSources;
  const QStringList files =
      QDir(gdalFolder).entryList({"_*.xml"}, QDir::Files | QDir::Hidden, QDir::Unsorted);
  for (const QString& file : files) {
    const QString name = file.left(file.size() - 4);
    // Tests for containment, not equality: "_GoogleMap_hybrid" holds "_GoogleMap" and is left out
    // too.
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

bool sourceIsOnNetwork(const QString& gdalFolder, const QString& source) {
  QFile description(sourceDescriptionPath(gdalFolder, source));
  if (!description.open(QIODevice::ReadOnly)) return true;
  static const QRegularExpression address(QStringLiteral("\\b(https?|ftp)://"),
                                          QRegularExpression::CaseInsensitiveOption);
  // The whole text is searched, whatever element an address stands in.
  return address.match(QString::fromUtf8(description.readAll())).hasMatch();
}

SourceSystem sourceSystem(const QString& gdalFolder, const QString& source) {
  // The fixed names are answered before the folder is touched, so their description cannot change
  // the result.
  if (kWebMercatorSources.contains(source)) return SourceSystem::kWebMercator;
  const QString description = sourceDescriptionPath(gdalFolder, source);
  if (!QFileInfo(description).isFile()) return SourceSystem::kGeographicWgs84;

  // An unreadable description only means "not Web Mercator" here; the grab reports it, and the
  // message of an earlier failure must survive for its error box.
  CPLErrorStateBackuper keepLastError;
  const common::GdalDataset dataset = common::tryOpenRaster(description);
  if (!dataset) return SourceSystem::kGeographicWgs84;
  // Compares the systems themselves and not their codes, so another code for the same system still
  // counts as Web Mercator.
  return common::rasterReferenceSystem(dataset.get()).sameAs(common::sharedEpsgSystem(3857))
             ? SourceSystem::kWebMercator
             : SourceSystem::kGeographicWgs84;
}

}  // namespace kartilo::skyfetch

#include "kartilo-photogrammetry/core/provider_choice.h"

#include <QFileInfo>

#include "kartilo-photogrammetry/core/reference_codes.h"

namespace kartilo::photogrammetry {

QString providerEpsgForEntry(const QString& entry, const QString& current) {
  if (entry == QLatin1String(kElevationServiceEntry)) return QStringLiteral("4326");
  if (entry == QLatin1String(kBrowseProviderEntry)) return current;
  return QFileInfo(entry).isFile() ? dtmProviderEpsg(entry) : current;
}

bool runInformationMissing(const RunFields& fields) {
  const QString providerEpsg = fields.provider == QLatin1String(kElevationServiceEntry)
                                   ? QStringLiteral("4326")
                                   : fields.providerEpsg;
  return fields.folder.isEmpty() || fields.inEpsg.isEmpty() || fields.outEpsg.isEmpty() ||
         providerEpsg.isEmpty() || fields.provider.isEmpty() ||
         fields.provider == QLatin1String(kBrowseProviderEntry);
}

}  // namespace kartilo::photogrammetry

#pragma once

#include <QString>

namespace kartilo::photogrammetry {

// The fixed entries of the provider list; every other entry is the path of a DTM.
inline constexpr char kBrowseProviderEntry[] = "search...";
inline constexpr char kElevationServiceEntry[] = "OpenTopoData API";

// The provider code that goes with the chosen entry: "4326" for the elevation service, the
// code of an existing DTM, otherwise `current` unchanged (the browse entry, or a DTM that
// has gone).
QString providerEpsgForEntry(const QString& entry, const QString& current);

// What a build is started with from the dialog.
struct RunFields {
  QString folder;
  QString inEpsg;
  QString outEpsg;
  QString provider;  // the chosen entry of the provider list
  QString providerEpsg;
};

// True when the build must be refused with "Missing information": an empty folder or code, no
// provider chosen, or the browse entry still chosen. The elevation service's code counts as given.
bool runInformationMissing(const RunFields& fields);

}  // namespace kartilo::photogrammetry

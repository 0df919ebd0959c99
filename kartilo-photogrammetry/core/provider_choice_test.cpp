#include "kartilo-photogrammetry/core/provider_choice.h"

#include <gtest/gtest.h>

namespace kartilo::photogrammetry {
namespace {

TEST(ProviderChoice, CodeFollowsTheChosenEntry) {
  EXPECT_EQ(providerEpsgForEntry(kElevationServiceEntry, "2100"), QStringLiteral("4326"));
  EXPECT_EQ(providerEpsgForEntry(kBrowseProviderEntry, "2100"), QStringLiteral("2100"));
  EXPECT_EQ(providerEpsgForEntry("/no/such/dtm.tif", "2100"), QStringLiteral("2100"));
  // The fixture DEM names only its units' codes, which name no system: no code.
  EXPECT_EQ(providerEpsgForEntry(KARTILO_PHOTOGRAMMETRY_DTM, ""), QStringLiteral("0"));
}

TEST(ProviderChoice, RunIsRefusedWhileSomethingIsMissing) {
  const RunFields complete{"/run", "2100", "2100", "/dtm.tif", "2100"};
  EXPECT_FALSE(runInformationMissing(complete));
  RunFields web = complete;
  web.provider = kElevationServiceEntry;
  web.providerEpsg.clear();
  EXPECT_FALSE(runInformationMissing(web));

  const auto with = [&complete](QString RunFields::*field, const QString& value) {
    RunFields fields = complete;
    fields.*field = value;
    return fields;
  };
  for (const RunFields& fields :
       {with(&RunFields::folder, ""), with(&RunFields::inEpsg, ""), with(&RunFields::outEpsg, ""),
        with(&RunFields::providerEpsg, ""), with(&RunFields::provider, kBrowseProviderEntry),
        with(&RunFields::provider, "")}) {
    EXPECT_TRUE(runInformationMissing(fields));
  }
}

}  // namespace
}  // namespace kartilo::photogrammetry

#include "kartilo-photogrammetry/core/easting_first_transform.h"

#include <gtest/gtest.h>

#include "common/testing/known_points.h"

namespace kartilo::photogrammetry {
namespace {

using common::testing::kKnownPoints;

// The builder carries shared points from the output system into the provider's (a DTM in any
// system, or the elevation service in 4326) and its files keep easting first throughout.
TEST(EastingFirstTransform, CarriesKnownPointsBothWaysInEverySystem) {
  for (const common::testing::KnownPoint& point : kKnownPoints) {
    SCOPED_TRACE(point.epsg);
    const QString code = QString::number(point.epsg);
    const double tolerance =
        point.geographic ? common::testing::kDegreeTolerance : common::testing::kMetreTolerance;
    const auto [x, y] = EastingFirstTransform("4326", code).apply(point.lon, point.lat);
    EXPECT_NEAR(x, point.x, tolerance);
    EXPECT_NEAR(y, point.y, tolerance);
    const auto [lon, lat] = EastingFirstTransform(code, "4326").apply(point.x, point.y);
    EXPECT_NEAR(lon, point.lon, common::testing::kDegreeTolerance);
    EXPECT_NEAR(lat, point.lat, common::testing::kDegreeTolerance);
  }
}

TEST(EastingFirstTransform, RefusesCodesThatNameNoSystem) {
  for (const char* code : {"0", "None", "9122", "999999"}) {
    SCOPED_TRACE(code);
    EXPECT_THROW(EastingFirstTransform(code, "4326"), ConversionError);
  }
  EXPECT_THROW(EastingFirstTransform("4326", "3857").apply(0.0, 100.0), ConversionError);
}

}  // namespace
}  // namespace kartilo::photogrammetry

#include "common/coordinate_conversion.h"

#include <gtest/gtest.h>

#include <QString>

#include "common/coordinate_transform.h"
#include "common/reference_system.h"
#include "common/testing/known_points.h"
#include "common/testing/qt_printers.h"

namespace kartilo::common {
namespace {

using testing::kDegreeTolerance;
using testing::kKnownPoints;
using testing::kMetreTolerance;

TEST(ConvertCoords, CarriesKnownPointsBothWaysEastingFirstInEverySystem) {
  for (const testing::KnownPoint& point : kKnownPoints) {
    SCOPED_TRACE(QString("EPSG:%1 at %2").arg(point.epsg).arg(point.place).toStdString());
    const double tolerance = point.geographic ? kDegreeTolerance : kMetreTolerance;
    const auto [x, y] = ConvertCoords(point.epsg, 4326, point.lon, point.lat);
    EXPECT_NEAR(x, point.x, tolerance);
    EXPECT_NEAR(y, point.y, tolerance);
    const auto [lon, lat] =
        ConvertCoords(QString::number(4326), QString::number(point.epsg), point.x, point.y);
    EXPECT_NEAR(lon, point.lon, kDegreeTolerance);
    EXPECT_NEAR(lat, point.lat, kDegreeTolerance);
  }
}

TEST(ConvertCoords, TakesCodesAsNumbersOrTextWithBlanks) {
  const auto fromNumbers = ConvertCoords(4326, 31985, 295539.353237, 9114256.950350);
  const auto fromText =
      ConvertCoords(QString(" 4326"), QString("31985 "), 295539.353237, 9114256.950350);
  EXPECT_NEAR(fromNumbers.first, -34.8551, kDegreeTolerance);
  EXPECT_NEAR(fromNumbers.second, -8.0089, kDegreeTolerance);
  EXPECT_EQ(fromNumbers, fromText);
}

// A national grid given by its parameters only: no EPSG code, still a system that converts.
TEST(ConvertCoords, ConvertsFromADefinitionWithoutCode) {
  const ReferenceSystem grid =
      ReferenceSystem::fromDefinition("+proj=tmerc +lon_0=25 +k=1 +x_0=500000 +datum=WGS84");
  ASSERT_FALSE(grid.isNone());
  EXPECT_FALSE(grid.hasEpsg());
  const ReferenceSystem& wgs84 = sharedEpsgSystem(4326);
  // On the central meridian the easting is the false easting.
  const auto [x, y] = ConvertCoords(grid, wgs84, 25.0, 60.0);
  EXPECT_NEAR(x, 500000.0, kMetreTolerance);
  EXPECT_GT(y, 6.6e6);
  const auto [lon, lat] = ConvertCoords(wgs84, grid, x, y);
  EXPECT_NEAR(lon, 25.0, kDegreeTolerance);
  EXPECT_NEAR(lat, 60.0, kDegreeTolerance);
}

struct FailureCase {
  const char* label;
  const char* output;
  const char* input;
  double x, y;
  const char* inFailure;  // a part of the reason
};

TEST(ConvertCoords, GivesZeroZeroAndSaysWhyWhenItCannot) {
  const FailureCase cases[] = {
      {"input code PROJ does not know", "4326", "999999", 500000.0, 9000000.0, "999999"},
      {"output code PROJ does not know", "999999", "4326", -34.9, -8.0, "999999"},
      // A unit's code, which detection once reported for a raster it could not identify.
      {"code of a unit, not a system", "4326", "9122", 293763.75, 9115730.5, "9122"},
      {"latitude beyond the pole", "3857", "4326", 0.0, 100.0, "100"},
      {"code that is no number", "4326", "31985a", 293763.75, 9115730.5,
       "\"31985a\" is not an EPSG code"},
  };
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.label);
    const PointConversion point = convertPoint(test.output, test.input, test.x, test.y);
    EXPECT_FALSE(point.converted());
    EXPECT_EQ(point.first, 0.0);
    EXPECT_EQ(point.second, 0.0);
    EXPECT_TRUE(point.failure.contains(test.inFailure)) << point.failure.toStdString();
    EXPECT_EQ(ConvertCoords(QString(test.output), QString(test.input), test.x, test.y),
              std::make_pair(0.0, 0.0));
  }
}

TEST(CoordinateTransform, RefusesMissingSystemsAndNamesThePointItCannotConvert) {
  EXPECT_THROW(CoordinateTransform(ReferenceSystem(), sharedEpsgSystem(4326)), CoordinateError);
  const CoordinateTransform toMercator(sharedEpsgSystem(4326), sharedEpsgSystem(3857));
  try {
    toMercator.apply(0.0, 100.0);
    ADD_FAILURE() << "a latitude of 100 degrees converted";
  } catch (const CoordinateError& error) {
    EXPECT_TRUE(QString(error.what()).contains("EPSG:4326")) << error.what();
    EXPECT_TRUE(QString(error.what()).contains("EPSG:3857")) << error.what();
  }
}

}  // namespace
}  // namespace kartilo::common

#include "skyfetch/core/area_overview.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace kartilo::skyfetch {
namespace {

// One degree along the equator is 111.319 km, one degree of meridian next to it 110.574 km: the
// sizes are rounded to two decimals and written with three.
TEST(PassToStoreValues, BuildsTheFiveLinesWithNineDecimalsAndGeodesicSizes) {
  const QString overview = pass_to_storevalues("0,-1,1,0,7,(-0.5; 0.5)");
  EXPECT_EQ(overview, QStringList({"TL=0.000000000,0.000000000", "BR=-1.000000000,1.000000000",
                                   "Z=7", "C=-0.500000000,0.500000000", "A=111.320 x 110.570 km"})
                          .join('\n'));
}

TEST(PassToStoreValues, MeasuresWidthAlongTheNorthernEdge) {
  // At 60 degrees north a degree of longitude is about half that at the equator; measuring
  // along the southern edge (the equator) would give 111.32.
  const QString overview = pass_to_storevalues("60,0,1,0,5,(30;0.5)");
  const std::optional<GrabArea> area = parseOverview(overview);
  ASSERT_TRUE(area) << overview.toStdString();
  EXPECT_GT(area->widthKm, 55.0);
  EXPECT_LT(area->widthKm, 56.5);
  EXPECT_EQ(area->zoom, "5");
  EXPECT_EQ(overview.split('\n').value(3), "C=30.000000000,0.500000000");
}

TEST(PassToStoreValues, KeepsTheZoomTextAsReceived) {
  const std::optional<GrabArea> area = parseOverview(pass_to_storevalues("1,0,1,0,12.0,(0.5;0.5)"));
  ASSERT_TRUE(area);
  EXPECT_EQ(area->zoom, "12.0");
}

TEST(PassToStoreValues, AnswersThatAreNoAreaGiveError) {
  const char* cases[] = {
      "",                         // the offline page has no bounds
      "null",                     //
      "1,0,1,0,(0.5;0.5)",        // five fields
      "1,0,1,0,5,(0.5;0.5),7",    // seven fields
      "north,0,1,0,5,(0.5;0.5)",  // not a number
      "1,0,1,0,five,(0.5;0.5)",   //
      "1,0,1,0,5,(0.5 0.5)",      // centre without ";"
      "1,0,1,0,5,(0.5;east)",     //
      "95,0,1,0,5,(0.5;0.5)",     // no geodesic beyond the pole
  };
  for (const char* answer : cases) {
    EXPECT_EQ(pass_to_storevalues(answer), "ERROR!") << answer;
  }
}

TEST(ParseOverview, ReadsEveryLineIntoTheArea) {
  const std::optional<GrabArea> area =
      parseOverview("TL=1,2\nBR=3,4\nZ=5\nC=6,7\nA=1.000 x 2.000 km");
  ASSERT_TRUE(area);
  EXPECT_EQ(area->north, 1);
  EXPECT_EQ(area->west, 2);
  EXPECT_EQ(area->south, 3);
  EXPECT_EQ(area->east, 4);
  EXPECT_EQ(area->zoom, "5");
  EXPECT_EQ(area->centreLat, 6);
  EXPECT_EQ(area->centreLon, 7);
  EXPECT_EQ(area->widthKm, 1);
  EXPECT_EQ(area->heightKm, 2);
}

// What the window draws reads back into the same area, and draws again into the same text.
TEST(ParseOverview, ReadsBackWhatItsAreaDraws) {
  for (const char* readout :
       {"41.9,41.8,12.5,12.4,12,(41.85;12.45)", "-8.01,-8.02,-34.85,-34.86,16.5,(-8.015; -34.855)",
        "0.000000001,-0.000000001,179.9,-179.9,1,(0;0)"}) {
    SCOPED_TRACE(readout);
    const QString overview = pass_to_storevalues(readout);
    const std::optional<GrabArea> area = parseOverview(overview);
    ASSERT_TRUE(area) << overview.toStdString();
    EXPECT_EQ(overviewText(*area), overview);
    EXPECT_EQ(degreesText(area->north), overview.section('=', 1, 1).section(',', 0, 0));
  }
}

// The key is the text before the first "=", the value runs up to any second "="; anything but
// the five lines, each once and readable, is no frozen area.
TEST(ParseOverview, RefusesWhatIsNotTheFiveLines) {
  const QStringList frozen = {"TL=10.000000000,20.000000000", "BR=9.000000000,21.000000000", "Z=8",
                              "C=9.500000000,20.500000000", "A=109.000 x 110.000 km"};
  QStringList secondEquals = frozen;
  secondEquals[0] += "=ignored";
  const std::optional<GrabArea> tolerated = parseOverview(secondEquals.join('\n'));
  ASSERT_TRUE(tolerated);
  EXPECT_EQ(tolerated->west, 20);

  const struct {
    const char* label;
    int line;  // replaced, or -1 to add a line
    const char* text;
  } cases[] = {
      {"doubled key", 4, "Z=9"},
      {"no centre", 3, "X=9.5,20.5"},
      {"a sixth line", -1, ""},
      {"corner without longitude", 0, "TL=10.0"},
      {"corner not a number", 1, "BR=nine,21"},
      {"zoom not a number", 2, "Z=eight"},
      {"size without unit", 4, "A=109.000 x 110.000"},
      {"line without equals sign", 2, "Z8"},
  };
  for (const auto& c : cases) {
    QStringList lines = frozen;
    if (c.line < 0) {
      lines << c.text;
    } else {
      lines[c.line] = c.text;
    }
    EXPECT_FALSE(parseOverview(lines.join('\n'))) << c.label;
  }
  EXPECT_FALSE(parseOverview("ERROR!"));
  EXPECT_FALSE(parseOverview(""));
}

}  // namespace
}  // namespace kartilo::skyfetch

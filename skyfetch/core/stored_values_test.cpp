/*
 * Tests the reading and writing of the stored values at their limits. The restore tests pass small
 * maps of texts and look at defaults, edges and the all-or-nothing view rectangle. The folder test
 * uses a real temporary directory. The last test writes a grab into a default settings file,
 * parses the raw file, and then loads it again through storedTexts() and restoreStoredValues() to
 * show that the values survive the round trip.
 */
#include "skyfetch/core/stored_values.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "common/settings_store.h"
#include "skyfetch/core/area_control_file.h"
#include "skyfetch/core/grab_values.h"

namespace kartilo::skyfetch {
namespace {

using Key = common::SettingKey;

// Uses EXPECT because an ASSERT cannot be used in a function that returns a value; a file that
// fails to open is reported and the test goes on.
QString readText(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return QString::fromUtf8(file.readAll());
}

TEST(RestoreStoredValues, EmptyOrOutOfRangeValuesTakeTheirDefaults) {
  // What a fresh settings file holds: obj_y 110 lies outside 130..209.
  const RestoredValues values = restoreStoredValues({{Key::CX, ""},
                                                     {Key::CY, ""},
                                                     {Key::Zoom, "0"},
                                                     {Key::Hor, "100"},
                                                     {Key::Ver, "-1"},
                                                     {Key::ObjX, "50"},
                                                     {Key::ObjY, "110"},
                                                     {Key::ObjWidth, "571"},
                                                     {Key::ObjHeight, "300"},
                                                     {Key::Resolution, ""}});
  // Text and number are separate fields, so both are compared to show that neither was changed on
  // its own.
  EXPECT_EQ(values.centre, "33.840267942,9.912855000");
  EXPECT_DOUBLE_EQ(values.centreLat, 33.840267942);
  EXPECT_EQ(values.zoom, 1);
  // "100" is one above the upper limit of 99, and "-1" for ver is one below the lower limit of 0.
  EXPECT_EQ(values.hor, 0);
  EXPECT_EQ(values.ver, 0);
  // Only obj_y is replaced: 110 becomes 130, while 50, 571 and 300 lie exactly on a limit and
  // stay.
  EXPECT_EQ(values.view, (ViewRect{50, 130, 571, 300}));
  EXPECT_EQ(values.resolution, 1);
  // The other keys are left out of the map here, which also shows that missing keys do no harm.
  EXPECT_EQ(restoreStoredValues({{Key::Zoom, "100"}}).zoom, 1);
  EXPECT_EQ(restoreStoredValues({{Key::Zoom, "abc"}}).zoom, 1);
  // A centre the map page cannot take (half of it, or not a number) is the default one.
  for (const auto& [lat, lon] : std::vector<std::pair<QString, QString>>{
           {"41.85", ""}, {"", "12.45"}, {"41.85", "east"}, {"1e", "2"}}) {
    // The pair "1e" and "2" makes the four-character text "1e,2", long enough to pass the length
    // test, so it is the number check that turns it down.
    EXPECT_EQ(restoreStoredValues({{Key::CX, lat}, {Key::CY, lon}}).centre,
              "33.840267942,9.912855000")
        << (lat + "," + lon).toStdString();
  }
}

// The values sit on the limits, which must count as inside: x 198 and y 209 are the largest
// allowed, width 274 and height 102 the smallest.
TEST(RestoreStoredValues, KeepsValuesAtTheEdgesOfTheirRanges) {
  const RestoredValues values = restoreStoredValues({{Key::CX, "41.85"},
                                                     {Key::CY, "12.45"},
                                                     {Key::Zoom, "99"},
                                                     {Key::Hor, "99"},
                                                     {Key::Ver, "0"},
                                                     {Key::ObjX, "198"},
                                                     {Key::ObjY, "209"},
                                                     {Key::ObjWidth, "274"},
                                                     {Key::ObjHeight, "102"},
                                                     {Key::Epsg, "32633"},
                                                     {Key::Datasource, "_GoogleMap"},
                                                     {Key::Resolution, "50"}});
  // The text comes back as it was stored, not rewritten with nine decimals like the default.
  EXPECT_EQ(values.centre, "41.85,12.45");
  EXPECT_DOUBLE_EQ(values.centreLon, 12.45);
  EXPECT_EQ(values.zoom, 99);
  EXPECT_EQ(values.hor, 99);
  EXPECT_EQ(values.view, (ViewRect{198, 209, 274, 102}));
  EXPECT_EQ(values.epsg, "32633");
  EXPECT_EQ(values.datasource, "_GoogleMap");
  EXPECT_EQ(values.resolution, 50);
}

// In the first call 49 is one below the range of x and becomes 50, and 572 is one above that of
// width and becomes 571; 150 and 200 stay. In the second, 80, 150 and 511 are valid but are
// dropped along with the empty height.
TEST(RestoreStoredValues, ViewRectangleFallsBackPerValueOrAllAtOnce) {
  // Each out-of-range value falls back on its own...
  EXPECT_EQ(
      restoreStoredValues(
          {{Key::ObjX, "49"}, {Key::ObjY, "150"}, {Key::ObjWidth, "572"}, {Key::ObjHeight, "200"}})
          .view,
      (ViewRect{50, 150, 571, 200}));
  // ...but one empty value resets all four.
  EXPECT_EQ(
      restoreStoredValues(
          {{Key::ObjX, "80"}, {Key::ObjY, "150"}, {Key::ObjWidth, "511"}, {Key::ObjHeight, ""}})
          .view,
      kDefaultViewRect);
}

TEST(OutputFolderToShow, ShowsOnlyAnExistingFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // No grab.tif was created, so the folder alone decides.
  EXPECT_EQ(outputFolderToShow(dir.filePath("grab.tif")), QDir(dir.path()).absolutePath());
  EXPECT_EQ(outputFolderToShow(dir.filePath("missing/grab.tif")), "");
  // The root folder exists, but a path of two characters is too short to be considered.
  EXPECT_EQ(outputFolderToShow("/a"), "");
  EXPECT_EQ(outputFolderToShow(""), "");
}

// Follows one grab through the settings file and back. The area-control text is only built and
// compared here; storeValues() itself must leave no such file.
TEST(StoreValues, ReplacesTheSectionSortsEveryKeyAndWritesTheAreaControlFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString apppath = dir.filePath("app");
  ASSERT_TRUE(QDir().mkpath(apppath));
  {
    // The inner scope closes the file, so the default text is on disk before storeValues() reads
    // it.
    QFile file(common::settingsFilePath(apppath));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(common::defaultSettingsText().toUtf8());
  }

  GrabValues values;
  values.epsg = "32633";
  values.outputPath = dir.filePath("rome.tif");
  // The centre lies midway between the limits: (41.9 + 41.8) / 2 = 41.85 and (12.5 + 12.4) / 2 =
  // 12.45. The zoom is text.
  values.area = GrabArea{41.9, 41.8, 12.5, 12.4, "12", 41.85, 12.45, 8.3, 11.12};
  values.datasource = "_GoogleMap";
  // All four values lie inside the ranges used on restoring; one outside would come back as its
  // default and break the comparison at the end.
  values.view = ViewRect{80, 137, 511, 286};
  values.ver = 7;
  values.hor = 12;
  values.resolution = 50;
  storeValues(apppath, values);

  const auto sections = common::parseIniText(readText(common::settingsFilePath(apppath)));
  for (const auto& section : sections) {
    for (size_t i = 1; i < section.entries.size(); ++i) {
      // Strictly less, so a key that appears twice in a section fails as well as one out of order.
      EXPECT_LT(section.entries[i - 1].key, section.entries[i].key) << section.name.toStdString();
    }
  }
  std::map<QString, QString> stored;
  for (const auto& section : sections) {
    if (section.name != "Skyfetch") continue;
    for (const auto& entry : section.entries) stored[entry.key] = entry.rawValue;
  }
  // Four empty corner keys plus the thirteen that storedTexts() reads.
  EXPECT_EQ(stored.size(), 17u);
  EXPECT_EQ(stored["x1"], "");
  // The latitude belongs under c_x, and 41.85 is written with nine decimals.
  EXPECT_EQ(stored["c_x"], "41.850000000");
  EXPECT_EQ(stored["c_y"], "12.450000000");
  EXPECT_EQ(stored["filename"], values.outputPath);
  EXPECT_EQ(stored["obj_y"], "137");

  // What was stored comes back at the next start.
  const RestoredValues restored = restoreStoredValues(storedTexts(common::loadSettings(apppath)));
  EXPECT_EQ(restored.view, values.view);
  // The zoom went in as the text "12" and comes back as a number.
  EXPECT_EQ(restored.zoom, 12);
  EXPECT_EQ(restored.hor, 12);
  EXPECT_EQ(restored.resolution, 50);

  // The area-control file waits for the grab to complete.
  EXPECT_FALSE(QFile::exists(dir.filePath("rome.SFA")));
  // The geometry is given as x, y, width, height, and the keys are in alphabetical order.
  EXPECT_EQ(areaControlText(areaControlFor(values)),
            "[SFA]\nc_x = 41.850000000\nc_y = 12.450000000\nepsg = 32633\n"
            "geometry = (80, 137, 511, 286)\nhor = 12\nres = 50\nver = 7\nwms = _GoogleMap\n"
            "zoom = 12\n\n");
}

}  // namespace
}  // namespace kartilo::skyfetch

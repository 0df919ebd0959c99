#include "kartilo-sift/core/control_points.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/atomic_file.h"
#include "common/testing/full_disk_run.h"
#include "common/testing/qt_printers.h"
#include "kartilo-sift/core/kml_footprint.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/text_lines.h"
#include "kartilo-sift/core/world_file.h"
#include "kartilo-sift/testing/scratch_folder.h"

namespace kartilo::sift {
namespace {

QByteArray lines(std::initializer_list<const char*> texts) {
  QByteArray bytes;
  for (const char* text : texts) bytes += QByteArray(text) + kLineEnd;
  return bytes;
}

// The engine writes no line end after the last match. The second match lies on the base's
// upper-left pixel and is an outlier.
const QByteArray kMatches = "120.5  80  30  40  1\n0  0  7.25  0.5  0";
const QByteArray kNorthUpWorld = "0.5\n0.0\n0.0\n-0.5\n10.5\n90.5\n";

class ControlPointsTest : public testing::ScratchFolderTest {
 protected:
  QStringList files() const { return QDir(dir_.root()).entryList(QDir::Files, QDir::Name); }

  void convert(const QString& datasetCopy, double sx, double sy,
               const ControlPointOptions& options) {
    conv_loc2geo(path("SCALED_base.png"), path(datasetCopy), sx, sy, options,
                 [this](const QString& entry) { log_ << entry; });
  }

  QStringList log_;
};

TEST_F(ControlPointsTest, MapsMatchesThroughTheBaseWorldFile) {
  // Rotation terms are not read: a rotated world file maps as if it were north-up.
  for (const char* world : {kNorthUpWorld.constData(), "0.5\n0.3\n-0.2\n-0.5\n10.5\n90.5\n"}) {
    SCOPED_TRACE(world);
    write("SCALED_base.tfw", world);
    write("SCALED_site.txt", kMatches);
    write("SCALED_site.tif.points", QByteArray(5000, 'x'));
    convert("SCALED_site.jpg", 2.0, 2.0, {.saveOriginal = true});

    // Map positions from pixel centres; image positions from the image's corner (+0.5).
    EXPECT_EQ(read("SCALED_site.tif.points"),
              lines({"mapX,mapY,pixelX,pixelY,enable", "70.75,50.5,30.5,-40.5,1",
                     "10.5,90.5,7.75,-1.0,0"}));
    EXPECT_EQ(read("SCALED_site_arcgis.txt"),
              lines({"30.5\t-40.5\t70.75\t50.5", "7.75\t-1.0\t10.5\t90.5"}));
    EXPECT_EQ(read("SCALED_site_arcgis-INLIERS.txt"), lines({"30.5\t-40.5\t70.75\t50.5"}));
    EXPECT_EQ(read("ORIGINAL_site.tif.points"),
              lines({"mapX,mapY,pixelX,pixelY,enable", "70.75,50.5,61.0,-81.0,1",
                     "10.5,90.5,15.5,-2.0,0"}));
    EXPECT_EQ(read("ORIGINAL_site_arcgis.txt"),
              lines({"61.0,-81.0,70.75,50.5", "15.5,-2.0,10.5,90.5"}));
    EXPECT_EQ(read("ORIGINAL_site_arcgis-INLIERS.txt"), lines({"61.0,-81.0,70.75,50.5"}));
    EXPECT_TRUE(log_.isEmpty()) << log_.join('|').toStdString();
  }
}

TEST_F(ControlPointsTest, KeepsTheBasePixelSpaceWithoutWorldFile) {
  // A footprint needs map coordinates: none, although asked for and a corner file is there.
  write("SCALED_site_corners.txt", "0,0\n1,0\n1,1\n0,1\n0,0\n");
  write("SCALED_site.txt", "120.5  80  30  40  1\r\n0  0  7.25  0.5  0\r\n");
  convert("SCALED_site.jpg", 3.0, 0.5,
          {.kml = true, .saveOriginal = true, .recognizedEpsg = "4326"});

  // Both sides are image positions here, from the corner (+0.5).
  EXPECT_EQ(read("SCALED_site.tif.points"),
            lines({"mapX,mapY,pixelX,pixelY,enable", "121.0,-80.5,30.5,-40.5,1",
                   "0.5,-0.5,7.75,-1.0,0"}));
  EXPECT_EQ(read("SCALED_site_arcgis.txt"),
            lines({"30.5\t40.5\t121.0\t-80.5", "7.75\t1.0\t0.5\t-0.5"}));
  EXPECT_EQ(read("SCALED_site_arcgis-INLIERS.txt"), lines({"30.5\t40.5\t121.0\t-80.5"}));
  EXPECT_EQ(read("ORIGINAL_site.tif.points"),
            lines({"mapX,mapY,pixelX,pixelY,enable", "121.0,-80.5,91.5,-20.25,1",
                   "0.5,-0.5,23.25,-0.5,0"}));
  EXPECT_EQ(read("ORIGINAL_site_arcgis.txt"),
            lines({"91.5,20.25,121.0,-80.5", "23.25,0.5,0.5,-0.5"}));
  EXPECT_EQ(read("ORIGINAL_site_arcgis-INLIERS.txt"), lines({"91.5,20.25,121.0,-80.5"}));
  EXPECT_FALSE(QFile::exists(path("site_footprint.kml")));
  EXPECT_TRUE(log_.isEmpty()) << log_.join('|').toStdString();
}

// Points measured at full resolution replace the scaled ones in the same layout: map
// positions through the base's world file, or the base working copy's pixels without one.
TEST_F(ControlPointsTest, RefinedFullSizePointsKeepTheLayoutOfTheScaledOnes) {
  struct Case {
    const char* name;
    std::optional<QPointF> inlierMap;
    std::optional<QPointF> outlierMap;
    QByteArray points;
    QByteArray links;
    QByteArray inliers;
  };
  const Case cases[] = {
      {"world file", QPointF(70.75, 50.5), QPointF(10.5, 90.5),
       lines(
           {"mapX,mapY,pixelX,pixelY,enable", "70.75,50.5,61.25,-81.5,1", "10.5,90.5,15.5,-2.0,0"}),
       lines({"61.25,-81.5,70.75,50.5", "15.5,-2.0,10.5,90.5"}), lines({"61.25,-81.5,70.75,50.5"})},
      {"no world file", std::nullopt, std::nullopt,
       lines(
           {"mapX,mapY,pixelX,pixelY,enable", "121.0,-80.5,61.25,-81.5,1", "0.5,-0.5,15.5,-2.0,0"}),
       lines({"61.25,81.5,121.0,-80.5", "15.5,2.0,0.5,-0.5"}), lines({"61.25,81.5,121.0,-80.5"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RefinedControlPoint> refined{
        {{61.25, 81.5}, {}, {121.0, 80.5}, c.inlierMap, true},
        {{15.5, 2.0}, {}, {0.5, 0.5}, c.outlierMap, false}};
    writeControlPoints({}, imageOutputNamesOfWorkingCopy(path("SCALED_site.jpg")), true, &refined);
    EXPECT_EQ(read("ORIGINAL_site.tif.points"), c.points);
    EXPECT_EQ(read("ORIGINAL_site_arcgis.txt"), c.links);
    EXPECT_EQ(read("ORIGINAL_site_arcgis-INLIERS.txt"), c.inliers);
  }
  // At full resolution there are no "ORIGINAL_" files.
  const std::vector<RefinedControlPoint> fullSize{{{1, 1}, {}, {1, 1}, std::nullopt, true}};
  const ImageOutputNames fullResolution = imageOutputNamesOfWorkingCopy(path("site.jpg"));
  const QStringList before = files();
  writeControlPoints({}, fullResolution, true, &fullSize);
  EXPECT_EQ(files(), before + QStringList({"site.tif.points", "site_arcgis-INLIERS.txt",
                                           "site_arcgis.txt"}));
}

TEST_F(ControlPointsTest, OnlyOutliersLeaveEmptyInlierTables) {
  write("SCALED_base.tfw", kNorthUpWorld);
  write("SCALED_site.txt", "120.5  80  30  40  0\n1  2  3  4  0\n");
  convert("SCALED_site.jpg", 2.0, 2.0, {.saveOriginal = true});
  EXPECT_EQ(read("SCALED_site_arcgis-INLIERS.txt"), QByteArray());
  EXPECT_EQ(read("ORIGINAL_site_arcgis-INLIERS.txt"), QByteArray());
  EXPECT_EQ(read("SCALED_site_arcgis.txt").count(kLineEnd), 2);
}

TEST_F(ControlPointsTest, WritesNothingWithoutMatches) {
  write("SCALED_base.tfw", kNorthUpWorld);
  for (const bool emptyFile : {false, true}) {
    SCOPED_TRACE(emptyFile ? "empty match file" : "no match file");
    if (emptyFile) write("SCALED_site.txt", "");
    write("SCALED_site_corners.txt", "0,0\n1,0\n1,1\n0,1\n0,0\n");
    convert("SCALED_site.jpg", 2.0, 2.0,
            {.kml = true, .saveOriginal = true, .recognizedEpsg = "4326"});
    QStringList expected{"SCALED_base.tfw", "SCALED_site_corners.txt"};
    if (emptyFile) expected << "SCALED_site.txt";
    expected.sort();
    EXPECT_EQ(files(), expected);
    EXPECT_TRUE(log_.isEmpty()) << log_.join('|').toStdString();
  }
}

TEST_F(ControlPointsTest, FullResolutionGetsNoFullSizeCopies) {
  write("SCALED_base.tfw", kNorthUpWorld);
  write("site.txt", kMatches);
  convert("site.jpg", 1.0, 1.0, {.saveOriginal = true});
  EXPECT_EQ(files(), QStringList({"SCALED_base.tfw", "site.tif.points", "site.txt",
                                  "site_arcgis-INLIERS.txt", "site_arcgis.txt"}));
}

TEST_F(ControlPointsTest, FootprintCornersGoThroughTheSameWorldFile) {
  write("SCALED_base.tfw", kNorthUpWorld);
  write("SCALED_site.txt", kMatches);
  write("SCALED_site_corners.txt", "0,0\n40,0\n40,20\n0,20\n0,0\n");
  convert("SCALED_site.jpg", 2.0, 2.0, {.kml = true, .recognizedEpsg = "4326"});
  EXPECT_EQ(log_, QStringList{"site_footprint.kml -> OK!\n\n"});
  EXPECT_TRUE(read("site_footprint.kml")
                  .contains("\t10.5,90.5,0 30.5,90.5,0 30.5,80.5,0 10.5,80.5,0 10.5,90.5,0" +
                            QByteArray(kLineEnd)));
}

TEST_F(ControlPointsTest, BrokenInputsEndTheRun) {
  const struct {
    const char* label;
    QByteArray world;  // empty: no world file
    QByteArray matches;
    const char* inMessage;
  } cases[] = {
      {"world file of five lines", "0.5\n0\n0\n-0.5\n10.5\n", kMatches, "5 lines instead of six"},
      {"world term that is no number", "0.5\n0\n0\n-0.5\n10,5\n90.5\n", kMatches,
       "Line 5 of the world file"},
      {"match line of four fields", kNorthUpWorld, "120.5  80  30  40  1\n1  2  3  4\n",
       "Line 2 of"},
      {"match fields split by one blank", {}, "120.5 80 30 40 1\n", "Line 1 of"},
      {"empty line between matches", kNorthUpWorld, "120.5  80  30  40  1\n\n1  2  3  4  1\n",
       "Line 2 of"},
      {"inlier flag that is no whole number", {}, "120.5  80  30  40  1.0\n", "Line 1 of"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    QFile::remove(path("SCALED_base.tfw"));
    if (!test.world.isEmpty()) write("SCALED_base.tfw", test.world);
    write("SCALED_site.txt", test.matches);
    try {
      convert("SCALED_site.jpg", 2.0, 2.0, {});
      ADD_FAILURE() << "no error";
    } catch (const RunFileError& error) {
      EXPECT_TRUE(QString(error.what()).contains(test.inMessage)) << error.what();
    }
  }
}

// Every table of a result is written whole or not at all: on a full disk the files of an earlier
// run keep their bytes, no cut-short or temporary file is left, and the error names the file and
// the system's reason.
TEST_F(ControlPointsTest, AFullDiskKeepsTheEarlierFilesAndSaysWhy) {
  const QStringList tables = {"site.tif.points", "site_arcgis.txt", "site_arcgis-INLIERS.txt"};
  const struct {
    const char* name;
    QStringList earlier;  // outputs of an earlier run, each holding "earlier <name>"
    std::function<void()> write;
    std::function<void()> prepare = [] {};
  } cases[] = {
      {"control points",
       {"SCALED_" + tables[0], "SCALED_" + tables[1], "SCALED_" + tables[2]},
       [this] { convert("SCALED_site.jpg", 2.0, 2.0, {}); }},
      {"full-size tables",
       {"ORIGINAL_" + tables[0], "ORIGINAL_" + tables[1], "ORIGINAL_" + tables[2]},
       [this] { convert("SCALED_site.jpg", 2.0, 2.0, {.saveOriginal = true}); }},
      {"footprint",
       {"site_footprint.kml"},
       [this] {
         createKML(path("SCALED_site.tif"), WorldFile{0.5, -0.5, 10.5, 90.5}, "4326", {});
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto outcome = common::testing::runOnFullDisk(
        common::toFsPath(dir_.root()),
        [&] {
          write("SCALED_base.tfw", kNorthUpWorld);
          write("SCALED_site.txt", kMatches);
          write("SCALED_site_corners.txt", "0,0\n40,0\n40,20\n0,20\n0,0\n");
          for (const QString& name : test.earlier) write(name, "earlier " + name.toUtf8());
          test.prepare();
        },
        [&]() -> std::string {
          const auto everyFile = [this] {
            return QDir(dir_.root()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
          };
          const QStringList before = everyFile();
          try {
            test.write();
            return "reported success";
          } catch (const RunFileError& error) {
            const std::string message = error.what();
            if (message.find("No space left on device") == std::string::npos ||
                message.find(dir_.root().toStdString()) == std::string::npos) {
              return "message: " + message;
            }
          }
          for (const QString& name : test.earlier) {
            if (read(name) != "earlier " + name.toUtf8()) return name.toStdString() + " changed";
          }
          if (everyFile() != before) return "files now: " + everyFile().join(' ').toStdString();
          return {};
        });
    if (outcome.refused) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(outcome.failure, "");
  }
}

}  // namespace
}  // namespace kartilo::sift

#include "kartilo-sift/core/control_points.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/atomic_file.h"
#include "common/testing/full_disk_run.h"
#include "common/testing/qt_printers.h"
#include "kartilo-sift/core/control_point_model.h"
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

// The engine's matches, pixel centres at whole numbers. The second lies on the base's
// upper-left pixel and is an outlier; the third repeats the first, as the engine does for a
// keypoint found in two orientations.
const std::vector<Match> kMatches = {
    {{120.5, 80}, {30, 40}, 1}, {{0, 0}, {7.25, 0.5}, 0}, {{120.5, 80}, {30, 40}, 1}};
const WorldFile kNorthUpWorld{.a = 0.5, .e = -0.5, .c = 10.5, .f = 90.5};

// The control points of the photo "site.jpg" as the run builds them: its working copy sx, sy
// times smaller than the photo, the base with or without world file, the engine's corners of
// the working copy (pixel centres) in the base.
ImageControlPoints siteControlPoints(const std::vector<Match>& matches,
                                     const std::optional<WorldFile>& world, double sx = 2.0,
                                     double sy = 2.0, const std::array<QPointF, 4>& corners = {}) {
  EngineMatch match;
  match.photo = QStringLiteral("/photos/site.jpg");
  match.copy.path = QStringLiteral("/out/SCALED_site.jpg");
  match.copy.sx = sx;
  match.copy.sy = sy;
  match.copy.copyToOriginal = QTransform::fromScale(sx, sy);
  match.matches = matches;
  match.corners = corners;
  match.baseWorld = world;
  if (world) match.mapSystem = common::ReferenceSystem::fromEpsg(4326);
  return buildImageControlPoints(match);
}

class ControlPointsTest : public testing::ScratchFolderTest {
 protected:
  QStringList files() const { return QDir(dir_.root()).entryList(QDir::Files, QDir::Name); }

  // The run's names for "site.jpg" in the scratch folder.
  ImageOutputNames names(bool fullResolution = false) const {
    return imageOutputNames(dir_.root(), QStringLiteral("/photos/site.jpg"), fullResolution,
                            PreparationWay::ImageLibrary);
  }
};

TEST_F(ControlPointsTest, MapsMatchesThroughTheBaseWorldFile) {
  write("SCALED_site.tif.points", QByteArray(5000, 'x'));
  writeControlPoints(siteControlPoints(kMatches, kNorthUpWorld), names(), true);

  // Map positions from pixel centres; image positions from the image's corner (+0.5). A match
  // the engine lists twice is one control point.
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
}

TEST_F(ControlPointsTest, KeepsTheBasePixelSpaceWithoutWorldFile) {
  // The photo is scaled differently across and down: 3 and 0.5 photo pixels per copy pixel.
  writeControlPoints(siteControlPoints(kMatches, std::nullopt, 3.0, 0.5), names(), true);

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
    writeControlPoints({}, names(), true, &refined);
    EXPECT_EQ(read("ORIGINAL_site.tif.points"), c.points);
    EXPECT_EQ(read("ORIGINAL_site_arcgis.txt"), c.links);
    EXPECT_EQ(read("ORIGINAL_site_arcgis-INLIERS.txt"), c.inliers);
  }
  // At full resolution there are no "ORIGINAL_" files.
  const std::vector<RefinedControlPoint> fullSize{{{1, 1}, {}, {1, 1}, std::nullopt, true}};
  const QStringList before = files();
  writeControlPoints({}, names(true), true, &fullSize);
  EXPECT_EQ(files(), before + QStringList({"site.tif.points", "site_arcgis-INLIERS.txt",
                                           "site_arcgis.txt"}));
}

TEST_F(ControlPointsTest, OnlyOutliersLeaveEmptyInlierTables) {
  const std::vector<Match> outliers = {{{120.5, 80}, {30, 40}, 0}, {{1, 2}, {3, 4}, 0}};
  writeControlPoints(siteControlPoints(outliers, kNorthUpWorld), names(), true);
  EXPECT_EQ(read("SCALED_site_arcgis-INLIERS.txt"), QByteArray());
  EXPECT_EQ(read("ORIGINAL_site_arcgis-INLIERS.txt"), QByteArray());
  EXPECT_EQ(read("SCALED_site_arcgis.txt").count(kLineEnd), 2);
}

TEST_F(ControlPointsTest, FullResolutionGetsNoFullSizeCopies) {
  writeControlPoints(siteControlPoints(kMatches, kNorthUpWorld, 1.0, 1.0), names(true), true);
  EXPECT_EQ(files(),
            QStringList({"site.tif.points", "site_arcgis-INLIERS.txt", "site_arcgis.txt"}));
}

// The footprint and the control points read the same world file: a photo whose top-left corner
// the model puts on the centre of the base's upper-left pixel has that corner on the map where
// that pixel's control point is.
TEST_F(ControlPointsTest, FootprintCornersGoThroughTheSameWorldFile) {
  ImageControlPoints points = siteControlPoints(kMatches, kNorthUpWorld, 2.0, 2.0);
  points.originalSize = {80, 40};
  points.photoToBase = QTransform::fromTranslate(0.5, 0.5);
  points.corners = photoCornersOnBase(points.originalSize, points.originalToBase());
  writeControlPoints(points, names(), false);
  QStringList log;
  createKML(points, names().footprint, [&log](const QString& entry) { log << entry; });
  EXPECT_EQ(log, QStringList{"site_footprint.kml -> OK!\n\n"});
  EXPECT_TRUE(read("SCALED_site.tif.points").contains("10.5,90.5,7.75,-1.0,0"));
  EXPECT_TRUE(read("site_footprint.kml")
                  .contains("\t10.5,90.5,0 30.5,90.5,0 30.5,80.5,0 10.5,80.5,0 10.5,90.5,0" +
                            QByteArray(kLineEnd)));
}

// Every table of a result is written whole or not at all: on a full disk the files of an earlier
// run keep their bytes, no cut-short or temporary file is left, and the error names the file and
// the system's reason.
TEST_F(ControlPointsTest, AFullDiskKeepsTheEarlierFilesAndSaysWhy) {
  const QStringList tables = {"site.tif.points", "site_arcgis.txt", "site_arcgis-INLIERS.txt"};
  const ImageControlPoints points = siteControlPoints(kMatches, kNorthUpWorld, 2.0, 2.0,
                                                      {QPointF(0, 0), {40, 0}, {40, 20}, {0, 20}});
  const ImageOutputNames subsampled = names();
  const struct {
    const char* name;
    QStringList earlier;  // outputs of an earlier run, each holding "earlier <name>"
    std::function<void()> write;
  } cases[] = {
      {"control points",
       {"SCALED_" + tables[0], "SCALED_" + tables[1], "SCALED_" + tables[2]},
       [&] { writeControlPoints(points, subsampled, false); }},
      {"full-size tables",
       {"ORIGINAL_" + tables[0], "ORIGINAL_" + tables[1], "ORIGINAL_" + tables[2]},
       [&] { writeControlPoints(points, subsampled, true); }},
      {"footprint", {"site_footprint.kml"}, [&] { createKML(points, subsampled.footprint, {}); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto outcome = common::testing::runOnFullDisk(
        common::toFsPath(dir_.root()),
        [&] {
          for (const QString& name : test.earlier) write(name, "earlier " + name.toUtf8());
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

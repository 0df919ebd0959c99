// A photo small against a mosaic base, through the real program: found on a reduced level of
// the whole base or around a hint, placed as on its own tile; the base index kept between runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPointF>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <filesystem>

#include "common/coordinate_transform.h"
#include "common/reference_system.h"
#include "common/testing/program_run.h"

namespace kartilo::sift {
namespace {

// The sample base's pixel, in metres: "within a base pixel" of the placement on its own tile.
constexpr double kBasePixelMetres = 28.5;
// Two tiles of the mosaic (the sample base is 349 px wide): a hint that far off puts the photo's
// window on mirrored tiles only.
constexpr double kTwoTilesMetres = 2 * 349 * kBasePixelMetres;

// One line of the run report, keyed by the header's column names. A column that is absent reads as
// an empty string, and its number as 0, so a lost report fails the comparisons instead of crashing
// the test.
struct ReportRow {
  QMap<QString, QString> fields;
  QString operator[](const char* column) const { return fields.value(column); }
  // Clockwise from the top left, in the order farthestCorner relies on to pair the same corner of
  // two rows by index.
  std::array<QPointF, 4> corners() const {
    std::array<QPointF, 4> points;
    const char* names[] = {"top_left", "top_right", "bottom_right", "bottom_left"};
    for (int i = 0; i < 4; ++i) {
      points[i] = {fields.value(QString(names[i]) + "_x").toDouble(),
                   fields.value(QString(names[i]) + "_y").toDouble()};
    }
    return points;
  }
};

// The report's first photo; the test's paths hold no comma, so no field is quoted.
ReportRow firstReportRow(const QString& outputFolder) {
  QFile file(QDir(outputFolder).filePath("run_report.csv"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Splitting at the full CRLF keeps a stray carriage return out of the last column's name and
  // value.
  const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n");
  if (lines.size() < 2) return {};
  const QStringList columns = lines[0].split(',');
  const QStringList values = lines[1].split(',');
  ReportRow row;
  // Stops at the shorter of the two lines, so a truncated row leaves its missing columns unset.
  for (int i = 0; i < columns.size() && i < values.size(); ++i) row.fields[columns[i]] = values[i];
  return row;
}

// The largest of the four corner distances, not their mean: three exact corners and one off by (3,
// 4) give 5. One badly placed corner is therefore enough to fail a limit.
double farthestCorner(const ReportRow& a, const ReportRow& b) {
  double farthest = 0;
  for (int i = 0; i < 4; ++i) {
    const QPointF gap = a.corners()[i] - b.corners()[i];
    farthest = std::max(farthest, std::hypot(gap.x(), gap.y()));
  }
  return farthest;
}

// Degrees as the three rationals of an EXIF GPS latitude or longitude.
void writeGpsPosition(const QString& photo, double longitude, double latitude) {
  auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  // The sign is dropped here and carried by the Ref tags below. 8.5125 degrees gives 8 whole, 30
  // minutes from 30.75, and 45 seconds from the remaining 0.75, written "8/1 30/1 450000/10000". A
  // ten-thousandth of a second is about 3 mm of latitude, far below a base pixel.
  const auto rationals = [](double degrees) {
    degrees = std::abs(degrees);
    const int whole = int(degrees);
    const int minutes = int((degrees - whole) * 60);
    const double seconds = ((degrees - whole) * 60 - minutes) * 60;
    return QString("%1/1 %2/1 %3/10000").arg(whole).arg(minutes).arg(std::lround(seconds * 10000));
  };
  // Exiv2 clones the value it is given in add, so one object can be read into again for the second
  // coordinate.
  Exiv2::URationalValue value;
  value.read(rationals(latitude).toStdString());
  exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &value);
  value.read(rationals(longitude).toStdString());
  exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &value);
  exif["Exif.GPSInfo.GPSLatitudeRef"] = latitude < 0 ? "S" : "N";
  exif["Exif.GPSInfo.GPSLongitudeRef"] = longitude < 0 ? "W" : "E";
  // Until this call the tags exist in memory alone; the photo on disk is unchanged.
  image->writeMetadata();
}

// The mosaic and the reference placement are costly and shared by the suite, while home_ and
// scratch_ are new for each test. Runs within one test share a home folder, but nothing written
// there reaches another test.
class MosaicRunTest : public ::testing::Test {
 protected:
  // The 4 x 4 mosaic and the photo's placement on its own tile, made once for every test.
  static void SetUpTestSuite() {
    mosaic_ = new QTemporaryDir;
    QProcess make;
    make.start(QString(KARTILO_SOURCE_DIR) + "/scripts/make-test-mosaic",
               {"4", "1", "2", mosaic_->path()});
    ASSERT_TRUE(make.waitForFinished(120000) && make.exitCode() == 0)
        << make.readAllStandardError().toStdString();
    // Local folders, deleted when the setup ends; the report has to be read into ownTile_ before
    // that.
    QTemporaryDir home;
    QTemporaryDir output;
    const common::testing::ProgramRun own =
        common::testing::runProgram(KARTILO_SIFT_EXE,
                                    {"--base", path("own_tile.tif"), "--dataset", path("photo.jpg"),
                                     "--output", output.path(), "--jobs", "1"},
                                    common::testing::headlessEnvironment(home.path()));
    ASSERT_EQ(own.exitCode, 0) << own.output.toStdString();
    ownTile_ = new ReportRow(firstReportRow(output.path()));
    // The reference must come from a search of the whole base, so that it does not depend on the
    // window searches it is used to judge.
    ASSERT_EQ((*ownTile_)["searched"], "whole base");
  }
  // If the setup stopped early a pointer is still null, which delete accepts.
  static void TearDownTestSuite() {
    delete mosaic_;
    delete ownTile_;
  }

  static QString path(const QString& name) { return QDir(mosaic_->path()).filePath(name); }

  // The photo's centre on its own tile, in the base's system.
  static QPointF photoCentre() {
    QPointF sum;
    for (const QPointF& corner : ownTile_->corners()) sum += corner / 4;
    return sum;
  }

  // A timeout is recorded without leaving the function, so the caller still gets the output to
  // print. Judging the exit code is left to the caller.
  common::testing::ProgramRun run(const QStringList& arguments, const QString& output) {
    const common::testing::ProgramRun result = common::testing::runProgram(
        KARTILO_SIFT_EXE, arguments + QStringList{"--output", output},
        common::testing::headlessEnvironment(home_.path()));
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  static QTemporaryDir* mosaic_;
  static ReportRow* ownTile_;
  QTemporaryDir home_;
  QTemporaryDir scratch_;
};

QTemporaryDir* MosaicRunTest::mosaic_ = nullptr;
ReportRow* MosaicRunTest::ownTile_ = nullptr;

// How the photo's position is told to the program. The last two values are misleading on purpose:
// the run must drop them and fall back to the coarse level.
enum class Hint {
  None,
  ExifGps,
  Positions,
  PositionsInDegrees,
  PositionsOffTheBase,
  PositionsOnAWrongTile
};

// The name also serves as the case's folder under scratch_, so it must be unique: QFile::copy does
// not overwrite, and a repeated name would stop the test.
struct SearchCase {
  const char* name;
  Hint hint;
  const char* searched;  // the report's column
  const char* logged;    // a line the log must hold
};

TEST_F(MosaicRunTest, FindsThePhotoAsOnItsOwnTile) {
  const SearchCase cases[] = {
      {"no hint", Hint::None, "window from coarse level", "window of the base from the coarse"},
      {"EXIF GPS", Hint::ExifGps, "window from hint", "window of the base from the hint"},
      {"positions file", Hint::Positions, "window from hint", "window of the base from the hint"},
      {"positions in degrees", Hint::PositionsInDegrees, "window from hint",
       "window of the base from the hint"},
      {"position off the base", Hint::PositionsOffTheBase, "window from coarse level",
       "lies outside the base"},
      {"position on a wrong tile", Hint::PositionsOnAWrongTile, "window from coarse level",
       "Not found in the window from the hint"},
  };
  const common::ReferenceSystem utm = common::ReferenceSystem::fromEpsg(31985);
  const common::ReferenceSystem degrees = common::ReferenceSystem::fromEpsg(4326);
  const QPointF centre = photoCentre();
  const auto [longitude, latitude] =
      common::CoordinateTransform(utm, degrees).apply(centre.x(), centre.y());
  for (const SearchCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case works on its own copy of the photo, because the EXIF case writes into the file and
    // the others must not see that position.
    const QDir folder(scratch_.filePath(test.name));
    ASSERT_TRUE(folder.mkpath("out"));
    const QString photo = folder.filePath("photo.jpg");
    ASSERT_TRUE(QFile::copy(path("photo.jpg"), photo));
    QStringList arguments{"--base", path("mosaic.vrt"), "--dataset", photo};
    const QString positions = folder.filePath("positions.csv");
    QFile csv(positions);
    switch (test.hint) {
      case Hint::None:
        break;
      case Hint::ExifGps:
        writeGpsPosition(photo, longitude, latitude);
        break;
      case Hint::Positions:
      case Hint::PositionsInDegrees:
      case Hint::PositionsOffTheBase:
      case Hint::PositionsOnAWrongTile: {
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        QPointF at = centre;
        if (test.hint == Hint::PositionsInDegrees) at = {longitude, latitude};
        // 200 km east, while the four tiles side by side span 4 * 349 * 28.5 m, about 39.8 km.
        if (test.hint == Hint::PositionsOffTheBase) at += QPointF(200000, 0);
        // 19,893 m west, still on the mosaic: the hint is accepted and its window searched in
        // vain, unlike the case above, where the position itself is refused.
        if (test.hint == Hint::PositionsOnAWrongTile) at -= QPointF(kTwoTilesMetres, 0);
        // Fixed notation with seven decimals: arg's default of six significant digits would turn a
        // northing of 9115748 into 9.11575e+06 and lose metres. In degrees the seventh decimal is
        // about a centimetre.
        csv.write(QString("name,x,y\nphoto.jpg,%1,%2\n").arg(at.x(), 0, 'f', 7).arg(at.y(), 0, 'f', 7).toUtf8());
        // Closing flushes the buffered text, which the program started below has to find on disk.
        csv.close();
        arguments << "--positions" << positions;
        // The other position cases are in the base's own system and are passed without a code.
        if (test.hint == Hint::PositionsInDegrees) arguments << "--positions-epsg" << "4326";
        break;
      }
    }
    const common::testing::ProgramRun result = run(arguments, folder.filePath("out"));
    // Success is expected for the misleading hints too, since a wrong position must not fail the
    // run.
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
    EXPECT_TRUE(result.output.contains(test.logged)) << result.output.toStdString();
    const ReportRow row = firstReportRow(folder.filePath("out"));
    EXPECT_EQ(row["matched"], "1");
    EXPECT_EQ(row["searched"], test.searched);
    EXPECT_LE(farthestCorner(row, *ownTile_), kBasePixelMetres);
    // The search's scratch files go; the index stays for later runs.
    EXPECT_FALSE(QDir(folder.filePath("out/base_search")).exists());
  }
}

// The steps depend on their order: each run finds the index folder as the one before it left it.
struct IndexStep {
  const char* name;
  bool touchATile;      // a tile's file is changed before the run
  const char* level;    // what the log says of the reduced level
  int computed;         // how many engines computed the level's features
};

TEST_F(MosaicRunTest, BaseIndexIsKeptUntilTheBaseChanges) {
  const QString index = scratch_.filePath("index");
  // The same picture under a second name gives two photos that need the same base features at
  // once.
  ASSERT_TRUE(QFile::copy(path("photo.jpg"), scratch_.filePath("second.jpg")));
  const IndexStep steps[] = {
      {"first run, two photos at once", false, "written to", 1},
      {"second run, same base", false, "reused from", 0},
      {"a tile changed", true, "written to", 1},
  };
  int step = 0;
  for (const IndexStep& test : steps) {
    SCOPED_TRACE(test.name);
    if (test.touchATile) {
      // Only the modification time moves, not the pixels or the mosaic.vrt passed as the base, so
      // the run has to notice a tile behind it. The tile is in the suite's shared mosaic and keeps
      // the new time.
      const std::filesystem::path tile = QFile::encodeName(path("tile_0_0.tif")).toStdString();
      std::filesystem::last_write_time(
          tile, std::filesystem::last_write_time(tile) + std::chrono::seconds(10));
    }
    const QString output = scratch_.filePath(QString("out%1").arg(++step));
    ASSERT_TRUE(QDir().mkpath(output));
    const common::testing::ProgramRun result =
        run({"--base", path("mosaic.vrt"), "--dataset", path("photo.jpg"), "--dataset",
             scratch_.filePath("second.jpg"), "--base-index", index, "--jobs", "2"},
            output);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
    EXPECT_TRUE(result.output.contains(test.level)) << result.output.toStdString();
    // Two photos need the features, so computed and read add up to 2: one computes and the other
    // reads when the index is new (1 + 1), both read when it is reused (0 + 2). A count of 2 here
    // would mean the photos had duplicated the work.
    EXPECT_EQ(int(result.output.count("Base features computed")), test.computed)
        << result.output.toStdString();
    EXPECT_EQ(int(result.output.count("Base features read from the index")), 2 - test.computed)
        << result.output.toStdString();
  }
}

}  // namespace
}  // namespace kartilo::sift

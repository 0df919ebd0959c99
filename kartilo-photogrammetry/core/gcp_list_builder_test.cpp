#include "kartilo-photogrammetry/core/gcp_list_builder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <utility>
#include <vector>

#include "kartilo-photogrammetry/core/dtm_altitudes.h"
#include "kartilo-photogrammetry/core/easting_first_transform.h"
#include "kartilo-photogrammetry/core/gcp_files.h"
#include "kartilo-photogrammetry/core/observations.h"
#include "kartilo-photogrammetry/core/photo_record.h"
#include "kartilo-sift/core/image_output_names.h"
#include "kartilo-sift/core/original_photo_record.h"

namespace kartilo::photogrammetry {
namespace {

// Answers from a table and remembers what it was asked.
class RecordingAltitudes : public AltitudeSource {
 public:
  Altitude getZ(double x, double y) override {
    asked.emplace_back(x, y);
    if (failing || (failingX && *failingX == x))
      return {std::nullopt, QStringLiteral("no data here")};
    return {z, {}};
  }
  std::vector<std::pair<double, double>> asked;
  double z = 12.5;
  bool failing = false;
  std::optional<double> failingX;  // fails only there
};

void writeText(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

QByteArray readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing " + path.toUtf8() + ">";
  return file.readAll();
}

constexpr char kHeader[] = "mapX,mapY,pixelX,pixelY,enable\n";

// Two photographs that share 500.5, 400.25; the second also has that position rejected (flag
// 0) and a position of its own.
class TwoPhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    writeText(path("ORIGINAL_b.tif.points"), QByteArray(kHeader) + "500.5,400.25,30.0,-120.0,1\n" +
                                                 "500.5,400.25,31.0,-121.0,0\n" +
                                                 "600.0,700.0,5.5,-6.5,1\n");
    writeText(path("ORIGINAL_a.tif.points"),
              QByteArray(kHeader) + "500.5,400.25,10.0,-20.0,1\n" + "1.0,2.0,3.0,-4.0,0\n");
    // Not a full-size point file: ignored.
    writeText(path("SCALED_c.tif.points"), QByteArray(kHeader) + "500.5,400.25,1.0,-1.0,1\n");
  }

  QString path(const QString& name) const { return dir_.filePath(name); }
  QString gcp(const QString& name) const { return dir_.filePath(QStringLiteral("GCPs/") + name); }

  GcpBuildInputs inputs(int minimum) const {
    GcpBuildInputs inputs;
    inputs.folder = dir_.path();
    inputs.inEpsg = inputs.outEpsg = inputs.providerEpsg = QStringLiteral("2100");
    inputs.minimumObservations = minimum;
    inputs.makerSite = QStringLiteral("https://maker.example/");
    return inputs;
  }

  QTemporaryDir dir_;
};

TEST_F(TwoPhotos, ObservationsKeepAcceptedLinesInFolderAndFileOrder) {
  const std::vector<Observation> observations =
      readObservations(listPointFiles(dir_.path()), QStringLiteral("2100"), QStringLiteral("2100"))
          .observations;
  ASSERT_EQ(observations.size(), 3u);
  EXPECT_EQ(observations[0].image.name, QStringLiteral("ORIGINAL_A.TIF"));
  EXPECT_EQ(observations[0].image.cameraLabel, QStringLiteral("A.JPG"));
  EXPECT_EQ(observations[1].image.name, QStringLiteral("ORIGINAL_B.TIF"));
  EXPECT_EQ(observations[1].pointFile, 1);
  EXPECT_EQ(observations[1].row, 120.0);
  EXPECT_EQ(observations[2].x, 600.0);
  EXPECT_EQ(observations[2].row, 6.5);
}

// The expected files were checked line by line against the formats the sfm_georef tool,
// VisualSFM and Metashape read.
TEST_F(TwoPhotos, WritesTheFiveFilesByteForByte) {
  RecordingAltitudes altitudes;
  std::vector<int> progress;
  const GcpBuildResult result =
      createlist(inputs(2), altitudes, [&progress](int value) { progress.push_back(value); });
  ASSERT_TRUE(result.built());
  EXPECT_EQ(result.sharedPoints, 1);
  EXPECT_EQ(result.rows, 2);
  EXPECT_TRUE(result.altitudeFailures.empty());
  EXPECT_EQ(altitudes.asked, (std::vector<std::pair<double, double>>{{500.5, 400.25}}));
  // One point among three observations: 50 + 30 / 3.
  EXPECT_EQ(progress, (std::vector<int>{22, 50, 60, 50}));

  const QDir expected(QStringLiteral(KARTILO_PHOTOGRAMMETRY_TESTDATA_DIR "/two_photos"));
  for (const QString& name :
       {QStringLiteral("sfm_georef-link_2100.txt"),
        QStringLiteral("sfm_georef-observation_2100.txt"), QStringLiteral("vsfm_points_2100.gcp"),
        QStringLiteral("Metashape-RunScript_2100.py"), QStringLiteral("gcp_list_2100.txt")}) {
    EXPECT_EQ(readText(gcp(name)), readText(expected.filePath(name))) << name.toStdString();
  }
}

// Files with only their headers would replace a good earlier build with nothing.
TEST_F(TwoPhotos, TooFewObservationsBuildNothing) {
  RecordingAltitudes altitudes;
  const GcpBuildResult result = createlist(inputs(3), altitudes);
  EXPECT_EQ(result.end, GcpBuildEnd::NothingToBuild);
  EXPECT_EQ(result.sharedPoints, 0);
  EXPECT_TRUE(altitudes.asked.empty());
  EXPECT_TRUE(result.files.isEmpty());
  EXPECT_FALSE(QDir(gcp("")).exists());
  EXPECT_TRUE(notBuiltMessage(result, inputs(3)).startsWith("Nothing to build"));
}

// Point files measured each at places of its own (as an earlier refinement did) see the same
// ground a few decimetres apart: nothing is shared exactly, and the message says how many
// places nearly are, in metres or, for a geographic output, in degrees.
TEST(NearlySharedPositions, AreCountedWhenNothingIsSharedExactly) {
  const struct {
    const char* name;
    const char* code;
    QByteArray second;  // the second file's accepted lines; the first holds 500.5,400.25
    int nearly;
  } cases[] = {
      {"0.4 m apart", "2100", "500.9,400.25,1,-1,1\n", 1},
      {"1.5 m apart", "2100", "502.0,400.25,1,-1,1\n", 0},
      {"0.4 m apart in degrees", "4326", "500.5000036,400.25,1,-1,1\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    writeText(dir.filePath("ORIGINAL_a.tif.points"),
              QByteArray(kHeader) + "500.5,400.25,10.0,-20.0,1\n");
    writeText(dir.filePath("ORIGINAL_b.tif.points"), QByteArray(kHeader) + c.second);
    GcpBuildInputs inputs;
    inputs.folder = dir.path();
    inputs.inEpsg = inputs.outEpsg = inputs.providerEpsg = QString(c.code);
    RecordingAltitudes altitudes;
    const GcpBuildResult result = createlist(inputs, altitudes);
    EXPECT_EQ(result.end, GcpBuildEnd::NothingToBuild);
    EXPECT_EQ(result.nearlySharedPoints, 2 * c.nearly);  // the place in each file
    EXPECT_EQ(notBuiltMessage(result, inputs).contains("within a metre of each other"),
              c.nearly > 0)
        << notBuiltMessage(result, inputs).toStdString();
  }
}

TEST_F(TwoPhotos, MissingAltitudeIsWrittenNoneAndReported) {
  RecordingAltitudes altitudes;
  altitudes.failingX = 600.0;
  std::vector<int> reported;
  const GcpBuildResult result = createlist(
      inputs(1), altitudes, {},
      [&reported](const AltitudeFailure& failure) { reported.push_back(failure.number); });
  EXPECT_EQ(reported, std::vector<int>{2});
  ASSERT_EQ(result.altitudeFailures.size(), 1u);
  EXPECT_EQ(result.altitudeFailures[0].reason, QStringLiteral("no data here"));
  EXPECT_EQ(readText(gcp("sfm_georef-link_2100.txt")),
            "x y z descriptor\n500.5 400.25 12.5 target_1\n600.0 700.0 None target_2\n");
  EXPECT_TRUE(readText(gcp("Metashape-RunScript_2100.py")).contains("2 : (600.0,700.0,None),"));
  // OpenDroneMap has no word for a missing altitude: the row is left out and counted.
  EXPECT_EQ(result.odmRowsWithoutAltitude, 1);
  EXPECT_FALSE(readText(gcp("gcp_list_2100.txt")).contains("600.0"));

  // With no altitude at all the files would hold nothing usable: the earlier ones stay.
  writeText(gcp("sfm_georef-link_2100.txt"), "earlier\n");
  altitudes.failing = true;
  const GcpBuildResult none = createlist(inputs(1), altitudes);
  EXPECT_EQ(none.end, GcpBuildEnd::NoAltitudeFound);
  EXPECT_TRUE(none.files.isEmpty());
  EXPECT_EQ(readText(gcp("sfm_georef-link_2100.txt")), "earlier\n");
}

TEST_F(TwoPhotos, HeightsRecordedFromATerrainModelReplaceTheAltitudeSource) {
  // kartilo-sift's record beside b's points: a height for the shared point and one for a
  // position no point file holds; a's record has none.
  writeText(path("ORIGINAL_b.tif.points.json"),
            R"({"photo": "/p/b.jpg", "rotation": 0, "terrain_model": "/p/dem.tif",
                "heights": [[500.5, 400.25, 321.75], [9.0, 9.0, 1.0]]})");
  RecordingAltitudes altitudes;
  const GcpBuildResult result = createlist(inputs(1), altitudes);
  ASSERT_TRUE(result.built());
  EXPECT_EQ(result.recordedAltitudes, 1);
  // Only the point without a recorded height is asked for.
  EXPECT_EQ(altitudes.asked, (std::vector<std::pair<double, double>>{{600.0, 700.0}}));
  EXPECT_EQ(readText(gcp("sfm_georef-link_2100.txt")),
            "x y z descriptor\n500.5 400.25 321.75 target_1\n600.0 700.0 12.5 target_2\n");
}

// The bar is scaled by the observations; 50 + 30 / 12 = 52.5 goes to the even 52.
TEST(GcpListBuilder, ProgressRoundsHalfwayToEven) {
  QTemporaryDir dir;
  QByteArray rows(kHeader);
  for (int i = 0; i < 12; ++i) rows += "1.0,2.0,3.0,-4.0,1\n";
  writeText(dir.filePath("ORIGINAL_a.tif.points"), rows);
  GcpBuildInputs inputs;
  inputs.folder = dir.path();
  inputs.inEpsg = inputs.outEpsg = inputs.providerEpsg = QStringLiteral("2100");
  inputs.minimumObservations = 1;
  RecordingAltitudes altitudes;
  std::vector<int> progress;
  createlist(inputs, altitudes, [&progress](int value) { progress.push_back(value); });
  EXPECT_EQ(progress, (std::vector<int>{22, 50, 52, 50}));
}

TEST(GcpListBuilder, FolderWithoutAcceptedMatchesWritesNothing) {
  QTemporaryDir dir;
  writeText(dir.filePath("ORIGINAL_a.tif.points"), QByteArray(kHeader) + "1.0,2.0,3.0,-4.0,0\n");
  GcpBuildInputs inputs;
  inputs.folder = dir.path();
  inputs.inEpsg = inputs.outEpsg = inputs.providerEpsg = QStringLiteral("2100");
  RecordingAltitudes altitudes;
  const GcpBuildResult result = createlist(inputs, altitudes);
  EXPECT_FALSE(result.built());
  EXPECT_FALSE(QDir(dir.filePath("GCPs")).exists());
}

TEST(GcpListBuilder, UnreadableLineNamesFileAndLine) {
  QTemporaryDir dir;
  writeText(dir.filePath("ORIGINAL_a.tif.points"),
            QByteArray(kHeader) + "1.0,2.0,3.0,-4.0,1\n1.0,north,3.0,-4.0,1\n");
  GcpBuildInputs inputs;
  inputs.folder = dir.path();
  inputs.inEpsg = inputs.outEpsg = inputs.providerEpsg = QStringLiteral("2100");
  RecordingAltitudes altitudes;
  try {
    createlist(inputs, altitudes);
    FAIL() << "no error";
  } catch (const PointFileError& error) {
    EXPECT_TRUE(QString(error.what()).contains("ORIGINAL_a.tif.points, line 3")) << error.what();
  }
}

TEST(GcpListBuilder, ProviderCodeThatProjRejectsFailsBeforeAnyFile) {
  QTemporaryDir dir;
  writeText(dir.filePath("ORIGINAL_a.tif.points"), QByteArray(kHeader) + "1.0,2.0,3.0,-4.0,1\n");
  GcpBuildInputs inputs;
  inputs.folder = dir.path();
  inputs.inEpsg = inputs.outEpsg = QStringLiteral("2100");
  inputs.providerEpsg = QStringLiteral("None");
  inputs.minimumObservations = 1;
  RecordingAltitudes altitudes;
  EXPECT_THROW(createlist(inputs, altitudes), ConversionError);
  EXPECT_FALSE(QDir(dir.filePath("GCPs")).exists());
}

// Greek Grid to WGS 84: the positions reach the provider as longitude, latitude whatever the
// axis order of EPSG:4326.
TEST(GcpListBuilder, ConvertsToTheProviderWithLongitudeFirst) {
  QTemporaryDir dir;
  writeText(dir.filePath("ORIGINAL_a.tif.points"),
            QByteArray(kHeader) + "476000.0,4205000.0,3.0,-4.0,1\n");
  GcpBuildInputs inputs;
  inputs.folder = dir.path();
  inputs.inEpsg = inputs.outEpsg = QStringLiteral("2100");
  inputs.providerEpsg = QStringLiteral("4326");
  inputs.minimumObservations = 1;
  RecordingAltitudes altitudes;
  createlist(inputs, altitudes);
  ASSERT_EQ(altitudes.asked.size(), 1u);
  EXPECT_NEAR(altitudes.asked[0].first, 23.73, 0.05);
  EXPECT_NEAR(altitudes.asked[0].second, 37.99, 0.05);
}

TEST(GcpListBuilder, InputPositionsAreConvertedBeforeTheyAreCompared) {
  QTemporaryDir dir;
  writeText(dir.filePath("ORIGINAL_a.tif.points"),
            QByteArray(kHeader) + "23.73,37.99,3.0,-4.0,1\n");
  writeText(dir.filePath("ORIGINAL_b.tif.points"),
            QByteArray(kHeader) + "23.73,37.99,7.0,-8.0,1\n");
  GcpBuildInputs inputs;
  inputs.folder = dir.path();
  inputs.inEpsg = QStringLiteral("4326");
  inputs.outEpsg = inputs.providerEpsg = QStringLiteral("2100");
  RecordingAltitudes altitudes;
  const GcpBuildResult result = createlist(inputs, altitudes);
  EXPECT_EQ(result.sharedPoints, 1);
  ASSERT_EQ(altitudes.asked.size(), 1u);
  EXPECT_NEAR(altitudes.asked[0].first, 476000.0, 5000.0);
  EXPECT_NEAR(altitudes.asked[0].second, 4205000.0, 5000.0);
}

// A name that holds every character that ends or escapes a Python string and that the other
// files can carry (a double quote they cannot: such names are refused).
TEST(GcpListBuilder, RunScriptCompilesWhateverTheImageNamesHold) {
  QTemporaryDir dir;
  const QString name = QStringLiteral("ORIGINAL_it's a \\ test\u00e9.tif.points");
  writeText(dir.filePath(name), QByteArray(kHeader) + "1.0,2.0,3.0,-4.0,1\n");
  writeText(dir.filePath("ORIGINAL_x'); import os #.tif.points"),
            QByteArray(kHeader) + "1.0,2.0,3.0,-4.0,1\n");
  GcpBuildInputs inputs;
  inputs.folder = dir.path();
  inputs.inEpsg = inputs.outEpsg = inputs.providerEpsg = QStringLiteral("2100");
  RecordingAltitudes altitudes;
  const GcpBuildResult result = createlist(inputs, altitudes);
  ASSERT_EQ(result.rows, 2);
  const QString script = dir.filePath("GCPs/Metashape-RunScript_2100.py");
  EXPECT_FALSE(readText(script).contains("import os"));

  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-m"), QStringLiteral("py_compile"), script});
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

  // The labels must also read back as the names Metashape compares against.
  QProcess check;
  check.start(
      QStringLiteral("/usr/bin/python3"),
      {QStringLiteral("-c"),
       QStringLiteral("import ast,sys\n"
                      "src=open(sys.argv[1],encoding='utf-8').read()\n"
                      "for n in ast.walk(ast.parse(src)):\n"
                      "  if isinstance(n,ast.Call) and getattr(n.func,'attr','')=='index':\n"
                      "    print(n.args[0].value)\n"),
       script});
  ASSERT_TRUE(check.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(check.readAllStandardOutput()),
            QStringLiteral("IT'S A \\ TEST\u00c9.JPG\nX'); IMPORT OS #.JPG\n"));
}

TEST(PythonStringLiteral, EscapesWhatWouldEndOrChangeTheString) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("plain.JPG"), QStringLiteral("'plain.JPG'")},
      {QStringLiteral("a'b\"c\\d"), QStringLiteral("'a\\'b\\\"c\\\\d'")},
      {QStringLiteral("line\nbreak"), QStringLiteral("'line\\x0abreak'")},
      {QStringLiteral("\u00e9\u4e2d"), QStringLiteral("'\\xe9\\u4e2d'")},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(pythonStringLiteral(text), literal) << text.toStdString();
  }
}

// The DEM of Olinda in UTM zone 25S; the output system is the DTM's, so nothing is converted.
TEST(DtmAltitudes, ReadsBandOneAtTheTruncatedCell) {
  DtmAltitudes dtm(QStringLiteral(KARTILO_PHOTOGRAMMETRY_DTM));
  const double g0 = 288776.250000803149305;
  const double g3 = 9120760.750028736889362;
  const double size = 89.994067349451157;
  // Column 10, row 20 (gdallocationinfo: 71), near both ends of the cell.
  for (const double offset : {0.01, 0.99}) {
    const Altitude altitude = dtm.getZ(g0 + (10 + offset) * size, g3 - (20 + offset) * size);
    ASSERT_TRUE(altitude.found()) << altitude.failure.toStdString();
    EXPECT_EQ(*altitude.value, 71.0);
  }
  EXPECT_EQ(*dtm.getZ(g0 + 0.5 * size, g3 - 0.5 * size).value, 38.0);
  // West of the raster by less than one cell: the index truncates to 0, not -1.
  EXPECT_TRUE(dtm.getZ(g0 - 0.5 * size, g3 - 0.5 * size).found());
  for (const auto& [x, y] :
       {std::pair{g0 - 1.5 * size, g3 - 10.0}, std::pair{g0 + 10.0, g3 + 1.5 * size},
        std::pair{g0 + 111.5 * size, g3 - 10.0}, std::pair{g0 + 10.0, g3 - 111.5 * size}}) {
    const Altitude outside = dtm.getZ(x, y);
    EXPECT_FALSE(outside.found());
    EXPECT_TRUE(outside.failure.contains("outside")) << outside.failure.toStdString();
  }
}

TEST(DtmAltitudes, UnreadableRasterGivesNoAltitude) {
  QTemporaryDir dir;
  writeText(dir.filePath("dtm.tif"), "not a raster");
  DtmAltitudes dtm(dir.filePath("dtm.tif"));
  EXPECT_FALSE(dtm.getZ(0.0, 0.0).found());
  EXPECT_FALSE(dtm.getZ(0.0, 0.0).failure.isEmpty());
}

TEST(GcpListBuilder, DtmInTheOutputSystemWritesNoneOutsideIt) {
  QTemporaryDir dir;
  writeText(
      dir.filePath("ORIGINAL_a.tif.points"),
      QByteArray(kHeader) + "288781.25,9120755.75,3.0,-4.0,1\n" + "1000.0,2000.0,5.0,-6.0,1\n");
  GcpBuildInputs inputs;
  inputs.folder = dir.path();
  inputs.inEpsg = inputs.outEpsg = inputs.providerEpsg = QStringLiteral("32725");
  inputs.minimumObservations = 1;
  DtmAltitudes dtm(QStringLiteral(KARTILO_PHOTOGRAMMETRY_DTM));
  const GcpBuildResult result = createlist(inputs, dtm);
  ASSERT_EQ(result.altitudeFailures.size(), 1u);
  EXPECT_EQ(result.altitudeFailures[0].number, 2);
  EXPECT_EQ(readText(dir.filePath("GCPs/sfm_georef-link_32725.txt")),
            "x y z descriptor\n288781.25 9120755.75 38.0 target_1\n1000.0 2000.0 None target_2\n");
}

// kartilo-sift writes the record where its full-size points are; the builder reads it back.
TEST(PhotoRecord, NamesTheUserPhotoUnlessThePixelsBelongToATurnedCopy) {
  QTemporaryDir dir;
  // The names of a subsampled run of the photo.
  const sift::ImageOutputNames names = sift::imageOutputNames(
      dir.path(), "/flights/2026/dji_0042.jpg", false, sift::PreparationWay::ImageLibrary);
  const QString points = dir.filePath("ORIGINAL_dji_0042.tif.points");
  ASSERT_EQ(names.originalPoints, points);
  // No full-size points: nothing to record.
  sift::recordOriginalPhoto(names, "/flights/2026/DJI_0042.JPG", 0);
  EXPECT_FALSE(QFile::exists(photoRecordPath(points)));

  writeText(points, QByteArray(kHeader) + "1.0,2.0,3.0,-4.0,1\n");
  EXPECT_EQ(imageNameOfPointFile(points).name, QStringLiteral("ORIGINAL_DJI_0042.TIF"));
  const struct {
    int rotation;
    const char* name;
    const char* label;
  } cases[] = {
      {0, "DJI_0042.JPG", "DJI_0042.JPG"},
      {360, "DJI_0042.JPG", "DJI_0042.JPG"},
      {90, "ORIGINAL_DJI_0042.TIF", "DJI_0042.JPG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    sift::recordOriginalPhoto(names, "/flights/2026/DJI_0042.JPG", c.rotation);
    EXPECT_EQ(imageNameOfPointFile(points).name, QString(c.name));
    EXPECT_EQ(imageNameOfPointFile(points).cameraLabel, QString(c.label));
  }
  // A record that cannot be read leaves the rule of the point file's name.
  writeText(photoRecordPath(points), "{\"photo\": 42}");
  EXPECT_EQ(imageNameOfPointFile(points).name, QStringLiteral("ORIGINAL_DJI_0042.TIF"));
}

}  // namespace
}  // namespace kartilo::photogrammetry

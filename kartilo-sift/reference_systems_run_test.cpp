// kartilo-sift from the command line on the sample base in other reference systems: the
// footprint must land where the sample's known homography puts the photo.
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTextStream>
#include <array>
#include <cmath>
#include <memory>
#include <tuple>

#include "common/coordinate_conversion.h"
#include "common/gdal_dataset.h"
#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

const QString kSamples = QStringLiteral(KARTILO_SAMPLES_DIR);
// One pixel of the sample base on the ground.
constexpr double kBasePixelMetres = 28.5;

struct LonLat {
  double lon = 0;
  double lat = 0;
};

double metresBetween(const LonLat& a, const LonLat& b) {
  const double degree = 111320.0;
  const double dx = (a.lon - b.lon) * degree * std::cos(a.lat * M_PI / 180.0);
  const double dy = (a.lat - b.lat) * degree;
  return std::hypot(dx, dy);
}

// The photo's four corners on the ground: the truth homography carries photo pixels onto base
// pixels, the base's geotransform into SIRGAS 2000 / UTM 25S.
std::array<LonLat, 4> truthCorners() {
  QFile file(kSamples + "/olinda_photo_truth.txt");
  EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  QTextStream in(&file);
  std::vector<double> h;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    for (const QString& number : line.split(' ', Qt::SkipEmptyParts))
      h.push_back(number.toDouble());
  }
  EXPECT_EQ(h.size(), 9u);
  const QSize photo = QImageReader(kSamples + "/olinda_photo.jpg").size();
  const common::GdalDataset base = common::openRaster(kSamples + "/olinda_base.tif");
  double g[6];
  EXPECT_EQ(GDALGetGeoTransform(base.get(), g), CE_None);
  const double corners[4][2] = {{0, 0},
                                {double(photo.width()), 0},
                                {double(photo.width()), double(photo.height())},
                                {0, double(photo.height())}};
  std::array<LonLat, 4> truth;
  for (int i = 0; i < 4; ++i) {
    const double x = corners[i][0];
    const double y = corners[i][1];
    const double w = h[6] * x + h[7] * y + h[8];
    const double column = (h[0] * x + h[1] * y + h[2]) / w;
    const double row = (h[3] * x + h[4] * y + h[5]) / w;
    const auto [lon, lat] =
        common::ConvertCoords(4326, 31985, g[0] + column * g[1], g[3] + row * g[5]);
    truth[i] = {lon, lat};
  }
  return truth;
}

// The footprint's ring without its closing point.
std::vector<LonLat> footprintCorners(const QString& kml) {
  QFile file(kml);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  std::vector<LonLat> ring;
  for (int i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].trimmed() != "<coordinates>") continue;
    for (const QString& point : lines[i + 1].trimmed().split(' ', Qt::SkipEmptyParts)) {
      const QStringList parts = point.split(',');
      if (parts.size() == 3) ring.push_back({parts[0].toDouble(), parts[1].toDouble()});
    }
  }
  if (!ring.empty()) ring.pop_back();
  return ring;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ReferenceSystemsRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GDALAllRegister();
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
  }

  void SetUp() override {
    ASSERT_TRUE(QFile::copy(kSamples + "/olinda_photo.jpg", inputs_.filePath("olinda_photo.jpg")));
  }

  // `source` warped into `system`; an empty `path` keeps the result in memory.
  static common::GdalDataset warp(GDALDatasetH source, const QString& path, const QString& system) {
    CPLStringList arguments;
    for (const char* argument : {"-r", "bilinear", "-of"}) arguments.AddString(argument);
    arguments.AddString(path.isEmpty() ? "MEM" : "GTiff");
    arguments.AddString("-t_srs");
    arguments.AddString(system.toUtf8().constData());
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(arguments.List(), nullptr);
    GDALDatasetH sources[] = {source};
    common::GdalDataset warped(
        GDALWarp(QFile::encodeName(path).constData(), nullptr, 1, sources, options, nullptr));
    GDALWarpAppOptionsFree(options);
    EXPECT_TRUE(warped) << CPLGetLastErrorMsg();
    return warped;
  }

  // The sample base warped into `system` as a GeoTIFF without side files.
  QString warpedBase(const QString& name, const QString& system) {
    const common::GdalDataset sample = common::openRaster(kSamples + "/olinda_base.tif");
    const QString path = inputs_.filePath(name);
    warp(sample.get(), path, system);
    return path;
  }

  common::testing::ProgramRun run(const QString& base, const QStringList& more = {}) {
    const common::testing::ProgramRun result = common::testing::runProgram(
        KARTILO_SIFT_EXE,
        // The working copies these figures were taken at (the default stops at the base's size).
        QStringList{"--base", base, "--dataset", inputs_.filePath("olinda_photo.jpg"), "--output",
                    output_.path(), "--subsampling", "500"} +
            more,
        common::testing::headlessEnvironment(home_.path()));
    EXPECT_FALSE(result.timedOut) << "kartilo-sift did not end";
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
    return result;
  }

  void expectFootprintOnTruth(const std::array<LonLat, 4>& truth = truthCorners()) {
    const std::vector<LonLat> corners =
        footprintCorners(output_.filePath("olinda_photo_footprint.kml"));
    ASSERT_EQ(corners.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_LT(metresBetween(corners[i], truth[i]), kBasePixelMetres)
          << corners[i].lon << ", " << corners[i].lat << " instead of " << truth[i].lon << ", "
          << truth[i].lat;
    }
  }

  // The map columns of the control points, easting first.
  std::vector<std::pair<double, double>> mapColumns() {
    QFile file(output_.filePath("SCALED_olinda_photo.tif.points"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    std::vector<std::pair<double, double>> points;
    for (const QByteArray& line : file.readAll().split('\n')) {
      const QList<QByteArray> fields = line.split(',');
      if (fields.size() != 5 || line.startsWith("mapX")) continue;
      points.emplace_back(fields[0].toDouble(), fields[1].toDouble());
    }
    EXPECT_FALSE(points.empty());
    return points;
  }

  QTemporaryDir inputs_;
  QTemporaryDir output_;
  QTemporaryDir home_;
};

class WarpedBaseTest : public ReferenceSystemsRunTest, public ::testing::WithParamInterface<int> {};

// Where the footprint of a base warped into `epsg` belongs. No transformation leads from
// SIRGAS 2000 to every datum: gdalwarp then carries the grid across unshifted (its own
// geographic system taken for SIRGAS 2000), while the way back to WGS 84 applies the datum's
// published shift, as cs2cs does (DHDN's is about 560 m at Olinda, far outside its area). The
// truth follows the same two steps; for 4674 and 3006, whose datums are WGS 84's to the metre,
// it stays as it is.
std::array<LonLat, 4> truthThrough(int epsg) {
  OGRSpatialReference projected;
  EXPECT_EQ(projected.importFromEPSG(epsg), OGRERR_NONE);
  projected.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRSpatialReference geographic;
  geographic.CopyGeogCSFrom(&projected);
  geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> unshifted(
      OGRCreateCoordinateTransformation(&geographic, &projected));
  std::array<LonLat, 4> truth = truthCorners();
  for (LonLat& corner : truth) {
    double x = corner.lon;
    double y = corner.lat;
    EXPECT_TRUE(unshifted->Transform(1, &x, &y));
    std::tie(corner.lon, corner.lat) = common::ConvertCoords(4326, epsg, x, y);
  }
  return truth;
}

TEST_P(WarpedBaseTest, FootprintLiesOnTheTruth) {
  const int epsg = GetParam();
  const QString base = warpedBase(QString("base_%1.tif").arg(epsg), QString("EPSG:%1").arg(epsg));
  const common::testing::ProgramRun result = run(base);
  EXPECT_TRUE(result.output.contains(QString("EPSG %1").arg(epsg))) << result.output.toStdString();
  expectFootprintOnTruth(truthThrough(epsg));
}

// A geographic system other than 4326 and two northing-first grids.
INSTANTIATE_TEST_SUITE_P(AuthorityAxisOrders, WarpedBaseTest, ::testing::Values(4674, 3006, 31468));

TEST_F(ReferenceSystemsRunTest, OutputSystemGovernsWorldFileProjectionFilesAndMapColumns) {
  ASSERT_TRUE(QFile::copy(kSamples + "/olinda_base.tif", inputs_.filePath("olinda_base.tif")));
  run(inputs_.filePath("olinda_base.tif"), {"--output-epsg", "4326"});

  const QList<QByteArray> world = readAll(output_.filePath("SCALED_olinda_base.tfw")).split('\n');
  ASSERT_GE(world.size(), 6);
  EXPECT_NEAR(world[4].toDouble(), -34.9, 0.1);
  EXPECT_NEAR(world[5].toDouble(), -8.0, 0.1);
  for (const char* prj : {"SCALED_olinda_base.prj", "SCALED_olinda_photo_HOM.prj"}) {
    SCOPED_TRACE(prj);
    const QByteArray text = readAll(output_.filePath(prj));
    EXPECT_TRUE(text.startsWith("GEOGCS[\"GCS_WGS_1984\"")) << text.toStdString();
  }
  for (const auto& [x, y] : mapColumns()) {
    EXPECT_NEAR(x, -34.87, 0.05);
    EXPECT_NEAR(y, -7.99, 0.05);
  }
  expectFootprintOnTruth();
}

// The toolkit's own output form as a base: an image, a world file and an ESRI projection file.
TEST_F(ReferenceSystemsRunTest, JpegBaseWithWorldFileAndEsriProjectionFile) {
  const common::GdalDataset sample = common::openRaster(kSamples + "/olinda_base.tif");
  const QString jpeg = inputs_.filePath("olinda_base.jpg");
  CPLStringList arguments;
  arguments.AddString("-of");
  arguments.AddString("JPEG");
  GDALTranslateOptions* options = GDALTranslateOptionsNew(arguments.List(), nullptr);
  const common::GdalDataset written(
      GDALTranslate(QFile::encodeName(jpeg).constData(), sample.get(), options, nullptr));
  GDALTranslateOptionsFree(options);
  ASSERT_TRUE(written);
  QFile::remove(jpeg + ".aux.xml");
  QFile::remove(inputs_.filePath("olinda_base.wld"));
  ASSERT_TRUE(QFile::copy(kSamples + "/olinda_base.tfw", inputs_.filePath("olinda_base.jgw")));
  ASSERT_TRUE(QFile::copy(kSamples + "/olinda_base.prj", inputs_.filePath("olinda_base.prj")));

  const common::testing::ProgramRun result = run(jpeg);
  EXPECT_TRUE(result.output.contains("EPSG 31985")) << result.output.toStdString();
  // Metres of UTM 25S, not pixels.
  for (const auto& [x, y] : mapColumns()) {
    EXPECT_NEAR(x, 293800, 6000);
    EXPECT_NEAR(y, 9115700, 6000);
  }
  expectFootprintOnTruth();
}

// A national grid given by its parameters, as aerial surveys deliver it: no EPSG code, but a
// system all the same.
TEST_F(ReferenceSystemsRunTest, BaseInASystemWithoutEpsgCode) {
  const QString base =
      warpedBase("base_tmerc.tif",
                 "+proj=tmerc +lat_0=0 +lon_0=-35 +k=0.9999 +x_0=400000 +y_0=8000000 "
                 "+datum=WGS84 +units=m");
  const common::testing::ProgramRun result = run(base);
  EXPECT_TRUE(result.output.contains("EPSG 00000")) << result.output.toStdString();
  for (const char* prj : {"SCALED_base_tmerc.prj", "SCALED_olinda_photo_HOM.prj"}) {
    SCOPED_TRACE(prj);
    const QByteArray text = readAll(output_.filePath(prj));
    EXPECT_TRUE(text.contains("Transverse_Mercator")) << text.toStdString();
    EXPECT_TRUE(text.contains("PARAMETER[\"Central_Meridian\",-35.0]")) << text.toStdString();
  }
  // Metres of the grid (false easting 400 km, false northing 8000 km), not degrees or pixels.
  for (const auto& [x, y] : mapColumns()) {
    EXPECT_NEAR(x, 414000, 8000);
    EXPECT_NEAR(y, 7116000, 10000);
  }
  expectFootprintOnTruth();
}

}  // namespace
}  // namespace kartilo::sift

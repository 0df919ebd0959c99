// kartilo-sift --dtm on a photo over relief, rendered through a known camera over a known
// ground: the fitted camera, the footprint, the true orthophoto and the matches kept against
// that truth; and the cases where no camera may be accepted.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <functional>
#include <iostream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "common/gdal_dataset.h"
#include "common/testing/program_run.h"
#include "kartilo-sift/testing/relief_truth.h"

namespace kartilo::sift {
namespace {

constexpr double kBasePixelMetres = 28.4999999993 / 11.5;  // the pair's orthophoto
constexpr double kPhotoPixelMetres = 1.75;                 // the photo's, at mean ground height

common::testing::ProgramRun runSift(const QStringList& arguments, const QString& home) {
  const common::testing::ProgramRun result = common::testing::runProgram(
      KARTILO_SIFT_EXE, arguments, common::testing::headlessEnvironment(home), {}, 600000);
  EXPECT_FALSE(result.timedOut) << "kartilo-sift did not end";
  return result;
}

QJsonObject readJson(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return QJsonDocument::fromJson(file.readAll()).object();
}

// The report's one row as name -> text.
std::map<QString, QString> reportRow(const QString& folder) {
  QFile file(folder + "/run_report.csv");
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  std::map<QString, QString> row;
  if (lines.size() < 2) return row;
  const QList<QByteArray> names = lines[0].trimmed().split(',');
  const QList<QByteArray> values = lines[1].trimmed().split(',');
  for (int i = 0; i < names.size() && i < values.size(); ++i) row[names[i]] = values[i];
  return row;
}

// A copy of the photo whose EXIF block gives its focal length: `focalPixels` as 25 mm on a
// sensor of focalPixels / 25 pixels per millimetre.
void writeFocalLength(const QString& photo, double focalPixels) {
  auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  exif["Exif.Photo.FocalLength"] = Exiv2::Rational(25, 1);
  exif["Exif.Photo.FocalPlaneXResolution"] =
      Exiv2::Rational(int(std::lround(focalPixels * 40)), 1000);
  exif["Exif.Photo.FocalPlaneYResolution"] =
      Exiv2::Rational(int(std::lround(focalPixels * 40)), 1000);
  exif["Exif.Photo.FocalPlaneResolutionUnit"] = uint16_t(4);  // millimetres
  image->writeMetadata();
}

// How far the orthophoto lies from the photo resampled through the true camera onto the same
// grid: the largest shift phase correlation finds in windows wholly inside the photo, in metres.
double orthophotoShiftMetres(const QString& ortho, const QString& photo,
                             const testing::ReliefTruth& truth) {
  const common::GdalErrorCapture capture;
  const common::GdalDataset raster = common::tryOpenRaster(ortho);
  if (!raster) return INFINITY;
  std::array<double, 6> g{};
  GDALGetGeoTransform(raster.get(), g.data());
  const int w = GDALGetRasterXSize(raster.get());
  const int h = GDALGetRasterYSize(raster.get());
  cv::Mat grey(h, w, CV_8U);
  cv::Mat alpha(h, w, CV_8U);
  std::array<cv::Mat, 3> rgb{cv::Mat(h, w, CV_8U), cv::Mat(h, w, CV_8U), cv::Mat(h, w, CV_8U)};
  for (int band = 1; band <= 4; ++band) {
    cv::Mat& into = band == 4 ? alpha : rgb[band - 1];
    if (GDALRasterIO(GDALGetRasterBand(raster.get(), band), GF_Read, 0, 0, w, h, into.data, w, h,
                     GDT_Byte, 0, 0) != CE_None) {
      return INFINITY;
    }
  }
  cv::Mat colour;
  cv::merge(std::vector<cv::Mat>{rgb[2], rgb[1], rgb[0]}, colour);
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);

  const cv::Mat source = cv::imread(photo.toStdString(), cv::IMREAD_GRAYSCALE);
  cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const QPointF p = truth.photoPixel(g[0] + (c + 0.5) * g[1], g[3] + (r + 0.5) * g[5]);
      // Corner convention to OpenCV's pixel centres.
      mapX.at<float>(r, c) = float(p.x() - 0.5);
      mapY.at<float>(r, c) = float(p.y() - 0.5);
    }
  }
  cv::Mat expected;
  cv::remap(source, expected, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_CONSTANT, 0);

  constexpr int kWindow = 128;
  double largest = 0;
  int windows = 0;
  for (int r = 0; r + kWindow <= h; r += kWindow) {
    for (int c = 0; c + kWindow <= w; c += kWindow) {
      const cv::Rect window(c, r, kWindow, kWindow);
      double lowest = 0;
      cv::minMaxLoc(alpha(window), &lowest);
      if (lowest < 255) continue;
      cv::Mat a, b;
      grey(window).convertTo(a, CV_64F);
      expected(window).convertTo(b, CV_64F);
      const cv::Point2d shift = cv::phaseCorrelate(a, b);
      largest = std::max(largest, std::hypot(shift.x, shift.y) * g[1]);
      ++windows;
    }
  }
  EXPECT_GE(windows, 20) << "too few windows inside the orthophoto";
  return largest;
}

class ReliefCameraRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pair_ = new QTemporaryDir;
    QProcess maker;
    maker.start(QString(KARTILO_SOURCE_DIR) + "/scripts/make-relief-pair", {pair_->path()});
    const bool ended = maker.waitForFinished(600000);
    if (!ended) maker.kill();
    makerError_ = QString::fromLocal8Bit(maker.readAllStandardError());
    made_ = ended && maker.exitCode() == 0;
  }
  static void TearDownTestSuite() { delete pair_; }

  void SetUp() override {
    // The maker needs Python's OpenCV binding (python3-opencv), as the sample pair's does.
    if (makerError_.contains("No module named")) GTEST_SKIP() << makerError_.toStdString();
    ASSERT_TRUE(made_) << makerError_.toStdString();
  }

  static QString pair(const QString& name) { return pair_->filePath(name); }

 public:
  static QString pairPath(const QString& name) { return pair_->filePath(name); }

 protected:
  static QTemporaryDir* pair_;
  static QString makerError_;
  static bool made_;
  QTemporaryDir home_;
};

QTemporaryDir* ReliefCameraRunTest::pair_ = nullptr;
QString ReliefCameraRunTest::makerError_;
bool ReliefCameraRunTest::made_ = false;

// The ways a user runs the pair with its terrain model, and how near the truth each comes.
struct TruthCase {
  const char* name;
  QStringList options;
  double acrossMetres;  // the camera's position, horizontally
  double upShare;       // and in height, as a share of the camera's height above the ground
  // The file whose enabled points are the camera's kept matches, and its pixels per photo pixel.
  const char* points;
  double pointScale;
  // The 95th percentile of the full-size points' error that the case must keep below.
  std::optional<double> fullSizeP95;
};

void PrintTo(const TruthCase& c, std::ostream* out) { *out << c.name; }

class ReliefCameraTruth : public ReliefCameraRunTest,
                          public ::testing::WithParamInterface<TruthCase> {};

TEST_P(ReliefCameraTruth, CameraOrthophotoFootprintAndMatchesAgreeWithTheTruth) {
  const TruthCase& c = GetParam();
  const std::optional<testing::ReliefTruth> truth =
      testing::ReliefTruth::read(pair("relief_photo_camera.txt"), pair("relief_dem.tif"));
  ASSERT_TRUE(truth);
  QTemporaryDir output;
  const common::testing::ProgramRun run =
      runSift(QStringList{"--base", pair("fine_base.tif"), "--dataset", pair("relief_photo.jpg"),
                          "--output", output.path(), "--dtm", pair("relief_dem.tif")} +
                  c.options,
              home_.path());
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();
  ASSERT_TRUE(run.output.contains("Camera: ")) << run.output.toStdString();

  // The camera: within a few metres of the truth, from about 4.4 km above the ground.
  const QJsonObject camera = readJson(output.filePath("relief_photo_camera.json"));
  const QJsonArray position = camera.value("position").toArray();
  ASSERT_EQ(position.size(), 3);
  const auto& centre = truth->centre();
  const double across =
      std::hypot(position[0].toDouble() - centre[0], position[1].toDouble() - centre[1]);
  const double up = std::abs(position[2].toDouble() - centre[2]);
  const double above = centre[2] - truth->height(centre[0], centre[1]);
  std::cout << c.name << ": camera " << across << " m across, " << up
            << " m up from the truth; focal " << camera.value("focal_px").toDouble()
            << " px (truth " << truth->focal() << ")" << std::endl;
  EXPECT_LE(across, c.acrossMetres);
  EXPECT_LE(up, c.upShare * above);
  // The file states how well the position is known, and the truth lies within three of its
  // standard deviations: along the view the height goes with the focal length.
  const QJsonArray spread = camera.value("position_std_m").toArray();
  ASSERT_EQ(spread.size(), 3);
  std::cout << c.name << ": one standard deviation " << spread[0].toDouble() << ", "
            << spread[1].toDouble() << ", " << spread[2].toDouble() << " m" << std::endl;
  EXPECT_LE(std::abs(position[0].toDouble() - centre[0]), 3 * spread[0].toDouble());
  EXPECT_LE(std::abs(position[1].toDouble() - centre[1]), 3 * spread[1].toDouble());
  EXPECT_LE(up, 3 * spread[2].toDouble());
  EXPECT_NEAR(camera.value("focal_px").toDouble(), truth->focal(), c.upShare * truth->focal());
  EXPECT_EQ(camera.value("map_system").toObject().value("epsg").toInt(), 31985);

  // The report's figures are the camera's, with its check points held out of the fit.
  const std::map<QString, QString> row = reportRow(output.path());
  EXPECT_EQ(row.at("model"), "camera");
  EXPECT_LT(row.at("camera_rms_px").toDouble(), 0.5);
  EXPECT_GT(row.at("camera_rms_px").toDouble(), 0.0);
  EXPECT_LT(row.at("check_rmse_px").toDouble(), 0.5);
  EXPECT_GT(row.at("check_rmse_px").toDouble(), 0.0);
  // The ground is not flat, but the camera places the photo over it: no relief warning.
  EXPECT_GT(row.at("plane_misfit_px").toDouble(), 2.0);
  EXPECT_FALSE(run.output.contains("not flat")) << run.output.toStdString();

  // The footprint's corners: the true camera sees them at the photo's corners, within a base
  // pixel on the ground.
  const QSize photo(1500, 1000);
  const std::array<std::pair<const char*, QPointF>, 4> corners{{
      {"top_left", QPointF(0, 0)},
      {"top_right", QPointF(photo.width(), 0)},
      {"bottom_right", QPointF(photo.width(), photo.height())},
      {"bottom_left", QPointF(0, photo.height())},
  }};
  for (const auto& [name, pixel] : corners) {
    SCOPED_TRACE(name);
    const QPointF seen = truth->photoPixel(row.at(QString(name) + "_x").toDouble(),
                                           row.at(QString(name) + "_y").toDouble());
    const double metres =
        std::hypot(seen.x() - pixel.x(), seen.y() - pixel.y()) * kPhotoPixelMetres;
    EXPECT_LE(metres, kBasePixelMetres) << seen.x() << ", " << seen.y();
  }

  // The orthophoto against the photo resampled through the true camera: within a base pixel.
  const double shift = orthophotoShiftMetres(output.filePath("relief_photo_ortho.tif"),
                                             pair("relief_photo.jpg"), *truth);
  std::cout << c.name << ": orthophoto's largest shift " << shift << " m" << std::endl;
  EXPECT_LE(shift, kBasePixelMetres);

  // The matches the camera keeps: at least 90 % of those within 3 working-copy pixels of the
  // truth, where the homography kept far fewer.
  QFile points(output.filePath(c.points));
  ASSERT_TRUE(points.open(QIODevice::ReadOnly));
  const double scale = c.pointScale;
  int correct = 0;
  int correctKept = 0;
  int wrongKept = 0;
  for (const QByteArray& line : points.readAll().split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(',');
    if (f.size() != 5 || f[0] == "mapX") continue;
    const QPointF expected = truth->photoPixel(f[0].toDouble(), f[1].toDouble()) / scale;
    const bool isCorrect =
        std::hypot(f[2].toDouble() - expected.x(), -f[3].toDouble() - expected.y()) <= 3.0;
    const bool kept = f[4] == "1";
    correct += isCorrect;
    correctKept += isCorrect && kept;
    wrongKept += !isCorrect && kept;
  }
  std::cout << c.name << ": matches " << correctKept << " of " << correct << " correct ones kept, "
            << wrongKept << " wrong ones kept" << std::endl;
  ASSERT_GT(correct, 100);
  EXPECT_GE(correctKept, 0.9 * correct);
  EXPECT_LE(wrongKept, 0.02 * correctKept);
  EXPECT_EQ(row.at("inliers").toInt(), correctKept + wrongKept);
  if (c.fullSizeP95) {
    // Every full-size point against the truth, in photo pixels: the 95th percentile.
    QFile full(output.filePath("ORIGINAL_relief_photo.tif.points"));
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    std::vector<double> errors;
    for (const QByteArray& line : full.readAll().split('\n')) {
      const QList<QByteArray> f = line.trimmed().split(',');
      if (f.size() != 5 || f[0] == "mapX" || f[4] != "1") continue;
      const QPointF expected = truth->photoPixel(f[0].toDouble(), f[1].toDouble());
      errors.push_back(std::hypot(f[2].toDouble() - expected.x(), -f[3].toDouble() - expected.y()));
    }
    ASSERT_FALSE(errors.empty());
    std::sort(errors.begin(), errors.end());
    const double p95 = errors[errors.size() * 95 / 100];
    std::cout << c.name << ": full-size points' 95th percentile " << p95 << " px of "
              << errors.size() << std::endl;
    EXPECT_LE(p95, *c.fullSizeP95);
  }

  // The footprint follows the terrain: heights with each point of the outline.
  QFile kml(output.filePath("relief_photo_footprint.kml"));
  ASSERT_TRUE(kml.open(QIODevice::ReadOnly));
  const QByteArray document = kml.readAll();
  EXPECT_TRUE(document.contains("<altitudeMode>absolute</altitudeMode>"));
  EXPECT_TRUE(document.contains("relief_photo_ortho_overlay.png"));

  // Each residual row names the model and gives the terrain's height under the match.
  QFile residuals(output.filePath("relief_photo_residuals.csv"));
  ASSERT_TRUE(residuals.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = residuals.readAll().trimmed().split('\n');
  const QList<QByteArray> header = lines.front().trimmed().split(',');
  const int model = header.indexOf("model");
  const int height = header.indexOf("height");
  const int mapX = header.indexOf("map_x");
  const int mapY = header.indexOf("map_y");
  ASSERT_GE(model, 0);
  ASSERT_GE(height, 0);
  for (int i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].trimmed().split(',');
    ASSERT_EQ(f.size(), header.size());
    EXPECT_EQ(f[model], "camera");
    EXPECT_NEAR(f[height].toDouble(), truth->height(f[mapX].toDouble(), f[mapY].toDouble()), 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReliefCameraTruth,
    ::testing::Values(
        // Matches of working copies of 1000 pixels: the camera within 0.2 % of its height
        // (6.8 m, one standard deviation of the fit).
        TruthCase{"WorkingCopiesOf1000",
                  {"--subsampling", "1000"},
                  3.0,
                  0.002,
                  "SCALED_relief_photo.tif.points",
                  1500.0 / 1000.0,
                  std::nullopt},
        // The default working copies, the camera fitted to the points measured again at full
        // size through the working copy's camera and the terrain: fewer points, each to about
        // a fifth of a pixel (0.57 m across, 3.4 m up).
        TruthCase{"RefinedAtFullSize",
                  {"--refine"},
                  2.0,
                  0.002,
                  "ORIGINAL_relief_photo.tif.points",
                  1.0,
                  0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReliefCameraRunTest, PhotoPlacedByItsHomographyKeepsNoEarlierCamera) {
  QTemporaryDir output;
  const QStringList arguments{"--base",    pair("fine_base.tif"),
                              "--dataset", pair("relief_photo.jpg"),
                              "--output",  output.path()};
  const common::testing::ProgramRun withModel =
      runSift(arguments + QStringList{"--dtm", pair("relief_dem.tif")}, home_.path());
  ASSERT_EQ(withModel.exitCode, 0) << withModel.output.toStdString();
  ASSERT_TRUE(QFile::exists(output.filePath("relief_photo_camera.json")));
  // Without it the photo is placed by its homography, on ground that is not flat (status 3).
  const common::testing::ProgramRun without = runSift(arguments, home_.path());
  ASSERT_EQ(without.exitCode, 3) << without.output.toStdString();
  EXPECT_FALSE(without.output.contains("Camera: "));
  for (const char* name :
       {"relief_photo_camera.json", "relief_photo_ortho.tif", "relief_photo_ortho_overlay.png"}) {
    EXPECT_FALSE(QFile::exists(output.filePath(name))) << name;
  }
}

// Photos for which a camera must be refused or found by another way, with what the run says.
struct Case {
  const char* name;
  // Makes the inputs in `folder`: returns the arguments after --output DIR.
  std::function<QStringList(const QString& folder)> inputs;
  bool cameraExpected;
  const char* logged;  // part of the log's camera line
  // 0; 3 for a photo of the relief pair left to its homography: ground that is not flat.
  int exitStatus;
  // The camera must place the photo where its homography does, within this many base pixels
  // (footprint corners and control points), the same inputs run without the terrain model.
  std::optional<double> homographyAgreementBasePixels = std::nullopt;
};

// The run's arguments without its terrain model.
QStringList withoutTerrainModel(QStringList arguments) {
  for (const char* option : {"--dtm", "--dtm-epsg"}) {
    const int at = int(arguments.indexOf(option));
    if (at >= 0) arguments.erase(arguments.begin() + at, arguments.begin() + at + 2);
  }
  return arguments;
}

// Where the camera of "<stem>_camera.json" sees a ground point (map x, y, height): photo pixel,
// corner convention.
QPointF projectThroughCameraFile(const QJsonObject& camera, double x, double y, double z) {
  const QJsonArray c = camera.value("position").toArray();
  const QJsonArray r = camera.value("rotation_map_to_camera").toArray();
  const QJsonArray principal = camera.value("principal_point_px").toArray();
  const double f = camera.value("focal_px").toDouble();
  const double k1 = camera.value("distortion").toObject().value("k1").toDouble();
  const double d[3] = {x - c[0].toDouble(), y - c[1].toDouble(), z - c[2].toDouble()};
  double a[3];
  for (int row = 0; row < 3; ++row) {
    a[row] = r[3 * row].toDouble() * d[0] + r[3 * row + 1].toDouble() * d[1] +
             r[3 * row + 2].toDouble() * d[2];
  }
  const double u = a[0] / a[2], v = a[1] / a[2];
  const double radial = 1 + k1 * (u * u + v * v);
  return {principal[0].toDouble() + f * u * radial, principal[1].toDouble() + f * v * radial};
}

// How far the camera's placement lies from the homography's, in base pixels of `basePixelSize`
// map units: the footprint corners of the two reports, and every control point the camera kept,
// placed by the homography through the photo's corners and seen by the camera, its offset in
// the photo carried onto the ground by the homography's local scale.
double placementDifference(const QString& cameraOutput, const QString& homographyOutput,
                           const QString& stem, double height, double basePixelSize) {
  const std::map<QString, QString> withCamera = reportRow(cameraOutput);
  const std::map<QString, QString> byHomography = reportRow(homographyOutput);
  const QJsonObject camera = readJson(cameraOutput + "/" + stem + "_camera.json");
  const QJsonArray size = camera.value("photo_size_px").toArray();
  const double w = size[0].toDouble(), h = size[1].toDouble();
  std::vector<cv::Point2f> corners, mapCorners;
  double largest = 0;
  const std::array<std::pair<const char*, cv::Point2f>, 4> named{{
      {"top_left", {0, 0}},
      {"top_right", {float(w), 0}},
      {"bottom_right", {float(w), float(h)}},
      {"bottom_left", {0, float(h)}},
  }};
  for (const auto& [name, pixel] : named) {
    const double x = byHomography.at(QString(name) + "_x").toDouble();
    const double y = byHomography.at(QString(name) + "_y").toDouble();
    largest = std::max(largest, std::hypot(withCamera.at(QString(name) + "_x").toDouble() - x,
                                           withCamera.at(QString(name) + "_y").toDouble() - y) /
                                    basePixelSize);
    // Map coordinates less the first corner, so that single precision keeps them.
    corners.push_back(pixel);
    mapCorners.emplace_back(float(x - byHomography.at("top_left_x").toDouble()),
                            float(y - byHomography.at("top_left_y").toDouble()));
  }
  const cv::Matx33d toMap = cv::getPerspectiveTransform(corners, mapCorners);
  const auto map = [&](double px, double py) {
    const cv::Vec3d m = toMap * cv::Vec3d(px, py, 1);
    return QPointF(m[0] / m[2] + byHomography.at("top_left_x").toDouble(),
                   m[1] / m[2] + byHomography.at("top_left_y").toDouble());
  };
  QFile residuals(cameraOutput + "/" + stem + "_residuals.csv");
  EXPECT_TRUE(residuals.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = residuals.readAll().trimmed().split('\n');
  const QList<QByteArray> header = lines.front().trimmed().split(',');
  const int ox = header.indexOf("original_x"), oy = header.indexOf("original_y");
  const int inlier = header.indexOf("inlier");
  int points = 0;
  for (int i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].trimmed().split(',');
    if (f.size() != header.size() || f[inlier] != "1") continue;
    const QPointF photo(f[ox].toDouble(), f[oy].toDouble());
    const QPointF ground = map(photo.x(), photo.y());
    const QPointF seen = projectThroughCameraFile(camera, ground.x(), ground.y(), height);
    // One photo pixel either way on the ground, by the homography.
    const QPointF off = seen - photo;
    const QPointF across = map(photo.x() + off.x(), photo.y() + off.y()) - ground;
    largest = std::max(largest, std::hypot(across.x(), across.y()) / basePixelSize);
    ++points;
  }
  EXPECT_GE(points, 20) << "too few control points to compare";
  return largest;
}

class ReliefCameraCases : public ReliefCameraRunTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ReliefCameraCases, PlaceThePhotoOrSayWhyNot) {
  QTemporaryDir inputs;
  QTemporaryDir output;
  const common::testing::ProgramRun run = runSift(
      QStringList{"--output", output.path()} + GetParam().inputs(inputs.path()), home_.path());
  ASSERT_EQ(run.exitCode, GetParam().exitStatus)
      << run.output.toStdString() << run.errors.toStdString();
  EXPECT_TRUE(run.output.contains(GetParam().logged)) << run.output.toStdString();
  EXPECT_EQ(QFile::exists(output.filePath("relief_photo_ortho.tif")) ||
                QFile::exists(output.filePath("olinda_photo_ortho.tif")),
            GetParam().cameraExpected);
  EXPECT_EQ(reportRow(output.path()).at("model"),
            GetParam().cameraExpected ? "camera" : "homography");
  if (GetParam().homographyAgreementBasePixels) {
    QTemporaryDir byHomography;
    const common::testing::ProgramRun plain =
        runSift(QStringList{"--output", byHomography.path()} +
                    withoutTerrainModel(GetParam().inputs(inputs.path())),
                home_.path());
    ASSERT_EQ(plain.exitCode, 0) << plain.output.toStdString();
    constexpr double kSampleBasePixelMetres = 28.4999999993;
    const double difference = placementDifference(output.path(), byHomography.path(),
                                                  "olinda_photo", 40.0, kSampleBasePixelMetres);
    std::cout << GetParam().name << ": camera against homography, largest difference " << difference
              << " base px" << std::endl;
    EXPECT_LE(difference, *GetParam().homographyAgreementBasePixels);
  }
  // Placed either way: by its camera or by its homography, which over relief is a warning.
  EXPECT_TRUE(run.output.contains(GetParam().exitStatus == 0
                                      ? "All images have been correctly processed"
                                      : "MATCHED ON GROUND THAT IS NOT FLAT"))
      << run.output.toStdString();
}

QStringList reliefArguments(const QString& photo, const QString& dtm) {
  return {"--base", ReliefCameraRunTest::pairPath("fine_base.tif"), "--dataset", photo, "--dtm",
          dtm};
}

// The sample pair with a terrain model of its own extent that is 40 m high everywhere: flat
// ground, made in `folder`.
QStringList flatSampleArguments(const QString& photo, const QString& folder) {
  const QString dtm = folder + "/flat.tif";
  QProcess::execute("gdal_translate",
                    {"-q", "-ot", "Float32", "-scale", "-100000", "100000", "40", "40",
                     QString(KARTILO_SAMPLES_DIR) + "/olinda_dem_utm25s.tif", dtm});
  return {"--base",     QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif",
          "--dataset",  photo,
          "--dtm",      dtm,
          "--dtm-epsg", "31985"};
}

INSTANTIATE_TEST_SUITE_P(
    Photos, ReliefCameraCases,
    ::testing::Values(
        // The focal length of the photo's EXIF block starts the fit.
        Case{"PhotoWithExifFocalLength",
             [](const QString& folder) {
               const QString photo = folder + "/relief_photo.jpg";
               QFile::copy(ReliefCameraRunTest::pairPath("relief_photo.jpg"), photo);
               writeFocalLength(photo, 2500);
               return reliefArguments(photo, ReliefCameraRunTest::pairPath("relief_dem.tif"));
             },
             true, "(fitted from EXIF)", 0},
        // The terrain model lies 50 km away: no match has a height.
        Case{"TerrainModelThatMissesThePhoto",
             [](const QString& folder) {
               const QString dtm = folder + "/far_dem.tif";
               QProcess::execute("gdal_translate",
                                 {"-q", "-a_ullr", "340000", "9170000", "344000", "9166000",
                                  ReliefCameraRunTest::pairPath("relief_dem.tif"), dtm});
               return reliefArguments(ReliefCameraRunTest::pairPath("relief_photo.jpg"), dtm);
             },
             false, "have no height in the terrain model", 3},
        // Flat ground and no EXIF: the focal length cannot be told from the distance, so no
        // camera, and the photo is placed by its homography as without a terrain model.
        Case{"FlatGroundWithoutFocalLength",
             [](const QString& folder) {
               return flatSampleArguments(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg",
                                          folder);
             },
             false, "too nearly on one plane", 0},
        // Flat ground with the focal length known: the camera places the photo as its
        // homography does. The sample's homography is that of a pinhole of about 200 pixels
        // (0.15 base px RMS from one over the whole photo), a 300-pixel photo's normal lens.
        Case{"FlatGroundWithFocalLength",
             [](const QString& folder) {
               const QString photo = folder + "/olinda_photo.jpg";
               QFile::copy(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg", photo);
               writeFocalLength(photo, 200);
               return flatSampleArguments(photo, folder);
             },
             true, "(EXIF)", 0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kartilo::sift

// kartilo-sift --refine as a user runs it: the full-size control points of an exact 4000-pixel
// pair against the homography the photo was made with, without and with refinement.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

// The base's corner and pixel size, as the pair's maker gives it.
constexpr double kLeft = 288776.25;
constexpr double kTop = 9120760.75;
constexpr double kPixel = 28.4999999993 / 11.5;

common::testing::ProgramRun runSift(const QStringList& arguments, const QString& home) {
  // The pair is large and the machine may be busy.
  const common::testing::ProgramRun result = common::testing::runProgram(
      KARTILO_SIFT_EXE, arguments, common::testing::headlessEnvironment(home), {}, 600000);
  EXPECT_FALSE(result.timedOut) << "kartilo-sift did not end";
  return result;
}

// Photo pixel -> base pixel, pixel centres at whole numbers, as the truth file holds it.
QTransform readTruth(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QList<double> h;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith('#') || line.trimmed().isEmpty()) continue;
    for (const QByteArray& value : line.simplified().split(' ')) h << value.toDouble();
  }
  if (h.size() != 9) return {};
  return QTransform(h[0], h[3], h[6], h[1], h[4], h[7], h[2], h[5], h[8]);
}

// The 95th percentile distance, in photo pixels, between the photo position of each enabled
// point of a ".points" file and where the truth puts its map position on the photo.
double percentile95(const QString& points, const QTransform& truth, int* count) {
  QFile file(points);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << points.toStdString();
  const QTransform baseToPhoto = truth.inverted();
  std::vector<double> errors;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(',');
    if (f.size() != 5 || f[4] != "1") continue;
    // The files count from pixel corners, the truth from pixel centres.
    const QPointF base((f[0].toDouble() - kLeft) / kPixel - 0.5,
                       (kTop - f[1].toDouble()) / kPixel - 0.5);
    const QPointF photo(f[2].toDouble(), -f[3].toDouble());
    const QPointF expected = baseToPhoto.map(base) + QPointF(0.5, 0.5);
    errors.push_back(std::hypot(photo.x() - expected.x(), photo.y() - expected.y()));
  }
  *count = int(errors.size());
  if (errors.empty()) return INFINITY;
  std::sort(errors.begin(), errors.end());
  return errors[std::min(errors.size() - 1, errors.size() * 95 / 100)];
}

int csvRows(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return int(file.readAll().count("\r\n")) - 1;
}

// The control points of a ".points" file, enabled or not.
int pointRows(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  int count = 0;
  for (const QByteArray& line : file.readAll().split('\n')) {
    bool number = false;
    if (line.count(',') == 4) line.split(',').front().toDouble(&number);
    if (number) ++count;
  }
  return count;
}

// How far the picture in the run's GeoTIFF lies from where the truth puts the photo, in base
// pixels, as a user overlaying it would see: in windows at the centre and toward the four
// corners, the GeoTIFF's grey against the photo resampled through the truth onto the GeoTIFF's
// own grid, their offset by phase correlation; the largest of the five.
double geotiffOffset(const QString& geotiff, const QString& photo, const QTransform& truth) {
  GDALDatasetH tif = GDALOpen(geotiff.toUtf8().constData(), GA_ReadOnly);
  if (tif == nullptr || GDALGetRasterCount(tif) != 4) {
    ADD_FAILURE() << "no colour GeoTIFF with alpha: " << geotiff.toStdString();
    if (tif != nullptr) GDALClose(tif);
    return INFINITY;
  }
  double gt[6];
  GDALGetGeoTransform(tif, gt);
  const cv::Mat photoGrey = cv::imread(photo.toStdString(), cv::IMREAD_GRAYSCALE);
  const QTransform baseToPhoto = truth.inverted();
  // GeoTIFF pixel corner -> map -> base pixel centre -> photo pixel centre.
  const auto photoOf = [&](double column, double row) {
    const double x = gt[0] + column * gt[1];
    const double y = gt[3] + row * gt[5];
    return baseToPhoto.map(QPointF((x - kLeft) / kPixel - 0.5, (kTop - y) / kPixel - 0.5));
  };
  const QPointF photoToGrid[] = {{0.5, 0.5}, {0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}};
  constexpr int kSide = 256;
  double largest = 0.0;
  for (const QPointF& share : photoToGrid) {
    // The window's centre: the photo point at that share of its sides, through the truth.
    const QPointF photoPoint(share.x() * photoGrey.cols, share.y() * photoGrey.rows);
    const QPointF base = truth.map(photoPoint);
    const double centreX = (kLeft + (base.x() + 0.5) * kPixel - gt[0]) / gt[1];
    const double centreY = (kTop - (base.y() + 0.5) * kPixel - gt[3]) / gt[5];
    const int left = int(centreX) - kSide / 2;
    const int top = int(centreY) - kSide / 2;
    cv::Mat rgba(4 * kSide, kSide, CV_32F);
    int bands[] = {1, 2, 3, 4};
    if (GDALDatasetRasterIO(tif, GF_Read, left, top, kSide, kSide, rgba.ptr<float>(), kSide, kSide,
                            GDT_Float32, 4, bands, 4, 4 * kSide, 4 * kSide * kSide) != CE_None) {
      ADD_FAILURE() << "window outside the GeoTIFF";
      largest = INFINITY;
      continue;
    }
    double lowestAlpha = 0.0;
    cv::minMaxLoc(rgba.rowRange(3 * kSide, 4 * kSide), &lowestAlpha);
    EXPECT_EQ(lowestAlpha, 255.0) << "the window reaches past the photo";
    const cv::Mat grey = 0.299 * rgba.rowRange(0, kSide) + 0.587 * rgba.rowRange(kSide, 2 * kSide) +
                         0.114 * rgba.rowRange(2 * kSide, 3 * kSide);
    cv::Mat mapX(kSide, kSide, CV_32F);
    cv::Mat mapY(kSide, kSide, CV_32F);
    for (int r = 0; r < kSide; ++r) {
      for (int c = 0; c < kSide; ++c) {
        const QPointF p = photoOf(left + c + 0.5, top + r + 0.5);
        mapX.at<float>(r, c) = float(p.x());
        mapY.at<float>(r, c) = float(p.y());
      }
    }
    cv::Mat expected;
    cv::remap(photoGrey, expected, mapX, mapY, cv::INTER_LINEAR);
    expected.convertTo(expected, CV_32F);
    cv::Mat hanning;
    cv::createHanningWindow(hanning, cv::Size(kSide, kSide), CV_32F);
    const cv::Point2d shift = cv::phaseCorrelate(expected, grey, hanning);
    largest = std::max(largest, std::hypot(shift.x, shift.y) * gt[1] / kPixel);
  }
  GDALClose(tif);
  return largest;
}

class RefinementRunTest : public ::testing::Test {
 protected:
  // The pair is made once for all tests, in a temporary folder.
  static void SetUpTestSuite() {
    GDALAllRegister();
    pair_ = std::make_unique<QTemporaryDir>();
    QProcess maker;
    maker.start(QString(KARTILO_SOURCE_DIR) + "/scripts/make-refinement-pair", {pair_->path()});
    const bool ended = maker.waitForFinished(600000);
    pairError_ = ended && maker.exitCode() == 0
                     ? QString()
                     : QString::fromLocal8Bit(maker.readAllStandardError());
    if (!ended) maker.kill();
  }
  static void TearDownTestSuite() { pair_.reset(); }

  void SetUp() override {
    // The maker needs Python's OpenCV binding (python3-opencv), as the sample pair's does.
    if (pairError_.contains("No module named")) GTEST_SKIP() << pairError_.toStdString();
    ASSERT_TRUE(pairError_.isEmpty()) << pairError_.toStdString();
  }

  QStringList arguments(const QString& output) const {
    return {"--base",        pair_->filePath("fine_base.tif"),
            "--dataset",     pair_->filePath("fine_photo.jpg"),
            "--output",      output,
            "--subsampling", "500"};
  }

  static std::unique_ptr<QTemporaryDir> pair_;
  static QString pairError_;
  QTemporaryDir home_;
};

std::unique_ptr<QTemporaryDir> RefinementRunTest::pair_;
QString RefinementRunTest::pairError_;

TEST_F(RefinementRunTest, RefinedFullSizePointsLieWithinHalfAPixelOfTheTruth) {
  const QTransform truth = readTruth(pair_->filePath("fine_photo_truth.txt"));
  ASSERT_FALSE(truth.isIdentity());

  QTemporaryDir scaledOutput;
  const common::testing::ProgramRun scaled =
      runSift(arguments(scaledOutput.path()) << "--save-original"
                                             << "--geotiff",
              home_.path());
  ASSERT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
  EXPECT_FALSE(scaled.output.contains("Full-resolution refinement"));
  int scaledCount = 0;
  const double scaledError =
      percentile95(scaledOutput.filePath("ORIGINAL_fine_photo.tif.points"), truth, &scaledCount);
  const double scaledOffset = geotiffOffset(scaledOutput.filePath("fine_photo_geo.tif"),
                                            pair_->filePath("fine_photo.jpg"), truth);

  QTemporaryDir refinedOutput;
  const common::testing::ProgramRun refined =
      runSift(arguments(refinedOutput.path()) << "--refine"
                                              << "--geotiff",
              home_.path());
  ASSERT_EQ(refined.exitCode, 0) << refined.output.toStdString() << refined.errors.toStdString();
  EXPECT_TRUE(refined.output.contains("Full-resolution refinement: refined, "))
      << refined.output.toStdString();
  int refinedCount = 0;
  const QString refinedPoints = refinedOutput.filePath("ORIGINAL_fine_photo.tif.points");
  const double refinedError = percentile95(refinedPoints, truth, &refinedCount);
  const double refinedOffset = geotiffOffset(refinedOutput.filePath("fine_photo_geo.tif"),
                                             pair_->filePath("fine_photo.jpg"), truth);

  RecordProperty("scaled_points", scaledCount);
  RecordProperty("scaled_p95_error_photo_pixels", std::to_string(scaledError));
  RecordProperty("scaled_geotiff_offset_base_pixels", std::to_string(scaledOffset));
  RecordProperty("refined_points", refinedCount);
  RecordProperty("refined_p95_error_photo_pixels", std::to_string(refinedError));
  RecordProperty("refined_geotiff_offset_base_pixels", std::to_string(refinedOffset));
  std::cout << "95th percentile error, photo pixels: scaled " << scaledError << " (" << scaledCount
            << " points), refined " << refinedError << " (" << refinedCount << " points)\n"
            << "GeoTIFF offset from the truth, base pixels: scaled " << scaledOffset << ", refined "
            << refinedOffset << std::endl;
  EXPECT_GE(refinedCount, 50);
  EXPECT_LE(refinedError, 0.5);
  EXPECT_LT(refinedError, scaledError);
  // The GeoTIFF is placed by the refined points, as precisely as they are.
  EXPECT_LE(refinedOffset, 0.5);
  EXPECT_LT(refinedOffset, scaledOffset);
  // So are the residuals: one row per full-size point.
  EXPECT_EQ(csvRows(refinedOutput.filePath("fine_photo_residuals.csv")), pointRows(refinedPoints));
  // The working-copy files are the same either way.
  for (const char* name : {"SCALED_fine_photo.tif.points", "SCALED_fine_photo_arcgis.txt"}) {
    QFile a(scaledOutput.filePath(name));
    QFile b(refinedOutput.filePath(name));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << name;
    EXPECT_EQ(a.readAll(), b.readAll()) << name;
  }
}

// A photo stored a quarter turn clockwise, turned back for matching: its full-size points are
// measured again through the turn and are as good as the upright photo's.
TEST_F(RefinementRunTest, TurnedPhotoIsRefinedThroughItsTurn) {
  const QTransform truth = readTruth(pair_->filePath("fine_photo_truth.txt"));
  ASSERT_FALSE(truth.isIdentity());
  QTemporaryDir inputs;
  const QString turned = inputs.filePath("turned.png");
  cv::Mat photo = cv::imread(pair_->filePath("fine_photo.jpg").toStdString(), cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  const int upright = photo.rows;
  cv::rotate(photo, photo, cv::ROTATE_90_CLOCKWISE);
  ASSERT_TRUE(cv::imwrite(turned.toStdString(), photo, {cv::IMWRITE_PNG_COMPRESSION, 1}));
  photo.release();
  // Stored pixel centre (u, v) shows the upright photo's (v, rows - 1 - u).
  const QTransform turnedTruth = QTransform(0, -1, 1, 0, 0, upright - 1) * truth;

  QTemporaryDir output;
  const common::testing::ProgramRun run =
      runSift({"--base", pair_->filePath("fine_base.tif"), "--dataset", turned, "--output",
               output.path(), "--subsampling", "500", "--rotate", "90", "--refine"},
              home_.path());
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();
  EXPECT_TRUE(run.output.contains("Full-resolution refinement: refined, "))
      << run.output.toStdString();
  int count = 0;
  const double error =
      percentile95(output.filePath("ORIGINAL_turned.tif.points"), turnedTruth, &count);
  RecordProperty("turned_refined_points", count);
  RecordProperty("turned_refined_p95_error_photo_pixels", std::to_string(error));
  std::cout << "Turned photo, 95th percentile error: " << error << " photo pixels (" << count
            << " points)" << std::endl;
  EXPECT_GE(count, 50);
  EXPECT_LE(error, 0.5);
}

// Three overlapping photos refined one by one, one of them at another scale: each is measured at
// the places of the base's lattice, so their full-size points share base positions exactly and
// kartilo-photogrammetry links them into ground control, as it does unrefined points.
TEST_F(RefinementRunTest, OverlappingRefinedPhotosBuildGroundControl) {
  QTemporaryDir inputs;
  const cv::Mat photo = cv::imread(pair_->filePath("fine_photo.jpg").toStdString());
  ASSERT_FALSE(photo.empty());
  cv::Mat right;
  cv::resize(photo(cv::Rect(1300, 0, 2700, 3000)), right, cv::Size(), 0.8, 0.8, cv::INTER_AREA);
  const std::vector<int> quality{cv::IMWRITE_JPEG_QUALITY, 95};
  ASSERT_TRUE(cv::imwrite(inputs.filePath("whole.jpg").toStdString(), photo, quality));
  ASSERT_TRUE(cv::imwrite(inputs.filePath("left.jpg").toStdString(),
                          photo(cv::Rect(0, 0, 2700, 3000)), quality));
  ASSERT_TRUE(cv::imwrite(inputs.filePath("right.jpg").toStdString(), right, quality));
  QTemporaryDir output;
  const common::testing::ProgramRun sift = runSift(
      {"--base", pair_->filePath("fine_base.tif"), "--dataset", inputs.filePath("whole.jpg"),
       "--dataset", inputs.filePath("left.jpg"), "--dataset", inputs.filePath("right.jpg"),
       "--output", output.path(), "--subsampling", "500", "--refine"},
      home_.path());
  ASSERT_EQ(sift.exitCode, 0) << sift.output.toStdString() << sift.errors.toStdString();
  EXPECT_EQ(sift.output.count("Full-resolution refinement: refined, "), 3)
      << sift.output.toStdString();

  const common::testing::ProgramRun gcp =
      common::testing::runProgram(KARTILO_PHOTOGRAMMETRY_EXE,
                                  {"--folder", output.path(), "--in-epsg", "31985", "--out-epsg",
                                   "31985", "--dtm", KARTILO_DTM, "--dtm-epsg", "31985"},
                                  common::testing::headlessEnvironment(home_.path()));
  ASSERT_EQ(gcp.exitCode, 0) << gcp.output.toStdString() << gcp.errors.toStdString();
  QFile link(output.filePath("GCPs/sfm_georef-link_31985.txt"));
  ASSERT_TRUE(link.open(QIODevice::ReadOnly));
  const int shared = int(link.readAll().count('\n')) - 1;
  QFile observations(output.filePath("GCPs/sfm_georef-observation_31985.txt"));
  ASSERT_TRUE(observations.open(QIODevice::ReadOnly));
  const QByteArray rows = observations.readAll();
  RecordProperty("shared_refined_points", shared);
  std::cout << "Ground-control points shared by the refined photos: " << shared << std::endl;
  EXPECT_GE(shared, 20);
  for (const char* name : {"whole.jpg", "left.jpg", "right.jpg"}) {
    EXPECT_TRUE(rows.contains(QByteArray("\"") + name + "\" target_")) << name;
  }
}

// A base working copy in another reference system has pixels that are not the base image's:
// the run says so and keeps the scaled points.
TEST(RefinementRun, ReprojectedBaseKeepsTheScaledPoints) {
  QTemporaryDir inputs;
  QTemporaryDir output;
  QTemporaryDir home;
  for (const char* name :
       {"olinda_base.tif", "olinda_base.tfw", "olinda_base.prj", "olinda_photo.jpg"}) {
    ASSERT_TRUE(QFile::copy(QString(KARTILO_SAMPLES_DIR) + "/" + name, inputs.filePath(name)));
  }
  const common::testing::ProgramRun run =
      runSift({"--base", inputs.filePath("olinda_base.tif"), "--dataset",
               inputs.filePath("olinda_photo.jpg"), "--output", output.path(), "--output-epsg",
               "4326", "--refine"},
              home.path());
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();
  EXPECT_TRUE(
      run.output.contains("Full-resolution refinement: not refined (the base working "
                          "copy is reprojected"))
      << run.output.toStdString();
  EXPECT_TRUE(QFile::exists(output.filePath("ORIGINAL_olinda_photo.tif.points")));
}

}  // namespace
}  // namespace kartilo::sift

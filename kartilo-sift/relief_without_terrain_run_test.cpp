// kartilo-sift without a terrain model on a photo over relief, where no homography fits
// everywhere, and on the flat sample: the relief warning and its exit status, the model-free
// check against a truth for every match, and --warp tps against the photo resampled through the
// true camera.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "common/gdal_dataset.h"
#include "common/testing/program_run.h"
#include "kartilo-sift/testing/relief_truth.h"
#include "kartilo-sift/testing/test_rasters.h"

namespace kartilo::sift {
namespace {

using testing::ReliefTruth;

// The pair's photo is 1500 x 1000; the run's working copies are 500 pixels long (the default).
constexpr double kPhotoPixelsPerWorkingPixel = 1500.0 / 500.0;
// A base working-copy pixel on the ground: the 1806-pixel base of 2.478 m made 500 long.
constexpr double kWorkingBasePixelMetres = 2.478260869504351 * 1806.0 / 500.0;

common::testing::ProgramRun runSift(const QStringList& arguments, const QString& home) {
  const common::testing::ProgramRun result = common::testing::runProgram(
      KARTILO_SIFT_EXE, arguments, common::testing::headlessEnvironment(home), {}, 600000);
  EXPECT_FALSE(result.timedOut) << "kartilo-sift did not end";
  return result;
}

// A CSV file of the run (no field of these needs quotes) as records by column name.
std::vector<std::map<QString, QString>> readTable(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
  std::vector<std::map<QString, QString>> records;
  if (lines.isEmpty()) return records;
  const QStringList header = lines.front().split(',');
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList fields = lines[i].split(',');
    EXPECT_EQ(fields.size(), header.size()) << lines[i].toStdString();
    std::map<QString, QString> record;
    for (int c = 0; c < header.size() && c < fields.size(); ++c) record[header[c]] = fields[c];
    records.push_back(record);
  }
  return records;
}

double number(const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  EXPECT_TRUE(ok) << "not a number: \"" << text.toStdString() << "\"";
  return value;
}

// A band of a raster as floats, or the mean of its first three for a colour one.
cv::Mat greyOf(GDALDatasetH raster) {
  const int w = GDALGetRasterXSize(raster);
  const int h = GDALGetRasterYSize(raster);
  const int bands = std::min(3, GDALGetRasterCount(raster));
  cv::Mat grey = cv::Mat::zeros(h, w, CV_32F);
  cv::Mat band(h, w, CV_32F);
  for (int b = 1; b <= bands; ++b) {
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(raster, b), GF_Read, 0, 0, w, h, band.data, w, h,
                           GDT_Float32, 0, 0),
              CE_None);
    grey += band / double(bands);
  }
  return grey;
}

// How far _geo.tif shows the ground from where the true camera sees it: in windows of 64
// output pixels that lie wholly on the photo, the shift between the GeoTIFF and the photo
// resampled through the truth onto the same cells, by phase correlation, in metres; sorted.
std::vector<double> shiftsFromTruth(const QString& geotiff, const QString& photo,
                                    const ReliefTruth& truth) {
  const common::GdalDataset placed = common::openRaster(geotiff);
  const common::GdalDataset seen = common::openRaster(photo);
  std::array<double, 6> gt{};
  GDALGetGeoTransform(placed.get(), gt.data());
  const cv::Mat placedGrey = greyOf(placed.get());
  const cv::Mat photoGrey = greyOf(seen.get());
  const int w = placedGrey.cols, h = placedGrey.rows;
  cv::Mat alpha(h, w, CV_8U);
  EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(placed.get(), 4), GF_Read, 0, 0, w, h, alpha.data, w,
                         h, GDT_Byte, 0, 0),
            CE_None);

  constexpr int kWindow = 64;
  const cv::Mat hanning = [] {
    cv::Mat window;
    cv::createHanningWindow(window, cv::Size(kWindow, kWindow), CV_32F);
    return window;
  }();
  std::vector<double> shifts;
  for (int top = 0; top + kWindow <= h; top += kWindow) {
    for (int left = 0; left + kWindow <= w; left += kWindow) {
      const cv::Rect cells(left, top, kWindow, kWindow);
      double lowest = 0;
      cv::minMaxLoc(alpha(cells), &lowest);
      if (lowest < 255) continue;
      cv::Mat mapX(kWindow, kWindow, CV_32F), mapY(kWindow, kWindow, CV_32F);
      bool inPhoto = true;
      for (int r = 0; r < kWindow && inPhoto; ++r) {
        for (int c = 0; c < kWindow; ++c) {
          const QPointF p = truth.photoPixel(gt[0] + (left + c + 0.5) * gt[1],
                                             gt[3] + (top + r + 0.5) * gt[5]);
          // cv::remap counts from pixel centres.
          mapX.at<float>(r, c) = float(p.x() - 0.5);
          mapY.at<float>(r, c) = float(p.y() - 0.5);
          inPhoto = inPhoto && p.x() > 1 && p.y() > 1 && p.x() < photoGrey.cols - 1 &&
                    p.y() < photoGrey.rows - 1;
        }
      }
      if (!inPhoto) continue;
      cv::Mat expected;
      cv::remap(photoGrey, expected, mapX, mapY, cv::INTER_LINEAR);
      const cv::Point2d shift = cv::phaseCorrelate(placedGrey(cells).clone(), expected, hanning);
      shifts.push_back(std::hypot(shift.x, shift.y) * std::abs(gt[1]));
    }
  }
  std::sort(shifts.begin(), shifts.end());
  return shifts;
}

double percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return INFINITY;
  return sorted[std::min(sorted.size() - 1, std::size_t(fraction * double(sorted.size())))];
}

class ReliefWithoutTerrainRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pair_ = new QTemporaryDir;
    makerError_ = new QString(testing::makeReliefPair(pair_->path()));
  }
  static void TearDownTestSuite() {
    delete pair_;
    delete makerError_;
  }
  void SetUp() override {
    // The maker needs Python's OpenCV binding (python3-opencv), as the sample pair's does.
    if (makerError_->contains("No module named")) GTEST_SKIP() << makerError_->toStdString();
    ASSERT_TRUE(makerError_->isEmpty()) << makerError_->toStdString();
  }

  static QString pairFile(const QString& name) { return pair_->filePath(name); }

  static QTemporaryDir* pair_;
  static QString* makerError_;
  QTemporaryDir home_;
};

QTemporaryDir* ReliefWithoutTerrainRunTest::pair_ = nullptr;
QString* ReliefWithoutTerrainRunTest::makerError_ = nullptr;

struct RunCase {
  const char* name;
  bool relief;  // the rendered pair over relief, else the flat sample
  QStringList options;
  int status;
};

TEST_F(ReliefWithoutTerrainRunTest, TheRunTellsReliefFromFlatGround) {
  const RunCase cases[] = {
      {"relief", true, {}, 3},
      {"relief, spline", true, {"--warp", "tps"}, 3},
      {"flat sample", false, {}, 0},
      {"flat sample, spline", false, {"--warp", "tps"}, 0},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir output;
    const QString base = c.relief ? pairFile("fine_base.tif")
                                  : testing::samplesDir() + "/olinda_base.tif";
    const QString photo = c.relief ? pairFile("relief_photo.jpg")
                                   : testing::samplesDir() + "/olinda_photo.jpg";
    const common::testing::ProgramRun run =
        runSift(QStringList{"--base", base, "--dataset", photo, "--output", output.path()} +
                    c.options,
                home_.path());
    EXPECT_EQ(run.exitCode, c.status) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_EQ(run.errors, "");

    const std::vector<std::map<QString, QString>> report =
        readTable(output.filePath("run_report.csv"));
    ASSERT_EQ(report.size(), 1u);
    const std::map<QString, QString>& row = report.front();
    EXPECT_EQ(row.at("matched"), "1");
    EXPECT_EQ(row.at("model"), "homography");
    EXPECT_EQ(row.at("camera_rms_px"), "");
    const double misfit = number(row.at("plane_misfit_px"));
    RecordProperty("plane_misfit_px_" + QString(c.name).replace(QRegularExpression("\\W+"), "_")
                                            .toStdString(),
                   std::to_string(misfit));
    // Both photos have inliers to spare for check points, and a homography fits its inliers.
    EXPECT_LT(number(row.at("check_rmse_px")), 1.0);
    EXPECT_LT(number(row.at("rmse_px")), 1.0);
    if (c.relief) {
      EXPECT_GT(misfit, 2.0);
      EXPECT_TRUE(run.output.contains("Warning: the ground under this photo is not flat"));
      EXPECT_TRUE(run.output.contains("Ground not flat: "));
      EXPECT_TRUE(run.output.endsWith(
          "PROCESS ENDED: 1 OF 1 IMAGE MATCHED ON GROUND THAT IS NOT FLAT.\n"))
          << run.output.right(300).toStdString();
      EXPECT_FALSE(run.output.contains("All images have been correctly processed"));
      EXPECT_FALSE(run.output.contains("PROCESS COMPLETED"));
    } else {
      // The matcher's noise alone.
      EXPECT_LT(misfit, 1.0);
      EXPECT_FALSE(run.output.contains("not flat"));
      EXPECT_TRUE(run.output.contains("All images have been correctly processed."));
      EXPECT_TRUE(run.output.endsWith("PROCESS COMPLETED!!\n"));
    }
    EXPECT_TRUE(run.output.contains("Check-point RMSE of the "));
    EXPECT_EQ(QFileInfo::exists(output.filePath(QFileInfo(photo).completeBaseName() + "_geo.tif")),
              !c.options.isEmpty());

    // A merge of the run tells it from the report alone, with the same status.
    QTemporaryDir merged;
    const common::testing::ProgramRun merge =
        runSift({"--merge-from", output.path(), "--output", merged.path()}, home_.path());
    EXPECT_EQ(merge.exitCode, c.status) << merge.output.toStdString() << merge.errors.toStdString();
    EXPECT_EQ(merge.output.contains("Ground not flat: "), c.relief) << merge.output.toStdString();
  }
}

// The engine's homography keeps the matches of one plane; the model-free check keeps those of
// the whole ground, and the spline through them places the photo where the camera saw it.
TEST_F(ReliefWithoutTerrainRunTest, ConsistentMatchesAndTheSplineFollowTheGround) {
  const std::optional<ReliefTruth> truth =
      ReliefTruth::read(pairFile("relief_photo_camera.txt"), pairFile("relief_dem.tif"));
  ASSERT_TRUE(truth);
  QTemporaryDir splineOutput;
  QTemporaryDir planeOutput;
  for (const auto& [output, warp] :
       {std::pair{&splineOutput, "tps"}, std::pair{&planeOutput, "homography"}}) {
    const common::testing::ProgramRun run = runSift(
        {"--base", pairFile("fine_base.tif"), "--dataset", pairFile("relief_photo.jpg"),
         "--output", output->path(), "--geotiff", "--warp", warp},
        home_.path());
    ASSERT_EQ(run.exitCode, 3) << run.output.toStdString() << run.errors.toStdString();
  }

  int correct = 0, correctConsistent = 0, correctInliers = 0, wrongConsistent = 0;
  for (const auto& point : readTable(splineOutput.filePath("relief_photo_residuals.csv"))) {
    const QPointF expected =
        truth->photoPixel(number(point.at("map_x")), number(point.at("map_y")));
    const double error = std::hypot(number(point.at("original_x")) - expected.x(),
                                    number(point.at("original_y")) - expected.y()) /
                         kPhotoPixelsPerWorkingPixel;
    const bool consistent = point.at("consistent") == "1";
    if (error <= 3.0) {
      ++correct;
      if (consistent) ++correctConsistent;
      if (point.at("inlier") == "1") ++correctInliers;
    } else if (consistent) {
      ++wrongConsistent;
    }
  }
  RecordProperty("correct_matches", correct);
  RecordProperty("correct_consistent", correctConsistent);
  RecordProperty("correct_inliers", correctInliers);
  RecordProperty("wrong_consistent", wrongConsistent);
  std::cout << "Matches correct to 3 working-copy px: " << correct << "; consistent "
            << correctConsistent << ", homography inliers " << correctInliers
            << "; wrong but consistent " << wrongConsistent << std::endl;
  ASSERT_GE(correct, 100);
  EXPECT_GE(correctConsistent, 0.9 * correct);
  EXPECT_LE(wrongConsistent, 0.02 * correct);
  // Why it matters: the plane leaves a good share of them out.
  EXPECT_LT(correctInliers, 0.8 * correct);

  const std::vector<double> spline =
      shiftsFromTruth(splineOutput.filePath("relief_photo_geo.tif"),
                      pairFile("relief_photo.jpg"), *truth);
  const std::vector<double> plane = shiftsFromTruth(
      planeOutput.filePath("relief_photo_geo.tif"), pairFile("relief_photo.jpg"), *truth);
  RecordProperty("spline_windows", int(spline.size()));
  RecordProperty("spline_p95_shift_m", std::to_string(percentile(spline, 0.95)));
  RecordProperty("homography_p95_shift_m", std::to_string(percentile(plane, 0.95)));
  std::cout << "Shift from the truth at the 50th and 95th percentile: spline "
            << percentile(spline, 0.5) << " and " << percentile(spline, 0.95) << " m over "
            << spline.size() << " windows, homography " << percentile(plane, 0.5) << " and "
            << percentile(plane, 0.95) << " m over " << plane.size() << " windows" << std::endl;
  ASSERT_GE(spline.size(), 100u);
  // Within the matches' own accuracy, 0.3 working-copy pixels or so: most windows well inside
  // one base working-copy pixel of the truth, where the homography misses by several.
  EXPECT_LT(percentile(spline, 0.5), 0.25 * kWorkingBasePixelMetres);
  EXPECT_LT(percentile(spline, 0.95), 0.75 * kWorkingBasePixelMetres);
  EXPECT_GT(percentile(plane, 0.95), 3.0 * percentile(spline, 0.95));
}

}  // namespace
}  // namespace kartilo::sift

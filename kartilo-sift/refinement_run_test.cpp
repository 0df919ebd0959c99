// kartilo-sift --refine as a user runs it: the full-size control points of an exact 4000-pixel
// pair against the homography the photo was made with, without and with refinement.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <memory>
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
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.insert("HOME", home);
  environment.remove("APPDATA");
  // The pair is large and the machine may be busy.
  const common::testing::ProgramRun result =
      common::testing::runProgram(KARTILO_SIFT_EXE, arguments, environment, {}, 600000);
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

class RefinementRunTest : public ::testing::Test {
 protected:
  // The pair is made once for all tests, in a temporary folder.
  static void SetUpTestSuite() {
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
      runSift(arguments(scaledOutput.path()) << "--save-original", home_.path());
  ASSERT_EQ(scaled.exitCode, 0) << scaled.output.toStdString() << scaled.errors.toStdString();
  EXPECT_FALSE(scaled.output.contains("Full-resolution refinement"));
  int scaledCount = 0;
  const double scaledError =
      percentile95(scaledOutput.filePath("ORIGINAL_fine_photo.tif.points"), truth, &scaledCount);

  QTemporaryDir refinedOutput;
  const common::testing::ProgramRun refined =
      runSift(arguments(refinedOutput.path()) << "--refine", home_.path());
  ASSERT_EQ(refined.exitCode, 0) << refined.output.toStdString() << refined.errors.toStdString();
  EXPECT_TRUE(refined.output.contains("Full-resolution refinement: refined, "))
      << refined.output.toStdString();
  int refinedCount = 0;
  const double refinedError =
      percentile95(refinedOutput.filePath("ORIGINAL_fine_photo.tif.points"), truth, &refinedCount);

  RecordProperty("scaled_points", scaledCount);
  RecordProperty("scaled_p95_error_photo_pixels", std::to_string(scaledError));
  RecordProperty("refined_points", refinedCount);
  RecordProperty("refined_p95_error_photo_pixels", std::to_string(refinedError));
  std::cout << "95th percentile error, photo pixels: scaled " << scaledError << " (" << scaledCount
            << " points), refined " << refinedError << " (" << refinedCount << " points)"
            << std::endl;
  EXPECT_GE(refinedCount, 50);
  EXPECT_LE(refinedError, 0.5);
  EXPECT_LT(refinedError, scaledError);
  // The working-copy files are the same either way.
  for (const char* name : {"SCALED_fine_photo.tif.points", "SCALED_fine_photo_arcgis.txt"}) {
    QFile a(scaledOutput.filePath(name));
    QFile b(refinedOutput.filePath(name));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << name;
    EXPECT_EQ(a.readAll(), b.readAll()) << name;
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

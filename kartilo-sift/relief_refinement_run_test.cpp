// kartilo-sift --refine on a photo over relief, where no homography fits everywhere: the
// full-size control points of the ways a user can get them (working copy's scaled, refined
// with and without a terrain model, matched at full resolution) against a truth for every point,
// from the camera and the ground the photo was rendered with.
#include <gtest/gtest.h>

#include <QFile>
#include <QPointF>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <optional>
#include <vector>

#include "common/testing/program_run.h"
#include "kartilo-sift/testing/relief_truth.h"

namespace kartilo::sift {
namespace {

using testing::ReliefTruth;

common::testing::ProgramRun runSift(const QStringList& arguments, const QString& home) {
  const common::testing::ProgramRun result = common::testing::runProgram(
      KARTILO_SIFT_EXE, arguments, common::testing::headlessEnvironment(home), {}, 600000);
  EXPECT_FALSE(result.timedOut) << "kartilo-sift did not end";
  return result;
}

struct PointErrors {
  int count = 0;
  double p95 = INFINITY;  // photo pixels
};

// Errors of the points of a ".points" file against the truth; only the enabled ones, or all.
PointErrors errorsOf(const QString& points, const testing::ReliefTruth& truth, bool enabledOnly) {
  QFile file(points);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << points.toStdString();
  std::vector<double> errors;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(',');
    if (f.size() != 5 || f[0] == "mapX" || (enabledOnly && f[4] != "1")) continue;
    const QPointF expected = truth.photoPixel(f[0].toDouble(), f[1].toDouble());
    errors.push_back(std::hypot(f[2].toDouble() - expected.x(), -f[3].toDouble() - expected.y()));
  }
  if (errors.empty()) return {};
  std::sort(errors.begin(), errors.end());
  return {int(errors.size()), errors[std::min(errors.size() - 1, errors.size() * 95 / 100)]};
}

// Both fly at about 1.75 m per photo pixel over the same ground.
struct Camera {
  const char* name;
  const char* focal;  // photo pixels
};

void PrintTo(const Camera& camera, std::ostream* out) { *out << camera.name; }

class ReliefRefinementRunTest : public ::testing::TestWithParam<Camera> {
 protected:
  void SetUp() override {
    const QString error = testing::makeReliefPair(pair_.path(), GetParam().focal);
    // The maker needs Python's OpenCV binding (python3-opencv), as the sample pair's does.
    if (error.contains("No module named")) GTEST_SKIP() << error.toStdString();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  }

  QStringList arguments(const QString& output) const {
    return {"--base",    pair_.filePath("fine_base.tif"),
            "--dataset", pair_.filePath("relief_photo.jpg"),
            "--output",  output};
  }

  QTemporaryDir pair_;
  QTemporaryDir home_;
};

TEST_P(ReliefRefinementRunTest, RefinedPointsComeCloseToMatchingAtFullResolution) {
  const std::optional<testing::ReliefTruth> truth = testing::ReliefTruth::read(
      pair_.filePath("relief_photo_camera.txt"), pair_.filePath("relief_dem.tif"));
  ASSERT_TRUE(truth);

  QTemporaryDir scaledOutput;
  QTemporaryDir refinedOutput;
  QTemporaryDir cameraOutput;
  QTemporaryDir fullOutput;
  struct Way {
    const char* name;
    QStringList options;
    const QTemporaryDir& output;
    const char* points;
    int exitStatus;  // 3: matched on ground that is not flat, without a terrain model
  };
  const std::array<Way, 4> ways{{
      {"scaled",
       {"--subsampling", "500", "--save-original"},
       scaledOutput,
       "ORIGINAL_relief_photo.tif.points",
       3},
      {"refined",
       {"--subsampling", "500", "--refine"},
       refinedOutput,
       "ORIGINAL_relief_photo.tif.points",
       3},
      {"refined through the camera",
       {"--subsampling", "500", "--refine", "--dtm", pair_.filePath("relief_dem.tif")},
       cameraOutput,
       "ORIGINAL_relief_photo.tif.points",
       0},
      {"full resolution", {"--full-resolution"}, fullOutput, "relief_photo.tif.points", 3},
  }};
  // The full-resolution match takes the engine about 10 s on an idle machine (20 s with both
  // cores busy elsewhere); one busy enough to stretch it past the 30 s the run waits for it
  // leaves that reference out rather than failing the refinement's own bound.
  bool fullMeasured = true;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const common::testing::ProgramRun run =
        runSift(arguments(way.output.path()) << way.options, home_.path());
    if (&way == &ways[3] && (run.output + run.errors).contains("took longer than")) {
      std::cout << "The match at full resolution was stopped at the engine's time limit on this "
                   "busy machine; its figure is not measured."
                << std::endl;
      fullMeasured = false;
      continue;
    }
    ASSERT_EQ(run.exitCode, way.exitStatus) << run.output.toStdString() << run.errors.toStdString();
    if (way.options.contains("--refine")) {
      // Over relief the measures are judged by the camera, or without one by the model-free
      // check, never by one homography, which would give up or keep one plane's points.
      ASSERT_TRUE(run.output.contains("Full-resolution refinement: refined, "))
          << run.output.toStdString();
      EXPECT_TRUE(run.output.contains(way.options.contains("--dtm")
                                          ? " accepted by the camera, RMSE "
                                          : " consistent with one rigid ground"))
          << run.output.toStdString();
    }
  }

  // The engine's disabled points include mismatches hundreds of pixels off, so every figure
  // counts the enabled points, the ones a user georeferences with: the refined points' flags say
  // which measures the camera or the model-free check accepted. Every re-measured point is
  // recorded too.
  const PointErrors scaled =
      errorsOf(scaledOutput.filePath(ways[0].points), *truth, /*enabledOnly=*/true);
  const PointErrors refinedAll =
      errorsOf(refinedOutput.filePath(ways[1].points), *truth, /*enabledOnly=*/false);
  const PointErrors refined =
      errorsOf(refinedOutput.filePath(ways[1].points), *truth, /*enabledOnly=*/true);
  const PointErrors camera =
      errorsOf(cameraOutput.filePath(ways[2].points), *truth, /*enabledOnly=*/true);
  const PointErrors full =
      fullMeasured ? errorsOf(fullOutput.filePath(ways[3].points), *truth, /*enabledOnly=*/true)
                   : PointErrors{};

  RecordProperty("camera", GetParam().name);
  RecordProperty("scaled_points", scaled.count);
  RecordProperty("scaled_p95_error_photo_pixels", std::to_string(scaled.p95));
  RecordProperty("refined_measured", refinedAll.count);
  RecordProperty("refined_measured_p95_error_photo_pixels", std::to_string(refinedAll.p95));
  RecordProperty("refined_accepted", refined.count);
  RecordProperty("refined_accepted_p95_error_photo_pixels", std::to_string(refined.p95));
  RecordProperty("camera_refined_accepted", camera.count);
  RecordProperty("camera_refined_p95_error_photo_pixels", std::to_string(camera.p95));
  RecordProperty("full_resolution_points", full.count);
  RecordProperty("full_resolution_p95_error_photo_pixels", std::to_string(full.p95));
  std::cout << GetParam().name << ": 95th percentile error, photo pixels: scaled " << scaled.p95
            << " (" << scaled.count << " enabled points), refined " << refined.p95 << " ("
            << refined.count << " accepted of " << refinedAll.count << " measured, "
            << refinedAll.p95 << " over all), refined through the camera " << camera.p95 << " ("
            << camera.count << " accepted), full resolution " << full.p95 << " (" << full.count
            << " enabled points)" << std::endl;

  // Matching at full resolution is the reference; were it far off, the truth would be wrong.
  if (fullMeasured) {
    EXPECT_LE(full.p95, 1.5);
  }
  // Within a photo pixel at the 95th percentile without a terrain model: as near as matching at
  // full resolution comes (about 0.6 px on these pairs). The wide-angle pair's steep slopes need
  // the windows shaped by their neighbours: shaped by the homography alone they gave 1.6 px.
  // Through the camera, each window is resampled over the terrain itself, which takes out the
  // relief inside it as well as its slope: about 0.23 px.
  EXPECT_LE(refined.p95, 1.0);
  EXPECT_LE(camera.p95, 0.5);
  EXPECT_LT(refined.p95, scaled.p95);
  // Every correct measure stands, not only one plane's: most of those measured.
  EXPECT_GE(refined.count, 50);
  EXPECT_GE(camera.count, 50);
  EXPECT_GE(refined.count, 0.8 * refinedAll.count);
  EXPECT_GE(camera.count, 0.8 * refinedAll.count);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, ReliefRefinementRunTest,
    ::testing::Values(Camera{"FourKilometresUp", "2500"},
                      // Steep slopes seen obliquely: the ground is stretched inside a window by
                      // up to half again what the homography says.
                      Camera{"WideAngleTwoAndAHalfKilometresUp", "1400"}),
    [](const ::testing::TestParamInfo<Camera>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kartilo::sift

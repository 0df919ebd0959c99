// End-to-end runs of the engine on real imagery with a known answer: the corners file must put
// the photo where the truth homography puts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "featmatch/descriptor_matching.h"
#include "featmatch/feature_catalogue.h"
#include "featmatch/homography.h"
#include "featmatch/run_flow.h"
#include "test_images.h"

namespace kartilo::featmatch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct EngineRun {
  int status = 0;
  std::string output;
};

EngineRun runEngine(const std::string& base, const std::string& dataset,
                    const std::string& algorithm, const std::string& matcher) {
  std::ostringstream out;
  const int status =
      runFeatmatch({base, dataset, algorithm, matcher}, out, std::chrono::steady_clock::now());
  return {status, out.str()};
}

// The four corner lines of a corners file.
std::vector<cv::Point2d> readCorners(const std::string& path) {
  std::istringstream lines(testing::readFile(path));
  std::vector<cv::Point2d> corners;
  std::string line;
  while (std::getline(lines, line) && corners.size() < 4) {
    const auto comma = line.find(',');
    corners.emplace_back(std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1)));
  }
  return corners;
}

double worstCornerDistance(const std::vector<cv::Point2d>& corners, const cv::Mat& truth,
                           cv::Size size) {
  const std::vector<cv::Point2d> ideal = {{0, 0},
                                          {double(size.width), 0},
                                          {double(size.width), double(size.height)},
                                          {0, double(size.height)}};
  std::vector<cv::Point2d> expected;
  cv::perspectiveTransform(ideal, expected, truth);
  double worst = 0;
  for (std::size_t i = 0; i < 4; ++i) worst = std::max(worst, cv::norm(corners[i] - expected[i]));
  return worst;
}

struct AccuracyCase {
  const char* algorithm;
  const char* matcher;
  double tolerance;  // base pixels
};

class SamplePairAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(SamplePairAccuracy, CornersLieOnTheKnownAnswer) {
  const AccuracyCase& c = GetParam();
  const testing::SamplePair pair = testing::samplePair();
  TempDir dir;
  const std::string photo = dir.file("photo.jpg");
  fs::copy_file(pair.photoPath, photo);

  const EngineRun run = runEngine(pair.basePath, photo, c.algorithm, c.matcher);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("DONE!\n"), std::string::npos);

  const cv::Mat photoImage = cv::imread(photo, cv::IMREAD_GRAYSCALE);
  const double error = worstCornerDistance(readCorners(dir.file("photo_corners.txt")),
                                           pair.photoToBase, photoImage.size());
  EXPECT_LT(error, c.tolerance) << c.algorithm;
  RecordProperty("worst_corner_error", std::to_string(error));
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, SamplePairAccuracy,
    ::testing::Values(AccuracyCase{"SIFT", "1", 2.0}, AccuracyCase{"ASIFT", "1", 2.0},
                      AccuracyCase{"AKAZE", "4", 2.0}, AccuracyCase{"KAZE", "1", 2.0},
                      AccuracyCase{"BRISK", "4", 2.0},
                      // ORB places keypoints on whole pixels of
                      // its pyramid levels, up to 3.6x coarser
                      // than the image.
                      AccuracyCase{"ORB", "4", 3.0}, AccuracyCase{"SURF", "1", 2.0},
                      AccuracyCase{"FAST-FREAK", "4", 2.0}),
    [](const auto& info) {
      std::string name = info.param.algorithm;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// The homography the engine's pipeline estimates between two in-memory images.
HomographyEstimate pipelineHomography(const std::string& algorithm, const cv::Mat& base,
                                      const cv::Mat& dataset) {
  std::ostringstream log;
  const std::optional<FeatureSets> features = extractFeatures(algorithm, base, dataset, log);
  if (!features) throw std::runtime_error("unknown algorithm " + algorithm);
  const MatchedPoints points =
      matchedPoints(matchFeatures(createMatcher("1"), *features), *features);
  return estimateHomography(points.dataset, points.base, points.tiltIndex);
}

// The homography of a corners file: the photo's corners carried onto the base image.
cv::Mat cornersHomography(const std::string& path, cv::Size photoSize) {
  const std::vector<cv::Point2d> corners = readCorners(path);
  const std::vector<cv::Point2f> to(corners.begin(), corners.end());
  const std::vector<cv::Point2f> from = {{0, 0},
                                         {float(photoSize.width), 0},
                                         {float(photoSize.width), float(photoSize.height)},
                                         {0, float(photoSize.height)}};
  return cv::getPerspectiveTransform(from, to);
}

// Exact synthetic views: a real image resampled through known homographies, no compression.
// Bias in keypoint positions shows here as the whole of the error.
struct ExactView {
  double degrees;
  double scale;
  double tiltX;
};
const ExactView kExactViews[] = {{0, 1.0, 0}, {30, 1.0, 0}, {90, 0.8, 0}, {-20, 1.3, 0.0003}};
const cv::Size kExactViewSize(360, 300);

// Mean grid error of `algorithm` on each exact view, in view order.
std::vector<double> exactViewErrors(const std::string& algorithm) {
  const cv::Mat base = testing::enlargedSampleBase(1.5);
  std::vector<double> errors;
  for (const ExactView& view : kExactViews) {
    const cv::Mat truth = testing::similarityPlusTilt(
        kExactViewSize, {base.cols / 2.0, base.rows / 2.0}, view.degrees, view.scale, view.tiltX);
    const cv::Mat dataset = testing::resampleThrough(base, truth, kExactViewSize);
    const HomographyEstimate estimate = pipelineHomography(algorithm, base, dataset);
    errors.push_back(estimate.homography.empty()
                         ? std::numeric_limits<double>::infinity()
                         : testing::meanGridError(estimate.homography, truth, kExactViewSize));
  }
  return errors;
}

std::string viewName(const ExactView& view) {
  return std::to_string(int(view.degrees)) + "_degrees_scale_" +
         std::to_string(int(view.scale * 10));
}

TEST(SiftAccuracy, ExactViewsAreRecoveredToHundredthsOfAPixel) {
  const std::vector<double> errors = exactViewErrors("SIFT");
  for (std::size_t i = 0; i < errors.size(); ++i) {
    SCOPED_TRACE(viewName(kExactViews[i]));
    EXPECT_LT(errors[i], 0.05);
    RecordProperty("mean_grid_error_" + viewName(kExactViews[i]), std::to_string(errors[i]));
  }
}

TEST(AsiftAccuracy, ExactViewsAreRecoveredToATenthOfAPixel) {
  // Tilted views add keypoints whose positions carry the resampling of the simulation; with
  // centre-aligned resampling they stay unbiased, and the homography as exact as SIFT's.
  const std::vector<double> asift = exactViewErrors("ASIFT");
  const std::vector<double> sift = exactViewErrors("SIFT");
  for (std::size_t i = 0; i < asift.size(); ++i) {
    SCOPED_TRACE(viewName(kExactViews[i]));
    EXPECT_LE(asift[i], 0.1);
    RecordProperty("asift_mean_grid_error_" + viewName(kExactViews[i]), std::to_string(asift[i]));
    RecordProperty("sift_mean_grid_error_" + viewName(kExactViews[i]), std::to_string(sift[i]));
  }
}

TEST(SiftAccuracy, OpenCvsOwnPositionsAreAQuarterPixelOff) {
  // The same scene with OpenCV's SIFT as it reports positions: under rotation the quarter-pixel
  // offset no longer cancels and shows as a grid error several times larger.
  const cv::Mat base = testing::enlargedSampleBase(1.5);
  const cv::Size size(360, 300);
  const cv::Mat truth =
      testing::similarityPlusTilt(size, {base.cols / 2.0, base.rows / 2.0}, 90, 0.8);
  const cv::Mat dataset = testing::resampleThrough(base, truth, size);

  const cv::Ptr<cv::SIFT> sift = cv::SIFT::create(0, 3, 0.04, 10, 1.6);
  ImageFeatures baseFeatures;
  ImageFeatures datasetFeatures;
  sift->detectAndCompute(base, cv::noArray(), baseFeatures.keypoints, baseFeatures.descriptors);
  sift->detectAndCompute(dataset, cv::noArray(), datasetFeatures.keypoints,
                         datasetFeatures.descriptors);
  std::vector<cv::Point2f> basePoints;
  std::vector<cv::Point2f> datasetPoints;
  for (const cv::DMatch& match : matchDescriptors(createMatcher("1"), baseFeatures.descriptors,
                                                  datasetFeatures.descriptors)) {
    basePoints.push_back(baseFeatures.keypoints[match.queryIdx].pt);
    datasetPoints.push_back(datasetFeatures.keypoints[match.trainIdx].pt);
  }
  const HomographyEstimate raw = estimateHomography(datasetPoints, basePoints);
  const HomographyEstimate corrected = pipelineHomography("SIFT", base, dataset);
  const double rawError = testing::meanGridError(raw.homography, truth, size);
  const double correctedError = testing::meanGridError(corrected.homography, truth, size);
  EXPECT_GT(rawError, 0.1);
  EXPECT_LT(correctedError, rawError / 4);
  RecordProperty("opencv_positions_grid_error", std::to_string(rawError));
  RecordProperty("true_frame_grid_error", std::to_string(correctedError));
}

TEST(AsiftAccuracy, MatchesAStrongTiltThatDefeatsSift) {
  // A real aerial photo seen under a tilt of 3 (one direction compressed threefold, as from a
  // low oblique angle): beyond what SIFT's descriptors tolerate.
  const cv::Mat base = testing::testImage("aero1.jpg");
  const cv::Size size(216, 300);
  const double radians = 30 * CV_PI / 180;
  const cv::Matx33d toCentre(1, 0, -size.width / 2.0, 0, 1, -size.height / 2.0, 0, 0, 1);
  const cv::Matx33d tilt(3, 0, 0, 0, 1, 0, 0, 0, 1);
  const cv::Matx33d rotate(std::cos(radians), -std::sin(radians), 0, std::sin(radians),
                           std::cos(radians), 0, 0, 0, 1);
  const cv::Matx33d place(1, 0, base.cols / 2.0, 0, 1, base.rows / 2.0, 0, 0, 1);
  const cv::Mat truth(place * rotate * tilt * toCentre);
  // Blur along the compressed direction first, as a camera's optics would.
  cv::Mat smoothed;
  cv::GaussianBlur(base, smoothed, cv::Size(), 0.8 * std::sqrt(3 * 3 - 1));
  const cv::Mat dataset = testing::resampleThrough(smoothed, truth, size);

  EXPECT_LT(pipelineHomography("SIFT", base, dataset).inlierCount, kMinimumMatches);
  const HomographyEstimate asift = pipelineHomography("ASIFT", base, dataset);
  ASSERT_GE(asift.inlierCount, kMinimumMatches);
  const double error = testing::meanGridError(asift.homography, truth, size);
  EXPECT_LT(error, 1.0);
  RecordProperty("asift_mean_grid_error", std::to_string(error));
}

// The truth for placing aero1.jpg on aero3.jpg: the least-squares homography through places
// marked in both photos (the fixture says how), and those places in aero1.
struct MarkedTruth {
  cv::Mat homography;
  std::vector<cv::Point2f> places;
};

MarkedTruth obliquePairTruth() {
  std::istringstream lines(testing::readFile(testing::testImagePath("aero1_to_aero3_marks.txt")));
  std::vector<cv::Point2f> aero1;
  std::vector<cv::Point2f> aero3;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream values(line);
    cv::Point2f a;
    cv::Point2f b;
    values >> a.x >> a.y >> b.x >> b.y;
    aero1.push_back(a);
    aero3.push_back(b);
  }
  return {cv::findHomography(aero1, aero3, 0), aero1};
}

// Mean distance between the two homographies' images of the points every 8 pixels inside the
// polygon spanned by `places`: the ground both photos show and the marks vouch for.
double meanErrorAmong(const cv::Mat& estimated, const cv::Mat& truth,
                      const std::vector<cv::Point2f>& places) {
  std::vector<cv::Point2f> hull;
  cv::convexHull(places, hull);
  const cv::Rect box = cv::boundingRect(hull);
  std::vector<cv::Point2f> grid;
  for (int y = box.y; y <= box.y + box.height; y += 8) {
    for (int x = box.x; x <= box.x + box.width; x += 8) {
      if (cv::pointPolygonTest(hull, cv::Point2f(float(x), float(y)), false) >= 0) {
        grid.emplace_back(float(x), float(y));
      }
    }
  }
  std::vector<cv::Point2f> byEstimate;
  std::vector<cv::Point2f> byTruth;
  cv::perspectiveTransform(grid, byEstimate, estimated);
  cv::perspectiveTransform(grid, byTruth, truth);
  double sum = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) sum += cv::norm(byEstimate[i] - byTruth[i]);
  return sum / double(grid.size());
}

TEST(AsiftAccuracy, PlacesTheObliqueAerialPairOnTheHandMarkedTruth) {
  // Two oblique aerial photographs of the same town from different sides: SIFT finds no match.
  const MarkedTruth truth = obliquePairTruth();
  TempDir dir;
  const std::string base = dir.file("aero3.jpg");
  const std::string photo = dir.file("aero1.jpg");
  fs::copy_file(testing::testImagePath("aero3.jpg"), base);
  fs::copy_file(testing::testImagePath("aero1.jpg"), photo);
  const EngineRun run = runEngine(base, photo, "ASIFT", "1");
  ASSERT_EQ(run.status, 0) << run.output;
  const double error = meanErrorAmong(cornersHomography(dir.file("aero1_corners.txt"), {640, 480}),
                                      truth.homography, truth.places);
  EXPECT_LT(error, 3.0);
  RecordProperty("mean_error_over_the_marked_area", std::to_string(error));
}

TEST(AsiftAccuracy, AStrongViewpointChangeIsPlacedAsExactlyAsSiftPlacesIt) {
  // A camera turned some 40 degrees off the vertical: the far side of the photo shows the ground
  // half as large as the near side. SIFT still matches; ASIFT's simulated views add matches whose
  // positions are less exact, and must not cost precision.
  const cv::Mat base = testing::enlargedSampleBase(2.0);
  const cv::Size size(480, 400);
  const cv::Mat truth = testing::similarityPlusTilt(size, {base.cols / 2.0, base.rows / 2.0}, 25,
                                                    1.0, 0.0011, 0.0004);
  const cv::Mat dataset = testing::resampleThrough(base, truth, size);
  const HomographyEstimate sift = pipelineHomography("SIFT", base, dataset);
  const HomographyEstimate asift = pipelineHomography("ASIFT", base, dataset);
  ASSERT_GE(sift.inlierCount, kMinimumMatches);
  ASSERT_GE(asift.inlierCount, kMinimumMatches);
  const double siftError = testing::meanGridError(sift.homography, truth, size);
  const double asiftError = testing::meanGridError(asift.homography, truth, size);
  // Both come from the untilted views' matches here; they differ by RANSAC's draws alone.
  EXPECT_LE(asiftError, siftError + 0.01);
  RecordProperty("sift_mean_grid_error", std::to_string(siftError));
  RecordProperty("asift_mean_grid_error", std::to_string(asiftError));
}

class HeldOutPair : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(HeldOutPair, PlacedRightOrNotAtAll) {
  // A 1.4-megapixel exact pair from an aerial photo that none of the detectors was tuned on (the
  // FREAK pairs were learnt from the Landsat scene): a detector may fail to match it, but a match
  // it reports must be right.
  const AccuracyCase& c = GetParam();
  TempDir dir;
  cv::Mat base;
  cv::resize(testing::testImage("aero1.jpg"), base, cv::Size(1400, 1050), 0, 0, cv::INTER_CUBIC);
  const cv::Size size(1150, 950);
  const cv::Mat truth = testing::similarityPlusTilt(size, {700, 525}, 20, 0.85, 0.0002, -0.0002);
  ASSERT_TRUE(cv::imwrite(dir.file("base.png"), base));
  ASSERT_TRUE(cv::imwrite(dir.file("photo.png"), testing::resampleThrough(base, truth, size)));
  const EngineRun run =
      runEngine(dir.file("base.png"), dir.file("photo.png"), c.algorithm, c.matcher);
  if (run.status != 0) {
    EXPECT_TRUE(run.output.ends_with("Not enough matches have been found\n") ||
                run.output.find("\nNo match: ") != std::string::npos)
        << run.output;
    return;
  }
  const double error =
      testing::meanGridError(cornersHomography(dir.file("photo_corners.txt"), size), truth, size);
  EXPECT_LE(error, c.tolerance);
  RecordProperty("mean_grid_error", std::to_string(error));
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, HeldOutPair,
    ::testing::Values(AccuracyCase{"SIFT", "1", 1.5}, AccuracyCase{"ASIFT", "1", 1.5},
                      AccuracyCase{"AKAZE", "4", 1.5}, AccuracyCase{"KAZE", "1", 1.5},
                      AccuracyCase{"BRISK", "4", 1.5}, AccuracyCase{"ORB", "4", 1.5},
                      AccuracyCase{"SURF", "1", 1.5}, AccuracyCase{"FAST-FREAK", "4", 1.5}),
    [](const auto& info) {
      std::string name = info.param.algorithm;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace kartilo::featmatch

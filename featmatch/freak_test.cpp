#include "featmatch/freak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "test_images.h"

namespace kartilo::featmatch {
namespace {

cv::Ptr<cv::FastFeatureDetector> engineFast() {
  return cv::FastFeatureDetector::create(10, true, cv::FastFeatureDetector::TYPE_9_16);
}

// ---------------------------------------------------------------------------------------------
// Matching real imagery against a known homography, as the engine's FAST-FREAK entry does.

struct PipelineResult {
  int photoKeypoints = 0;
  int goodMatches = 0;
  int correctMatches = 0;  // good matches within 1.5 px of the true position
  int inliers = 0;
  double cornerError = std::numeric_limits<double>::infinity();
};

// FAST on octaves of the image, each keypoint sized by its octave: what FREAK's scale
// normalisation needs, and what the engine's single-scale FAST does not provide.
std::vector<cv::KeyPoint> pyramidFast(const cv::Mat& image, int octaves) {
  std::vector<cv::KeyPoint> all;
  cv::Mat level = image;
  for (int octave = 0; octave < octaves; ++octave) {
    const float factor = float(1 << octave);
    std::vector<cv::KeyPoint> found;
    engineFast()->detect(level, found);
    for (cv::KeyPoint keypoint : found) {
      keypoint.pt = (keypoint.pt + cv::Point2f(0.5f, 0.5f)) * factor - cv::Point2f(0.5f, 0.5f);
      keypoint.size *= factor;
      keypoint.octave = octave;
      all.push_back(keypoint);
    }
    cv::resize(level, level, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  }
  return all;
}

PipelineResult matchPhotoToBase(const cv::Mat& base, const cv::Mat& photo,
                                const cv::Mat& photoToBase, int octaves = 1) {
  const cv::Ptr<Freak> freak = Freak::create();
  std::vector<cv::KeyPoint> baseKeypoints = pyramidFast(base, octaves);
  std::vector<cv::KeyPoint> photoKeypoints = pyramidFast(photo, octaves);
  cv::Mat baseDescriptors;
  cv::Mat photoDescriptors;
  freak->compute(base, baseKeypoints, baseDescriptors);
  freak->compute(photo, photoKeypoints, photoDescriptors);

  PipelineResult result;
  result.photoKeypoints = int(photoKeypoints.size());
  if (baseDescriptors.rows < 2 || photoDescriptors.rows < 2) return result;
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<std::vector<cv::DMatch>> neighbours;
  matcher.knnMatch(photoDescriptors, baseDescriptors, neighbours, 2);
  std::vector<cv::Point2f> from;
  std::vector<cv::Point2f> to;
  for (const std::vector<cv::DMatch>& pair : neighbours) {
    if (pair.size() < 2 || !(double(pair[0].distance) < 0.8 * double(pair[1].distance))) {
      continue;
    }
    from.push_back(photoKeypoints[pair[0].queryIdx].pt);
    to.push_back(baseKeypoints[pair[0].trainIdx].pt);
  }
  result.goodMatches = int(from.size());
  if (from.size() < 4) return result;
  std::vector<cv::Point2f> truePositions;
  cv::perspectiveTransform(from, truePositions, photoToBase);
  for (std::size_t i = 0; i < from.size(); ++i) {
    result.correctMatches += cv::norm(truePositions[i] - to[i]) < 1.5;
  }
  // Locally optimised RANSAC: plain RANSAC keeps the first model that meets its confidence,
  // whose corners can be 2 px off among thousands of correct matches, which would say more
  // about that draw than about the descriptors.
  cv::Mat inlierMask;
  const cv::Mat found = cv::findHomography(from, to, cv::USAC_ACCURATE, 1.0, inlierMask);
  if (found.empty()) return result;
  result.inliers = cv::countNonZero(inlierMask);
  result.cornerError = testing::maxCornerError(found, photoToBase, photo.size());
  return result;
}

struct ViewCase {
  const char* name;
  // "base": the sample base enlarged to 500 px; else a test image. The aerial photo was held
  // out of the training of the default pairs, the base was not.
  const char* image;
  double degrees;
  double scale;  // base pixels per photo pixel
  double tiltX;
  double tiltY;
  double gain;  // photo = gain * view + offset + noise
  double offset;
  double noise;
  int octaves = 1;  // 1: the engine's FAST
};

std::ostream& operator<<(std::ostream& out, const ViewCase& view) { return out << view.name; }

class FreakMatchingTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(FreakMatchingTest, FindsTheKnownHomography) {
  const ViewCase& view = GetParam();
  const cv::Mat base = std::string(view.image) == "base"
                           ? testing::enlargedSampleBase(500.0 / 349.0)
                           : testing::testImage(view.image);
  // The photo shows the middle of the base, at most 400 px across.
  const int side = int(std::min(400.0, 0.8 * std::min(base.cols, base.rows) / view.scale));
  const cv::Size size(side, side);
  const cv::Mat photoToBase =
      testing::similarityPlusTilt(size, cv::Point2d(base.cols / 2.0, base.rows / 2.0), view.degrees,
                                  view.scale, view.tiltX, view.tiltY);
  cv::Mat photo = testing::resampleThrough(base, photoToBase, size);
  if (view.gain != 1.0 || view.offset != 0.0 || view.noise > 0.0) {
    cv::Mat noise(photo.size(), CV_32F);
    cv::RNG random(20240601);
    random.fill(noise, cv::RNG::NORMAL, 0.0, view.noise);
    cv::Mat changed;
    photo.convertTo(changed, CV_32F, view.gain, view.offset);
    changed += noise;
    changed.convertTo(photo, CV_8U);
  }

  const PipelineResult result = matchPhotoToBase(base, photo, photoToBase, view.octaves);
  std::cout << "[ " << view.name << " ] " << size << " photo keypoints " << result.photoKeypoints
            << ", good matches " << result.goodMatches << ", correct " << result.correctMatches
            << ", inliers " << result.inliers << ", worst corner " << result.cornerError << " px\n";
  EXPECT_GE(result.correctMatches, 30);
  EXPECT_GE(result.inliers, 30);
  EXPECT_LE(result.cornerError, 2.0);
}

// The engine's single-scale FAST gives every keypoint the same size, so FREAK sees the same
// pattern size in both images and tolerates about a factor sqrt(2) of scale (the Magnified1_4
// and Reduced1_4 cases); at a factor 2 it is left with 5 chance inliers. For the factor 2 cases
// the keypoints come from FAST run on three octaves and carry their octave's size, which is
// what the scale normalisation is for.
INSTANTIATE_TEST_SUITE_P(
    RealImagery, FreakMatchingTest,
    ::testing::Values(ViewCase{"Straight", "base", 0, 1, 0, 0, 1, 0, 0},
                      ViewCase{"Turned30", "base", 30, 1, 0, 0, 1, 0, 0},
                      ViewCase{"Turned90", "base", 90, 1, 0, 0, 1, 0, 0},
                      ViewCase{"Magnified1_4", "base", 0, 0.7, 0, 0, 1, 0, 0},
                      ViewCase{"Reduced1_4", "base", 0, 1.4, 0, 0, 1, 0, 0},
                      ViewCase{"Perspective", "base", 12, 0.9, 0.0004, -0.0003, 1, 0, 0},
                      ViewCase{"DarkerNoisy", "base", 20, 1, 0, 0, 0.7, 25, 8},
                      ViewCase{"BrighterNoisy", "base", -40, 1, 0, 0, 1.3, 10, 6},
                      ViewCase{"AerialTurned30", "aero1.jpg", 30, 1, 0, 0, 1, 0, 0},
                      ViewCase{"AerialTurned90", "aero1.jpg", 90, 1, 0, 0, 1, 0, 0},
                      ViewCase{"AerialMagnified1_4", "aero1.jpg", 0, 0.7, 0, 0, 1, 0, 0},
                      ViewCase{"AerialReduced1_4", "aero1.jpg", 0, 1.4, 0, 0, 1, 0, 0},
                      ViewCase{"AerialPerspective", "aero1.jpg", -25, 1.2, -0.0003, 0.0002, 1, 0,
                               0},
                      ViewCase{"AerialDarkerNoisy", "aero1.jpg", 20, 1, 0, 0, 0.7, 25, 8},
                      ViewCase{"AerialBrighterNoisy", "aero1.jpg", -40, 1, 0, 0, 1.3, 10, 6},
                      ViewCase{"Magnified2", "base", 0, 0.5, 0, 0, 1, 0, 0, 3},
                      ViewCase{"Reduced2", "base", 0, 2, 0, 0, 1, 0, 0, 3},
                      ViewCase{"Reduced2Turned30", "base", 30, 2, 0, 0, 1, 0, 0, 3},
                      ViewCase{"AerialReduced2", "aero1.jpg", 0, 2, 0, 0, 1, 0, 0, 3},
                      ViewCase{"AerialMagnified2Turned30", "aero1.jpg", 30, 0.5, 0, 0, 1, 0, 0, 3}),
    [](const ::testing::TestParamInfo<ViewCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Invariance of single descriptors: the same ground under an exact rotation or scaling must
// give nearly the same bits, and does not when the normalisation is switched off.

int hamming(const cv::Mat& a, int rowA, const cv::Mat& b, int rowB) {
  return int(cv::norm(a.row(rowA), b.row(rowB), cv::NORM_HAMMING));
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

struct PairedDescriptions {
  std::vector<double> distances;
  std::vector<double> angleChanges;  // degrees in (-180, 180]
};

// Describes `keypoints` of `first` and their counterparts `mapped` of `second`; keypoint i of
// one list shows the same ground as keypoint i of the other.
PairedDescriptions describePairs(Freak& freak, const cv::Mat& first,
                                 std::vector<cv::KeyPoint> keypoints, const cv::Mat& second,
                                 std::vector<cv::KeyPoint> mapped) {
  for (size_t i = 0; i < keypoints.size(); ++i) keypoints[i].class_id = mapped[i].class_id = int(i);
  cv::Mat firstRows;
  cv::Mat secondRows;
  freak.compute(first, keypoints, firstRows);
  freak.compute(second, mapped, secondRows);
  PairedDescriptions result;
  size_t j = 0;
  for (size_t i = 0; i < keypoints.size(); ++i) {
    while (j < mapped.size() && mapped[j].class_id < keypoints[i].class_id) ++j;
    if (j == mapped.size() || mapped[j].class_id != keypoints[i].class_id) continue;
    result.distances.push_back(hamming(firstRows, int(i), secondRows, int(j)));
    result.angleChanges.push_back(std::remainder(mapped[j].angle - keypoints[i].angle, 360.0));
  }
  return result;
}

TEST(FreakInvarianceTest, QuarterTurnKeepsTheBits) {
  const cv::Mat image = testing::testImage("aero1.jpg");
  cv::Mat turned;
  cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
  std::vector<cv::KeyPoint> keypoints;
  engineFast()->detect(image, keypoints);
  std::vector<cv::KeyPoint> mapped = keypoints;
  for (cv::KeyPoint& keypoint : mapped) {
    keypoint.pt = cv::Point2f(float(image.rows - 1) - keypoint.pt.y, keypoint.pt.x);
  }

  const cv::Ptr<Freak> freak = Freak::create();
  const PairedDescriptions normalised = describePairs(*freak, image, keypoints, turned, mapped);
  ASSERT_GT(normalised.distances.size(), 1000u);
  const cv::Ptr<Freak> fixed = Freak::create(false);
  const PairedDescriptions unturned = describePairs(*fixed, image, keypoints, turned, mapped);
  std::cout << "quarter turn: median distance " << median(normalised.distances)
            << " (without orientation " << median(unturned.distances) << "), angle change "
            << median(normalised.angleChanges) << "\n";
  EXPECT_LT(median(normalised.distances), 40);
  EXPECT_GT(median(unturned.distances), 150);
  // Clockwise on screen is +90 degrees in image coordinates, where y points down.
  EXPECT_NEAR(median(normalised.angleChanges), 90.0, 1.0);
}

TEST(FreakInvarianceTest, KeypointSizeFollowsTheScale) {
  // Shrinking by 3 with area averaging puts small pixel x over big pixels 3x .. 3x + 2, so the
  // counterpart of a keypoint is exactly at 3x + 1, with three times the size.
  const cv::Mat big = testing::enlargedSampleBase(2.0);
  cv::Mat small;
  cv::resize(big, small, cv::Size(big.cols / 3, big.rows / 3), 0, 0, cv::INTER_AREA);
  std::vector<cv::KeyPoint> keypoints;
  engineFast()->detect(small, keypoints);
  std::vector<cv::KeyPoint> mapped = keypoints;
  for (cv::KeyPoint& keypoint : mapped) {
    keypoint.pt = keypoint.pt * 3.0f + cv::Point2f(1.0f, 1.0f);
    keypoint.size *= 3.0f;
  }

  const cv::Ptr<Freak> freak = Freak::create();
  const PairedDescriptions normalised = describePairs(*freak, small, keypoints, big, mapped);
  ASSERT_GT(normalised.distances.size(), 500u);
  const cv::Ptr<Freak> fixedSize = Freak::create(true, false);
  const PairedDescriptions unscaled = describePairs(*fixedSize, small, keypoints, big, mapped);
  std::cout << "scale 3: median distance " << median(normalised.distances)
            << " (without scale normalisation " << median(unscaled.distances) << ")\n";
  EXPECT_LT(median(normalised.distances), 75);
  EXPECT_GT(median(unscaled.distances), 150);
}

// ---------------------------------------------------------------------------------------------
// Which keypoints get a descriptor, and that rows stay in step with keypoints.

TEST(FreakDescriptorTest, RowsFollowTheKeptKeypoints) {
  const cv::Mat image = testing::testImage("aero1.jpg");
  std::vector<cv::KeyPoint> keypoints;
  engineFast()->detect(image, keypoints);
  const size_t detected = keypoints.size();
  cv::Mat rows;
  Freak::create()->compute(image, keypoints, rows);

  EXPECT_EQ(rows.type(), CV_8U);
  EXPECT_EQ(rows.cols, 64);
  EXPECT_EQ(rows.rows, int(keypoints.size()));
  // FAST finds corners up to 3 pixels from the edge; the pattern reaches about 22.
  EXPECT_LT(keypoints.size(), detected);
  EXPECT_GT(keypoints.size(), detected * 8 / 10);
  for (const cv::KeyPoint& keypoint : keypoints) {
    ASSERT_GE(std::min({keypoint.pt.x, keypoint.pt.y, image.cols - 1 - keypoint.pt.x,
                        image.rows - 1 - keypoint.pt.y}),
              15.0f);
  }
}

TEST(FreakDescriptorTest, DropsKeypointsWhosePatternLeavesTheImage) {
  const cv::Mat image = testing::testImage("aero1.jpg");
  const float right = float(image.cols - 1);
  const float bottom = float(image.rows - 1);
  struct Probe {
    cv::KeyPoint keypoint;
    bool kept;
  };
  // class_id tells the probes apart after compute.
  const std::vector<Probe> probes = {
      {cv::KeyPoint(320, 240, 7, -1, 0, 0, 0), true},
      {cv::KeyPoint(4, 240, 7, -1, 0, 0, 1), false},
      {cv::KeyPoint(right - 4, 240, 7, -1, 0, 0, 2), false},
      {cv::KeyPoint(320, 3, 7, -1, 0, 0, 3), false},
      {cv::KeyPoint(320, bottom - 3, 7, -1, 0, 0, 4), false},
      {cv::KeyPoint(30, 30, 7, -1, 0, 0, 5), true},
      {cv::KeyPoint(right - 30, bottom - 30, 7, -1, 0, 0, 6), true},
      // Four times the size spreads the pattern four times as far.
      {cv::KeyPoint(40, 240, 28, -1, 0, 0, 7), false},
      {cv::KeyPoint(320, 240, 28, -1, 0, 0, 8), true},
      {cv::KeyPoint(-50, 240, 7, -1, 0, 0, 9), false},
      {cv::KeyPoint(320, 1e9f, 7, -1, 0, 0, 10), false},
  };
  std::vector<cv::KeyPoint> keypoints;
  std::vector<int> expected;
  for (const Probe& probe : probes) {
    keypoints.push_back(probe.keypoint);
    if (probe.kept) expected.push_back(probe.keypoint.class_id);
  }
  const cv::Ptr<Freak> freak = Freak::create();
  cv::Mat rows;
  freak->compute(image, keypoints, rows);
  std::vector<int> kept;
  for (const cv::KeyPoint& keypoint : keypoints) kept.push_back(keypoint.class_id);
  EXPECT_EQ(kept, expected);
  ASSERT_EQ(rows.rows, int(keypoints.size()));

  // Each row belongs to its keypoint: describing the kept ones alone gives the same rows.
  std::vector<cv::KeyPoint> again = keypoints;
  cv::Mat alone;
  freak->compute(image, again, alone);
  ASSERT_EQ(alone.size(), rows.size());
  EXPECT_EQ(cv::norm(alone, rows, cv::NORM_HAMMING), 0.0);
}

TEST(FreakDescriptorTest, NothingToDescribeGivesNoRows) {
  const cv::Mat aerial = testing::testImage("aero1.jpg");
  const cv::Mat uniform(480, 640, CV_8U, cv::Scalar(128));
  const std::vector<cv::KeyPoint> middle = {cv::KeyPoint(320, 240, 7), cv::KeyPoint(200, 200, 14)};
  struct Case {
    const char* name;
    cv::Mat image;
    bool fast;  // describe FAST's keypoints rather than `keypoints`
    std::vector<cv::KeyPoint> keypoints;
  };
  const std::vector<Case> cases = {
      {"empty image", cv::Mat(), false, middle},
      {"no keypoints", aerial, false, {}},
      {"uniform image, FAST's keypoints", uniform, true, {}},
      // Without contrast every bit is 0, a descriptor that would match any flat patch.
      {"uniform image, given keypoints", uniform, false, middle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::KeyPoint> keypoints = c.keypoints;
    if (c.fast) engineFast()->detect(c.image, keypoints);
    cv::Mat rows(3, 64, CV_8U, cv::Scalar(1));  // stale content must go
    Freak::create()->compute(c.image, keypoints, rows);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(keypoints.empty());
  }
}

TEST(FreakDescriptorTest, ColourImagesAreDescribedInGrey) {
  const cv::Mat colour = cv::imread(testing::samplePair().basePath, cv::IMREAD_COLOR);
  ASSERT_EQ(colour.type(), CV_8UC3);
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::KeyPoint> keypoints;
  engineFast()->detect(grey, keypoints);
  std::vector<cv::KeyPoint> fromColour = keypoints;
  cv::Mat greyRows;
  cv::Mat colourRows;
  const cv::Ptr<Freak> freak = Freak::create();
  freak->compute(grey, keypoints, greyRows);
  freak->compute(colour, fromColour, colourRows);
  ASSERT_GT(greyRows.rows, 100);
  ASSERT_EQ(colourRows.size(), greyRows.size());
  EXPECT_EQ(cv::norm(colourRows, greyRows, cv::NORM_HAMMING), 0.0);

  cv::Mat deep;
  grey.convertTo(deep, CV_16U, 256);
  EXPECT_THROW(freak->compute(deep, fromColour, colourRows), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Orientation and bits on hand-made ramps, where the right answer is known exactly.

// Brightness rising by `slope` per pixel along `degrees` (image axes, y down).
cv::Mat ramp(double degrees, double slope = 1.0) {
  cv::Mat image(201, 201, CV_8U);
  const double c = std::cos(degrees * CV_PI / 180.0);
  const double s = std::sin(degrees * CV_PI / 180.0);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      image.at<std::uint8_t>(y, x) =
          cv::saturate_cast<std::uint8_t>(128 + slope * (c * (x - 100) + s * (y - 100)));
    }
  }
  return image;
}

TEST(FreakOrientationTest, PointsUpTheBrightnessSlope) {
  for (double degrees : {0.0, 45.0, 90.0, 150.0, 180.0, 270.0, 333.0}) {
    SCOPED_TRACE(degrees);
    std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(100, 100, 7)};
    cv::Mat rows;
    Freak::create()->compute(ramp(degrees), keypoints, rows);
    ASSERT_EQ(keypoints.size(), 1u);
    EXPECT_NEAR(std::remainder(keypoints[0].angle - degrees, 360.0), 0.0, 2.0);
  }
}

// Index of the candidate pair comparing `first` with `second`.
int pairIndex(int first, int second) {
  for (int index = 0; index < Freak::kPatternPairs; ++index) {
    if (Freak::patternPair(index) == std::make_pair(first, second)) return index;
  }
  throw std::logic_error("no such pair");
}

TEST(FreakBitsTest, BitIsSetWhenTheFirstFieldIsBrighter) {
  // Outermost ring: field 1 lies towards +x, field 4 towards -x, field 2 at 60 degrees.
  struct Case {
    int first;
    int second;
    double rampDegrees;
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {4, 1, 0.0, 0x00},   {4, 1, 180.0, 0xff}, {2, 1, 120.0, 0xff},
      {2, 1, 300.0, 0x00}, {1, 0, 0.0, 0xff},   {13, 0, 0.0, 0xff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "pair " << c.first << "-" << c.second << ", ramp " << c.rampDegrees);
    const std::vector<int> selected(Freak::kDescriptorBits, pairIndex(c.first, c.second));
    std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(100, 100, 7)};
    cv::Mat rows;
    Freak::create(false, true, 22.0f, 4, selected)->compute(ramp(c.rampDegrees), keypoints, rows);
    ASSERT_EQ(rows.rows, 1);
    for (int byte = 0; byte < rows.cols; ++byte)
      ASSERT_EQ(rows.at<std::uint8_t>(0, byte), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Construction, the pair list and the trained table.

TEST(FreakSetupTest, RejectsUnusableParameters) {
  std::vector<int> tooFew(100, 0);
  std::vector<int> outOfRange(Freak::kDescriptorBits, 0);
  outOfRange[300] = Freak::kPatternPairs;
  struct Case {
    const char* name;
    Freak::Params params;
  };
  const std::vector<Case> cases = {
      {"zero pattern scale", {true, true, 0.0f, 4, {}}},
      {"negative pattern scale", {true, true, -22.0f, 4, {}}},
      {"NaN pattern scale", {true, true, std::numeric_limits<float>::quiet_NaN(), 4, {}}},
      {"no octaves", {true, true, 22.0f, 0, {}}},
      {"pattern too large", {true, true, 22.0f, 12, {}}},
      {"too few pairs", {true, true, 22.0f, 4, tooFew}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Freak{c.params}, std::invalid_argument);
  }
  EXPECT_THROW(Freak::create(true, true, 22.0f, 4, outOfRange), std::out_of_range);
}

TEST(FreakSetupTest, DescribesButDoesNotDetect) {
  const cv::Mat image = testing::testImage("aero1.jpg");
  const cv::Ptr<Freak> freak = Freak::create();
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat rows;
  EXPECT_THROW(freak->detectAndCompute(image, cv::noArray(), keypoints, rows), std::logic_error);
  EXPECT_THROW(freak->detect(image, keypoints), std::logic_error);

  engineFast()->detect(image, keypoints);
  std::vector<cv::KeyPoint> same = keypoints;
  cv::Mat computed;
  freak->detectAndCompute(image, cv::noArray(), keypoints, rows, true);
  freak->compute(image, same, computed);
  ASSERT_GT(rows.rows, 0);
  EXPECT_EQ(rows.size(), computed.size());
  EXPECT_EQ(cv::norm(rows, computed, cv::NORM_HAMMING), 0.0);
  EXPECT_EQ(freak->defaultNorm(), cv::NORM_HAMMING);
  EXPECT_EQ(freak->descriptorType(), CV_8U);
  EXPECT_EQ(freak->descriptorSize(), 64);
}

TEST(FreakSetupTest, PairNumbersCoverEveryPairOnce) {
  std::set<std::pair<int, int>> seen;
  for (int index = 0; index < Freak::kPatternPairs; ++index) {
    const auto [first, second] = Freak::patternPair(index);
    ASSERT_LT(second, first);
    ASSERT_LT(first, Freak::kPatternPoints);
    ASSERT_GE(second, 0);
    seen.insert({first, second});
  }
  EXPECT_EQ(seen.size(), size_t(Freak::kPatternPairs));
  EXPECT_THROW(Freak::patternPair(-1), std::out_of_range);
  EXPECT_THROW(Freak::patternPair(Freak::kPatternPairs), std::out_of_range);
}

TEST(FreakSetupTest, TrainedTableHoldsDistinctPairsCoarseFirst) {
  constexpr std::uint8_t kTable[Freak::kDescriptorBits][2] = {
#include "featmatch/freak_pairs.inc"
  };
  // Ring of a point, 0 outermost to 7 for the centre.
  auto ring = [](int point) { return point == 0 ? 7.0 : double((point - 1) / 6); };
  std::set<std::pair<int, int>> seen;
  double firstQuarter = 0.0;
  double lastQuarter = 0.0;
  for (int i = 0; i < Freak::kDescriptorBits; ++i) {
    const int first = kTable[i][0];
    const int second = kTable[i][1];
    ASSERT_LT(second, first) << "row " << i;
    ASSERT_LT(first, Freak::kPatternPoints) << "row " << i;
    seen.insert({first, second});
    const double fineness = (ring(first) + ring(second)) / 2.0;
    if (i < 128) firstQuarter += fineness / 128.0;
    if (i >= 384) lastQuarter += fineness / 128.0;
  }
  EXPECT_EQ(seen.size(), size_t(Freak::kDescriptorBits));
  EXPECT_LT(firstQuarter, lastQuarter);
}

}  // namespace
}  // namespace kartilo::featmatch

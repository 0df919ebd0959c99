// The affine view simulation and ASIFT as a whole: exact positions, and fast enough for the
// georeferencing program's wait on the sizes it hands the engine.
#include "featmatch/asift.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>

#include "featmatch/run_flow.h"
#include "test_images.h"

namespace kartilo::featmatch {
namespace {

// A bright Gaussian spot on black, centred on a point between pixel centres.
cv::Mat spotImage(cv::Size size, cv::Point2d centre, double sigma) {
  cv::Mat image(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const double d2 = (x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y);
      image.at<unsigned char>(y, x) =
          cv::saturate_cast<unsigned char>(250 * std::exp(-d2 / (2 * sigma * sigma)));
    }
  }
  return image;
}

// Intensity-weighted centre of the view's brightest region.
cv::Point2d centroid(const cv::Mat& view) {
  double sum = 0, sx = 0, sy = 0;
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) {
      const double w = view.at<unsigned char>(y, x);
      if (w < 3) continue;
      sum += w;
      sx += w * x;
      sy += w * y;
    }
  }
  return {sx / sum, sy / sum};
}

TEST(AffineSimulation, ViewPositionsMapBackOntoTheImageExactly) {
  // A nearest-neighbour or corner-aligned tilt moves every position by up to half the tilt;
  // here the spot must come back where it was, to a few hundredths of a pixel.
  const cv::Point2d truth(83.3, 61.7);
  const cv::Mat image = spotImage({170, 130}, truth, 6);
  struct Case {
    double tilt;
    double degrees;
    double zoom;
  };
  const Case cases[] = {{1, 0, 1},     {1, 33, 1},  {std::sqrt(2.0), 0, 1},
                        {2, 101.8, 1}, {4, 153, 1}, {2.83, 71, 1},
                        {1, 0, 0.5},   {2, 47, 0.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE("tilt " + std::to_string(c.tilt) + ", " + std::to_string(c.degrees) +
                 " degrees, zoom " + std::to_string(c.zoom));
    const SimulatedView view = simulateView(image, {c.tilt, c.degrees}, c.zoom);
    const cv::Point2d found = centroid(view.image);
    const cv::Vec3d h(found.x, found.y, 1);
    const cv::Point2d back(view.viewToImage.row(0).dot(h.t()), view.viewToImage.row(1).dot(h.t()));
    EXPECT_LT(cv::norm(back - truth), 0.05) << back;
    // The view is the image compressed: its area shrinks by tilt and zoom squared.
    const double areaScale =
        std::abs(cv::determinant(cv::Matx22d(view.viewToImage(0, 0), view.viewToImage(0, 1),
                                             view.viewToImage(1, 0), view.viewToImage(1, 1))));
    EXPECT_NEAR(areaScale, c.tilt / (c.zoom * c.zoom), 0.03 * areaScale);
  }
}

TEST(AffineSimulation, ViewsAreSampledAsMorelAndYuSampleThem) {
  // Rotations 72/t degrees apart below 180 at each tilt sqrt(2)^k; tilt 1 once.
  const std::vector<AffineView> views = asiftViews(5);
  std::map<double, std::vector<double>> byTilt;
  for (const AffineView& view : views) byTilt[view.tilt].push_back(view.rotationDegrees);
  ASSERT_EQ(byTilt.size(), 5u);
  const std::vector<std::size_t> counts = {1, 4, 5, 8, 10};
  std::size_t k = 0;
  for (const auto& [tilt, angles] : byTilt) {
    SCOPED_TRACE(tilt);
    EXPECT_NEAR(tilt, std::pow(std::sqrt(2.0), k), 1e-9);
    EXPECT_EQ(angles.size(), counts[k]);
    for (std::size_t i = 1; i < angles.size(); ++i) {
      EXPECT_NEAR(angles[i] - angles[i - 1], 72 / tilt, 1e-9);
    }
    EXPECT_LT(angles.back(), 180);
    ++k;
  }
}

TEST(Asift, KeypointsLieInTheImageAndNoPlaceComesTwiceAlike) {
  const cv::Mat image = testing::testImage("aero1.jpg");
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  createAsift()->detectAndCompute(image, cv::noArray(), keypoints, descriptors);
  ASSERT_EQ(descriptors.rows, int(keypoints.size()));
  ASSERT_GT(keypoints.size(), 1000u);
  std::set<int> views;
  for (const cv::KeyPoint& keypoint : keypoints) {
    ASSERT_GE(keypoint.pt.x, -0.5f);
    ASSERT_GE(keypoint.pt.y, -0.5f);
    ASSERT_LE(keypoint.pt.x, image.cols - 0.5f);
    ASSERT_LE(keypoint.pt.y, image.rows - 0.5f);
    views.insert(keypoint.class_id);
  }
  EXPECT_EQ(views.size(), asiftViews(5).size());
  // The same place from two views with much the same descriptor is one feature.
  const Asift::Params params;
  int samePlace = 0;
  for (std::size_t i = 0; i < keypoints.size(); ++i) {
    for (std::size_t j = i + 1; j < keypoints.size(); ++j) {
      if (keypoints[i].class_id == keypoints[j].class_id ||
          cv::norm(keypoints[i].pt - keypoints[j].pt) >= params.mergeDistance) {
        continue;
      }
      ++samePlace;
      ASSERT_GE(cv::norm(descriptors.row(int(i)), descriptors.row(int(j))),
                params.mergeDescriptorDistance)
          << "views " << keypoints[i].class_id << " and " << keypoints[j].class_id;
    }
  }
  RecordProperty("places_seen_differently_from_two_views", samePlace);
}

TEST(Asift, LeavesItsImageAloneAndGivesTheSameFeaturesEveryTime) {
  // Views are worked on at once and some start from the image itself; none may write into it.
  const cv::Mat image = testing::testImage("aero3.jpg");
  const cv::Mat original = image.clone();
  std::vector<cv::KeyPoint> first, second;
  cv::Mat firstDescriptors, secondDescriptors;
  createAsift()->detectAndCompute(image, cv::noArray(), first, firstDescriptors);
  createAsift()->detectAndCompute(image, cv::noArray(), second, secondDescriptors);
  EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i].pt, second[i].pt) << i;
    ASSERT_EQ(first[i].class_id, second[i].class_id) << i;
  }
  EXPECT_EQ(cv::norm(firstDescriptors, secondDescriptors, cv::NORM_INF), 0);
}

TEST(Asift, EveryMatcherTheWindowOffersFinishesOnTheSampleWellWithinTheWait) {
  // What the georeferencing program hands the engine at its default subsampling of 500: the
  // base working copy 500 pixels high, the photo as it is (it is never enlarged).
  const testing::SamplePair pair = testing::samplePair();
  const testing::TempDir dir;
  const cv::Mat base = testing::enlargedSampleBase(500.0 / 352);
  const std::string basePath = dir.file("SCALED_base.png");
  ASSERT_TRUE(cv::imwrite(basePath, base));
  for (const char* matcher : {"1", "2", "3", "6"}) {
    SCOPED_TRACE(std::string("matcher ") + matcher);
    const std::string photo = dir.file(std::string("SCALED_photo") + matcher + ".jpg");
    std::filesystem::copy_file(pair.photoPath, photo);
    std::ostringstream out;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processorStart = std::clock();
    const int status = runFeatmatch({basePath, photo, "ASIFT", matcher}, out, start);
    const double processorSeconds = double(std::clock() - processorStart) / CLOCKS_PER_SEC;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 0) << out.str();
    // The georeferencing program stops the engine after 30 seconds. Processor time, all
    // threads together, is what a busy test machine does not inflate: within half the wait
    // even on a single core (bench/asift_bench.sh measures the real figures).
    EXPECT_LT(processorSeconds, 15.0);
    RecordProperty(std::string("seconds_matcher_") + matcher, std::to_string(seconds));
    RecordProperty(std::string("processor_seconds_matcher_") + matcher,
                   std::to_string(processorSeconds));
  }
}

}  // namespace
}  // namespace kartilo::featmatch

#include "featmatch/descriptor_matching.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <opencv2/imgcodecs.hpp>

#include "test_images.h"

namespace kartilo::featmatch {
namespace {

TEST(DescriptorMatching, RatioTestBoundaries) {
  struct Case {
    float nearest;
    float second;
    bool passes;
  };
  const Case cases[] = {
      {8.0f, 10.0f, true},  // 0.8f is a little above 0.8
      {7.0f, 10.0f, true},
      {10.0f, 10.0f, false},
      {0.0f, 0.0f, false},
      {0.0f, 1.0f, true},
      {8.1f, 10.0f, false},
      // In single precision 0.8f * 1e8 rounds down to 8e7 and this match would fail.
      {80000000.0f, 100000000.0f, true},
      {80000008.0f, 100000000.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nearest) + " against " + std::to_string(c.second));
    EXPECT_EQ(passesRatioTest(c.nearest, c.second), c.passes);
  }
}

TEST(DescriptorMatching, RivalComesFromAnotherPlace) {
  // Dataset keypoints 0 to 2 describe one place from three simulated views; 3 and 4 lie elsewhere.
  const std::vector<cv::Point2f> places = {
      {100, 100}, {101, 102}, {97.5f, 100}, {200, 50}, {104, 100}};
  struct Case {
    const char* name;
    std::vector<cv::DMatch> neighbours;
    bool kept;
  };
  const std::vector<Case> cases = {
      // The plain ratio test would drop this one: its second neighbour is the same place.
      {"same place second", {{0, 0, 5.0f}, {0, 1, 5.5f}, {0, 3, 10.0f}}, true},
      {"rival elsewhere too close", {{0, 0, 5.0f}, {0, 1, 5.5f}, {0, 3, 6.0f}}, false},
      {"four pixels is another place", {{0, 0, 5.0f}, {0, 4, 5.5f}, {0, 3, 10.0f}}, false},
      // Every neighbour at the nearest's place: the last one is the closest a rival can be.
      {"all at one place", {{0, 0, 5.0f}, {0, 1, 5.5f}, {0, 2, 7.0f}}, true},
      {"all at one place, close", {{0, 0, 5.0f}, {0, 1, 5.5f}, {0, 2, 6.0f}}, false},
      {"one neighbour", {{0, 0, 5.0f}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<cv::DMatch> good = selectGoodMatchesAcrossPlaces({c.neighbours}, places, 4);
    ASSERT_EQ(good.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(good[0].trainIdx, 0);
    }
  }
}

TEST(DescriptorMatching, GoodMatchesKeepOrderDuplicatesAndSkipShortLists) {
  const std::vector<std::vector<cv::DMatch>> neighbours = {
      {cv::DMatch(0, 7, 1.0f), cv::DMatch(0, 3, 5.0f)},
      {cv::DMatch(1, 4, 9.0f), cv::DMatch(1, 5, 10.0f)},  // fails the ratio
      {cv::DMatch(2, 7, 2.0f)},                           // nothing to compare with
      {},
      {cv::DMatch(4, 7, 0.5f), cv::DMatch(4, 1, 3.0f)},  // same dataset keypoint as query 0
  };
  const std::vector<cv::DMatch> good = selectGoodMatches(neighbours);
  ASSERT_EQ(good.size(), 2u);
  EXPECT_EQ(good[0].queryIdx, 0);
  EXPECT_EQ(good[1].queryIdx, 4);
  EXPECT_EQ(good[0].trainIdx, good[1].trainIdx);
  EXPECT_FLOAT_EQ(good[1].distance, 0.5f);
}

TEST(DescriptorMatching, MatcherNumbersOneToSixOnly) {
  for (const char* number : {"1", "2", "3", "4", "5", "6"}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(createMatcher(number));
  }
  for (const char* number : {"0", "7", "01", " 1", "1 ", "", "one"}) {
    SCOPED_TRACE(std::string("'") + number + "'");
    EXPECT_FALSE(createMatcher(number));
  }
}

TEST(DescriptorMatching, SquaredDistancesWidenTheRatio) {
  // Euclidean distances 9 and 10: the ratio 0.9 fails with L2 but its square 0.81 passes the
  // same test with the squared-distance matcher.
  const cv::Mat base = (cv::Mat_<float>(1, 2) << 0, 0);
  const cv::Mat dataset = (cv::Mat_<float>(2, 2) << 9, 0, 0, 10);
  const cv::Mat datasetSquaredClose = (cv::Mat_<float>(2, 2) << 8.9f, 0, 0, 10);
  EXPECT_TRUE(matchDescriptors(createMatcher("2"), base, dataset).empty());
  EXPECT_TRUE(matchDescriptors(createMatcher("6"), base, dataset).empty());
  EXPECT_EQ(matchDescriptors(createMatcher("6"), base, datasetSquaredClose).size(), 1u);
  EXPECT_TRUE(matchDescriptors(createMatcher("2"), base, datasetSquaredClose).empty());
}

TEST(DescriptorMatching, NoDescriptorsGiveNoMatches) {
  const cv::Mat some = cv::Mat::ones(3, 8, CV_32F);
  for (const char* number : {"1", "2"}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(matchDescriptors(createMatcher(number), cv::Mat(), some).empty());
    EXPECT_TRUE(matchDescriptors(createMatcher(number), some, cv::Mat()).empty());
  }
  // A single dataset descriptor leaves every query with one neighbour.
  EXPECT_TRUE(matchDescriptors(createMatcher("2"), some, some.row(0)).empty());
}

TEST(DescriptorMatching, SplitSearchFindsWhatOneSearchFinds) {
  const testing::SamplePair pair = testing::samplePair();
  const cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat base;
  cv::Mat dataset;
  sift->detectAndCompute(cv::imread(pair.basePath, cv::IMREAD_GRAYSCALE), cv::noArray(), keypoints,
                         base);
  sift->detectAndCompute(cv::imread(pair.photoPath, cv::IMREAD_GRAYSCALE), cv::noArray(), keypoints,
                         dataset);
  ASSERT_GT(base.rows, 1000);

  // FLANN randomises its trees with the thread's OpenCV generator and the C library's: the one
  // search starts as the matcher seeds them before building its index.
  std::vector<std::vector<cv::DMatch>> neighbours;
  cv::theRNG() = cv::RNG();
  std::srand(1);
  createMatcher("1")->knnMatch(base, dataset, neighbours, 2);
  const std::vector<cv::DMatch> expected = selectGoodMatches(neighbours);
  const std::vector<cv::DMatch> split = matchDescriptors(createMatcher("1"), base, dataset);
  ASSERT_EQ(split.size(), expected.size());
  for (std::size_t i = 0; i < split.size(); ++i) {
    EXPECT_EQ(split[i].queryIdx, expected[i].queryIdx);
    EXPECT_EQ(split[i].trainIdx, expected[i].trainIdx);
    EXPECT_EQ(split[i].distance, expected[i].distance);
  }
}

}  // namespace
}  // namespace kartilo::featmatch

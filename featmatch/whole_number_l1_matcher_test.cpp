#include "featmatch/whole_number_l1_matcher.h"

#include <gtest/gtest.h>

namespace kartilo::featmatch {
namespace {

std::vector<std::vector<cv::DMatch>> nearest(cv::DescriptorMatcher& matcher, const cv::Mat& query,
                                             const cv::Mat& train, int k) {
  std::vector<std::vector<cv::DMatch>> lists;
  matcher.knnMatch(query, train, lists, k);
  return lists;
}

// The faster kernel must give OpenCV's own neighbours, in OpenCV's order, whatever descriptors
// come: whole bytes (its own kernel) and the rest (OpenCV's).
TEST(WholeNumberL1Matcher, SameNeighboursAsOpenCv) {
  cv::RNG random(7);
  const auto descriptors = [&random](int rows, int cols, float top, bool whole) {
    cv::Mat values(rows, cols, CV_32F);
    random.fill(values, cv::RNG::UNIFORM, 0, top);
    if (whole) {
      values.convertTo(values, CV_8U);
      values.convertTo(values, CV_32F);
    }
    return values;
  };
  struct Case {
    const char* name;
    cv::Mat query;
    cv::Mat train;
    int k;
  };
  // Every train row twice, and few distinct values: many equal distances, which must fall in
  // OpenCV's order.
  cv::Mat tied;
  cv::vconcat(descriptors(300, 128, 3, true), descriptors(300, 128, 3, true), tied);
  cv::vconcat(tied, tied, tied);
  const Case cases[] = {
      {"SIFT-like bytes, ASIFT's six neighbours", descriptors(400, 128, 120, true),
       descriptors(700, 128, 120, true), 6},
      {"many ties", tied.rowRange(0, 100), tied, 6},
      {"more neighbours asked than rows", descriptors(20, 128, 255, true),
       descriptors(3, 128, 255, true), 6},
      {"a length not a multiple of the vector", descriptors(50, 61, 255, true),
       descriptors(80, 61, 255, true), 2},
      {"fractions (SURF-like), OpenCV's path", descriptors(100, 64, 1, false),
       descriptors(150, 64, 1, false), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::BFMatcher opencv(cv::NORM_L1);
    WholeNumberL1Matcher ours;
    const auto expected = nearest(opencv, c.query, c.train, c.k);
    const auto got = nearest(ours, c.query, c.train, c.k);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t row = 0; row < got.size(); ++row) {
      ASSERT_EQ(got[row].size(), expected[row].size()) << "row " << row;
      for (size_t i = 0; i < got[row].size(); ++i) {
        EXPECT_EQ(got[row][i].queryIdx, expected[row][i].queryIdx);
        EXPECT_EQ(got[row][i].trainIdx, expected[row][i].trainIdx) << "row " << row << " #" << i;
        EXPECT_EQ(got[row][i].imgIdx, expected[row][i].imgIdx);
        EXPECT_EQ(got[row][i].distance, expected[row][i].distance);
      }
    }
  }
}

TEST(WholeNumberL1Matcher, OnlyWholeBytesTakeTheFastKernel) {
  const cv::Mat whole = (cv::Mat_<float>(1, 3) << 0, 17, 255);
  const cv::Mat fraction = (cv::Mat_<float>(1, 3) << 0, 17.5f, 255);
  const cv::Mat tooLarge = (cv::Mat_<float>(1, 3) << 0, 17, 256);
  const cv::Mat negative = (cv::Mat_<float>(1, 3) << 0, -1, 255);
  EXPECT_TRUE(holdsWholeBytes(whole));
  EXPECT_FALSE(holdsWholeBytes(fraction));
  EXPECT_FALSE(holdsWholeBytes(tooLarge));
  EXPECT_FALSE(holdsWholeBytes(negative));
  cv::Mat bytes;
  whole.convertTo(bytes, CV_8U);
  EXPECT_FALSE(holdsWholeBytes(bytes));
}

}  // namespace
}  // namespace kartilo::featmatch

#include "featmatch/match_acceptance.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace kartilo::featmatch {
namespace {

const cv::Size kPhoto(640, 480);

// Photo corners (0,0), (w,0), (w,h), (0,h) sent to the four given base points.
cv::Mat homographyTo(const std::vector<cv::Point2f>& outline) {
  const std::vector<cv::Point2f> corners = {{0, 0},
                                            {float(kPhoto.width), 0},
                                            {float(kPhoto.width), float(kPhoto.height)},
                                            {0, float(kPhoto.height)}};
  return cv::getPerspectiveTransform(corners, outline);
}

cv::Mat similarity(double degrees, double scale) {
  cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
  cv::getRotationMatrix2D({320, 240}, degrees, scale).copyTo(h.rowRange(0, 2));
  h.at<double>(0, 2) += 400;
  h.at<double>(1, 2) += 300;
  return h;
}

struct Correspondences {
  std::vector<cv::Point2f> dataset;
  std::vector<cv::Point2f> base;
};

// `places` well spread photo points, each matched `repeats` times with jitter below `jitter`
// pixels in both images, all carried by `homography`.
Correspondences inliersOf(const cv::Mat& homography, int places, int repeats, float jitter) {
  Correspondences c;
  for (int p = 0; p < places; ++p) {
    const cv::Point2f at(40.f + float(p * 53 % 560), 30.f + float(p * 97 % 420));
    for (int r = 0; r < repeats; ++r) {
      const cv::Point2f offset(jitter * float(r % 3) / 3, jitter * float(r % 2) / 2);
      c.dataset.push_back(at + offset);
    }
  }
  cv::perspectiveTransform(c.dataset, c.base, homography);
  for (std::size_t i = 0; i < c.base.size(); ++i) c.base[i] += cv::Point2f(0.1f * float(i % 3), 0);
  return c;
}

struct MatchCase {
  const char* name;
  cv::Mat homography;
  int places;
  int repeats;
  MatchVerdict expected;
};

TEST(MatchAcceptance, DegenerateMatchesAreNoMatch) {
  const MatchCase cases[] = {
      {"a rotated, shrunk photo", similarity(25, 0.8), 12, 1, MatchVerdict::kAccepted},
      {"a mirrored photo", similarity(0, 1) * cv::Mat(cv::Matx33d(-1, 0, 640, 0, 1, 0, 0, 0, 1)),
       12, 1, MatchVerdict::kAccepted},
      {"a strongly tilted photo", homographyTo({{100, 100}, {900, 80}, {700, 300}, {300, 310}}), 10,
       1, MatchVerdict::kAccepted},
      {"each place matched several times", similarity(25, 0.8), 7, 3,
       MatchVerdict::kTooFewDistinctInliers},
      {"all on one spot", similarity(25, 0.8), 1, 20, MatchVerdict::kTooFewDistinctInliers},
      {"nine places", similarity(25, 0.8), 9, 1, MatchVerdict::kTooFewDistinctInliers},
      {"collapsed onto a line", cv::Mat(cv::Matx33d(1, 0.5, 10, 2, 1, 20, 0, 0, 1)), 12, 1,
       MatchVerdict::kFootprintNotConvex},
      {"640 x 480 onto 32 x 12", homographyTo({{100, 100}, {132, 100}, {132, 112}, {100, 112}}), 12,
       1, MatchVerdict::kFootprintTooSmall},
      {"640 x 480 onto 60 x 45, under 1 % of its own area",
       homographyTo({{100, 100}, {160, 100}, {160, 145}, {100, 145}}), 12, 1,
       MatchVerdict::kAccepted},
      {"a long sliver 15 across", homographyTo({{100, 100}, {700, 100}, {700, 115}, {100, 115}}),
       12, 1, MatchVerdict::kFootprintTooSmall},
      {"a turned sliver 15 across", homographyTo({{100, 100}, {524, 524}, {513, 535}, {89, 111}}),
       12, 1, MatchVerdict::kFootprintTooSmall},
      {"wide enough but 30 x 30 in all",
       homographyTo({{100, 100}, {130, 100}, {130, 130}, {100, 130}}), 12, 1,
       MatchVerdict::kFootprintTooSmall},
      {"crossed outline", homographyTo({{100, 100}, {700, 100}, {100, 600}, {700, 600}}), 12, 1,
       MatchVerdict::kFootprintNotConvex},
      {"folded outline", homographyTo({{100, 100}, {700, 100}, {300, 200}, {100, 600}}), 12, 1,
       MatchVerdict::kFootprintNotConvex},
      {"horizon through the photo", cv::Mat(cv::Matx33d(1, 0, 0, 0, 1, 0, 0, -1.0 / 240, 1.5)), 12,
       1, MatchVerdict::kFootprintNotConvex},
      {"a continent", similarity(0, 12), 12, 1, MatchVerdict::kFootprintTooLarge},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Correspondences points = inliersOf(c.homography, c.places, c.repeats, 0.9f);
    HomographyEstimate estimate;
    estimate.homography = c.homography;
    estimate.inlierFlags.assign(points.base.size(), 1);
    estimate.inlierCount = int(points.base.size());
    const MatchVerdict verdict = judgeMatch(estimate, points.dataset, points.base, kPhoto).verdict;
    EXPECT_EQ(verdict, c.expected) << describe(verdict);
  }
}

TEST(MatchAcceptance, PlacesCountOnceOnlyWhenTheyRepeatInBothImages) {
  // One base place matched to two photo places far apart is two matches, as is one photo place
  // on two base places; only a repeat in both images is the same place again.
  const std::vector<cv::Point2f> dataset = {{10, 10}, {10.5f, 10.5f}, {60, 10},
                                            {10, 10}, {30, 30},       {30.9f, 30}};
  const std::vector<cv::Point2f> base = {{100, 100}, {100.5f, 100.4f}, {100, 100},
                                         {200, 200}, {300, 300},       {300, 301.2f}};
  EXPECT_EQ(countDistinctInliers(dataset, base, {1, 1, 1, 1, 1, 1}), 5);
  EXPECT_EQ(countDistinctInliers(dataset, base, {1, 0, 1, 1, 1, 1}), 5);
  EXPECT_EQ(countDistinctInliers(dataset, base, {0, 0, 0, 0, 0, 0}), 0);
}

TEST(MatchAcceptance, RansacOnDuplicatedPlacesIsNoMatch) {
  // The oblique-pair failure: RANSAC finds its inliers, most of them one ground point seen in
  // several simulated views.
  const cv::Mat truth = similarity(10, 0.9);
  Correspondences points = inliersOf(truth, 4, 6, 0.5f);
  const Correspondences spread = inliersOf(truth, 20, 1, 0);
  for (int i = 10; i < 15; ++i) {
    points.dataset.push_back(spread.dataset[i]);
    points.base.push_back(spread.base[i]);
  }
  const HomographyEstimate estimate = estimateHomography(points.dataset, points.base);
  ASSERT_GE(estimate.inlierCount, kMinimumMatches);
  EXPECT_EQ(judgeMatch(estimate, points.dataset, points.base, kPhoto).verdict,
            MatchVerdict::kTooFewDistinctInliers);
}

}  // namespace
}  // namespace kartilo::featmatch

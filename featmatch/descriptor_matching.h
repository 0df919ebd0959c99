#pragma once

#include <opencv2/features2d.hpp>
#include <string_view>
#include <vector>

#include "featmatch/feature_catalogue.h"

namespace kartilo::featmatch {

// The matcher for a matcher-number argument "1" to "6"; null for anything else.
cv::Ptr<cv::DescriptorMatcher> createMatcher(std::string_view number);

// Lowe's ratio test with the factor 0.8f. Both distances and the product are taken in double
// precision, so 8 against 10 passes (0.8f is slightly above 0.8) and equal distances fail.
bool passesRatioTest(float nearest, float second);

// Keeps the nearest neighbour of each list that passes the ratio test, in list order. A list
// with fewer than two neighbours has nothing to compare with and gives no match.
std::vector<cv::DMatch> selectGoodMatches(const std::vector<std::vector<cv::DMatch>>& neighbours);

// The same with the rival taken from another place: the first neighbour after the nearest whose
// dataset keypoint lies at least `samePlace` pixels from the nearest's (`places` holds the dataset
// keypoints' positions by train index). Affine simulation describes one place once per view that
// sees it differently, and one of those descriptions must not defeat another in the ratio test.
// When every neighbour of a list is the nearest's place, the last one stands in for the rival.
std::vector<cv::DMatch> selectGoodMatchesAcrossPlaces(
    const std::vector<std::vector<cv::DMatch>>& neighbours, const std::vector<cv::Point2f>& places,
    double samePlace);

// Two-nearest-neighbour matching of base descriptors (queries) against one set of dataset
// descriptors (the train set), then the ratio test. The dataset side is prepared first, FLANN
// building its index then, so that a caller can prepare it while other work goes on. No
// descriptors on either side give no matches.
class RatioTestMatcher {
 public:
  explicit RatioTestMatcher(cv::Ptr<cv::DescriptorMatcher> matcher);

  // With `places`, the dataset keypoints' positions, the rival of the ratio test comes from
  // another place (selectGoodMatchesAcrossPlaces).
  void prepare(const cv::Mat& dataset, std::vector<cv::Point2f> places = {});
  // Good matches in base-descriptor order; queryIdx indexes `base`, trainIdx the dataset.
  std::vector<cv::DMatch> match(const cv::Mat& base) const;

 private:
  std::vector<cv::DMatch> select(const std::vector<std::vector<cv::DMatch>>& neighbours) const;

  cv::Ptr<cv::DescriptorMatcher> matcher_;
  cv::Mat dataset_;
  std::vector<cv::Point2f> places_;
};

// The dataset keypoints' positions where the ratio test's rival must come from another place
// (features from tilted views); empty otherwise.
std::vector<cv::Point2f> placesForRivals(const ImageFeatures& dataset);

// The positions of matched keypoints, and for features from tilted views the larger tilt index
// of the two keypoints of each match (empty otherwise).
struct MatchedPoints {
  std::vector<cv::Point2f> base;
  std::vector<cv::Point2f> dataset;
  std::vector<int> tiltIndex;
};
MatchedPoints matchedPoints(const std::vector<cv::DMatch>& matches, const FeatureSets& features);

// prepare() and match() in one, with the rival from another place where placesForRivals says.
std::vector<cv::DMatch> matchFeatures(cv::Ptr<cv::DescriptorMatcher> matcher,
                                      const FeatureSets& features);

// prepare() and match() in one.
std::vector<cv::DMatch> matchDescriptors(cv::Ptr<cv::DescriptorMatcher> matcher,
                                         const cv::Mat& base, const cv::Mat& dataset);

}  // namespace kartilo::featmatch

#include "featmatch/descriptor_matching.h"

#include "featmatch/whole_number_l1_matcher.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>

namespace kartilo::featmatch {

cv::Ptr<cv::DescriptorMatcher> createMatcher(std::string_view number) {
  static constexpr std::array<std::pair<std::string_view, cv::DescriptorMatcher::MatcherType>, 6>
      kMatchers = {{
          {"1", cv::DescriptorMatcher::FLANNBASED},
          {"2", cv::DescriptorMatcher::BRUTEFORCE},
          {"3", cv::DescriptorMatcher::BRUTEFORCE_L1},
          {"4", cv::DescriptorMatcher::BRUTEFORCE_HAMMING},
          {"5", cv::DescriptorMatcher::BRUTEFORCE_HAMMINGLUT},
          {"6", cv::DescriptorMatcher::BRUTEFORCE_SL2},
      }};
  for (const auto& [text, type] : kMatchers) {
    if (number != text) continue;
    if (type == cv::DescriptorMatcher::BRUTEFORCE_L1) return cv::makePtr<WholeNumberL1Matcher>();
    return cv::DescriptorMatcher::create(type);
  }
  return nullptr;
}

bool passesRatioTest(float nearest, float second) {
  constexpr float kRatio = 0.8f;
  return static_cast<double>(nearest) < static_cast<double>(kRatio) * static_cast<double>(second);
}

std::vector<cv::DMatch> selectGoodMatches(const std::vector<std::vector<cv::DMatch>>& neighbours) {
  std::vector<cv::DMatch> good;
  for (const std::vector<cv::DMatch>& list : neighbours) {
    if (list.size() >= 2 && passesRatioTest(list[0].distance, list[1].distance)) {
      good.push_back(list[0]);
    }
  }
  return good;
}

std::vector<cv::DMatch> selectGoodMatchesAcrossPlaces(
    const std::vector<std::vector<cv::DMatch>>& neighbours, const std::vector<cv::Point2f>& places,
    double samePlace) {
  std::vector<cv::DMatch> good;
  for (const std::vector<cv::DMatch>& list : neighbours) {
    if (list.size() < 2) continue;
    const cv::Point2f nearest = places[list[0].trainIdx];
    const auto rival = std::find_if(list.begin() + 1, list.end(), [&](const cv::DMatch& other) {
      return cv::norm(places[other.trainIdx] - nearest) >= samePlace;
    });
    const float rivalDistance = rival == list.end() ? list.back().distance : rival->distance;
    if (passesRatioTest(list[0].distance, rivalDistance)) good.push_back(list[0]);
  }
  return good;
}

namespace {

// Below this many queries a second thread costs more than it saves.
constexpr int kSplitQueryCount = 200;
// Neighbours searched for a rival from another place, and how far apart two places are. Views
// tilted up to four times give one place within a few pixels.
constexpr int kNeighboursForPlaces = 6;
constexpr double kSamePlacePixels = 4;
// FLANN's default search (32 leaves) is too shallow for six neighbours among tens of thousands
// of descriptors: a rival found too far lets wrong matches through and the right ones are
// missed. On an oblique aerial pair 128 leaves give a quarter more right matches of fewer.
constexpr int kFlannChecksForPlaces = 128;

}  // namespace

RatioTestMatcher::RatioTestMatcher(cv::Ptr<cv::DescriptorMatcher> matcher)
    : matcher_(std::move(matcher)) {}

void RatioTestMatcher::prepare(const cv::Mat& dataset, std::vector<cv::Point2f> places) {
  CV_Assert(places.empty() || int(places.size()) == dataset.rows);
  dataset_ = dataset;
  places_ = std::move(places);
  if (!places_.empty() && dynamic_cast<const cv::FlannBasedMatcher*>(matcher_.get()) != nullptr) {
    matcher_ = cv::makePtr<cv::FlannBasedMatcher>(
        cv::makePtr<cv::flann::KDTreeIndexParams>(),
        cv::makePtr<cv::flann::SearchParams>(kFlannChecksForPlaces));
  }
  matcher_->clear();
  if (dataset_.empty()) return;
  // The matcher searches the dataset descriptors as its own train set; FLANN builds its index
  // over them here, from the C library's and this thread's OpenCV random numbers. Seeded as in a
  // fresh process, a run finds the same neighbours whatever ran before it in the process.
  std::srand(1);
  cv::theRNG() = cv::RNG();
  matcher_->add(std::vector<cv::Mat>{dataset_});
  matcher_->train();
}

std::vector<cv::DMatch> RatioTestMatcher::select(
    const std::vector<std::vector<cv::DMatch>>& neighbours) const {
  return places_.empty() ? selectGoodMatches(neighbours)
                         : selectGoodMatchesAcrossPlaces(neighbours, places_, kSamePlacePixels);
}

std::vector<cv::DMatch> RatioTestMatcher::match(const cv::Mat& base) const {
  if (base.empty() || dataset_.empty()) return {};
  const int k = places_.empty() ? 2 : kNeighboursForPlaces;
  std::vector<std::vector<cv::DMatch>> neighbours;
  // FLANN searches one query after another; its index is only read by a search, so the queries
  // are split between two threads over the one index and the neighbours are the same as from a
  // single call. The brute-force matchers spread their work over threads themselves.
  if (dynamic_cast<const cv::FlannBasedMatcher*>(matcher_.get()) == nullptr ||
      base.rows < kSplitQueryCount) {
    matcher_->knnMatch(base, neighbours, k, cv::noArray(), false);
    return select(neighbours);
  }
  const int middle = base.rows / 2;
  auto secondHalf = std::async(std::launch::async, [this, &base, middle, k] {
    std::vector<std::vector<cv::DMatch>> lists;
    matcher_->knnMatch(base.rowRange(middle, base.rows), lists, k, cv::noArray(), false);
    return lists;
  });
  matcher_->knnMatch(base.rowRange(0, middle), neighbours, k, cv::noArray(), false);
  std::vector<std::vector<cv::DMatch>> rest = secondHalf.get();
  for (std::vector<cv::DMatch>& list : rest) {
    for (cv::DMatch& match : list) match.queryIdx += middle;
  }
  neighbours.insert(neighbours.end(), std::make_move_iterator(rest.begin()),
                    std::make_move_iterator(rest.end()));
  return select(neighbours);
}

std::vector<cv::DMatch> matchDescriptors(cv::Ptr<cv::DescriptorMatcher> matcher,
                                         const cv::Mat& base, const cv::Mat& dataset) {
  RatioTestMatcher ratioTest(std::move(matcher));
  ratioTest.prepare(dataset);
  return ratioTest.match(base);
}

std::vector<cv::Point2f> placesForRivals(const ImageFeatures& dataset) {
  if (dataset.tiltIndex.empty()) return {};
  std::vector<cv::Point2f> places;
  places.reserve(dataset.keypoints.size());
  for (const cv::KeyPoint& keypoint : dataset.keypoints) places.push_back(keypoint.pt);
  return places;
}

MatchedPoints matchedPoints(const std::vector<cv::DMatch>& matches, const FeatureSets& features) {
  MatchedPoints points;
  points.base.reserve(matches.size());
  points.dataset.reserve(matches.size());
  const bool tilted = !features.base.tiltIndex.empty() && !features.dataset.tiltIndex.empty();
  for (const cv::DMatch& match : matches) {
    points.base.push_back(features.base.keypoints[match.queryIdx].pt);
    points.dataset.push_back(features.dataset.keypoints[match.trainIdx].pt);
    if (tilted) {
      points.tiltIndex.push_back(std::max(features.base.tiltIndex[match.queryIdx],
                                          features.dataset.tiltIndex[match.trainIdx]));
    }
  }
  return points;
}

std::vector<cv::DMatch> matchFeatures(cv::Ptr<cv::DescriptorMatcher> matcher,
                                      const FeatureSets& features) {
  RatioTestMatcher ratioTest(std::move(matcher));
  ratioTest.prepare(features.dataset.descriptors, placesForRivals(features.dataset));
  return ratioTest.match(features.base.descriptors);
}

}  // namespace kartilo::featmatch

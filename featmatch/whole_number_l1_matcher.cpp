#include "featmatch/whole_number_l1_matcher.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/core/hal/intrin.hpp>

namespace kartilo::featmatch {

namespace {

float distanceL1(const float* a, const float* b, int length) {
  int i = 0;
  float sum = 0.0f;
#if CV_SIMD
  constexpr int kLanes = cv::v_float32::nlanes;
  cv::v_float32 first = cv::vx_setzero_f32();
  cv::v_float32 second = cv::vx_setzero_f32();
  for (; i + 2 * kLanes <= length; i += 2 * kLanes) {
    first += cv::v_absdiff(cv::vx_load(a + i), cv::vx_load(b + i));
    second += cv::v_absdiff(cv::vx_load(a + i + kLanes), cv::vx_load(b + i + kLanes));
  }
  sum = cv::v_reduce_sum(first + second);
#endif
  for (; i < length; ++i) sum += std::abs(a[i] - b[i]);
  return sum;
}

// The k nearest train rows of one query row, as OpenCV's batch distance keeps them: a row enters
// only when strictly nearer than the k-th, after every earlier row at the same distance.
std::vector<cv::DMatch> nearestRows(const cv::Mat& query, int row, const cv::Mat& train, int k) {
  std::vector<float> distances(k, FLT_MAX);
  std::vector<int> indices(k, -1);
  const float* descriptor = query.ptr<float>(row);
  for (int candidate = 0; candidate < train.rows; ++candidate) {
    const float d = distanceL1(descriptor, train.ptr<float>(candidate), train.cols);
    if (!(d < distances[k - 1])) continue;
    int i = k - 2;
    for (; i >= 0 && distances[i] > d; --i) {
      indices[i + 1] = indices[i];
      distances[i + 1] = distances[i];
    }
    indices[i + 1] = candidate;
    distances[i + 1] = d;
  }
  std::vector<cv::DMatch> nearest;
  for (int i = 0; i < k && indices[i] >= 0; ++i) {
    nearest.emplace_back(row, indices[i], 0, distances[i]);
  }
  return nearest;
}

// OpenCV hands one empty mask per train set when matching against a train set given in the call.
bool withoutMasks(cv::InputArrayOfArrays masks) {
  if (masks.empty()) return true;
  std::vector<cv::Mat> each;
  masks.getMatVector(each);
  return std::all_of(each.begin(), each.end(), [](const cv::Mat& mask) { return mask.empty(); });
}

}  // namespace

bool holdsWholeBytes(const cv::Mat& descriptors) {
  if (descriptors.type() != CV_32F) return false;
  for (int row = 0; row < descriptors.rows; ++row) {
    const float* values = descriptors.ptr<float>(row);
    const bool bytes = std::all_of(values, values + descriptors.cols, [](float value) {
      return value >= 0.0f && value <= 255.0f && value == std::nearbyint(value);
    });
    if (!bytes) return false;
  }
  return true;
}

WholeNumberL1Matcher::WholeNumberL1Matcher() : cv::BFMatcher(cv::NORM_L1, false) {}

cv::Ptr<cv::DescriptorMatcher> WholeNumberL1Matcher::clone(bool emptyTrainData) const {
  auto copy = cv::makePtr<WholeNumberL1Matcher>();
  if (!emptyTrainData) {
    for (const cv::Mat& train : trainDescCollection) {
      copy->trainDescCollection.push_back(train.clone());
    }
  }
  return copy;
}

void WholeNumberL1Matcher::knnMatchImpl(cv::InputArray queryDescriptors,
                                        std::vector<std::vector<cv::DMatch>>& matches, int k,
                                        cv::InputArrayOfArrays masks, bool compactResult) {
  const cv::Mat query = queryDescriptors.getMat();
  const bool ours = k > 0 && withoutMasks(masks) && utrainDescCollection.empty() &&
                    trainDescCollection.size() == 1 && !query.empty() &&
                    query.cols == trainDescCollection[0].cols &&
                    query.isContinuous() && holdsWholeBytes(query) &&
                    holdsWholeBytes(trainDescCollection[0]);
  if (!ours) {
    cv::BFMatcher::knnMatchImpl(queryDescriptors, matches, k, masks, compactResult);
    return;
  }
  const cv::Mat& train = trainDescCollection[0];
  matches.assign(query.rows, {});
  cv::parallel_for_(cv::Range(0, query.rows), [&](const cv::Range& rows) {
    for (int row = rows.start; row < rows.end; ++row) {
      matches[row] = nearestRows(query, row, train, k);
    }
  });
}

}  // namespace kartilo::featmatch

#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace kartilo::featmatch {

// Keypoints of one image and the descriptors that go with them: row r describes keypoint r.
struct ImageFeatures {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  // Filled by detectors that find keypoints in simulated tilted views (ASIFT), one per keypoint:
  // how many times sqrt(2) its view was tilted, 0 for the image itself. Across the tilt its
  // position is that many times sqrt(2) less exact. Empty: every keypoint from the image itself.
  std::vector<int> tiltIndex;
};

struct FeatureSets {
  ImageFeatures base;
  ImageFeatures dataset;
};

// Called with the dataset image's features as soon as they exist, possibly while the base
// image is still being worked on.
using DatasetFeaturesReady = std::function<void(const ImageFeatures&)>;

// Gives the base image's features; it may call `detect` (the catalogue's detector on the base
// image) or take them from elsewhere (a base index).
using BaseFeaturesSource = std::function<ImageFeatures(const std::function<ImageFeatures()>& detect)>;

// Writes the entry's processing line to `out` and extracts features from the base image and
// from the dataset image. A name outside the catalogue (compared byte for byte) writes nothing
// and gives no features. Library errors propagate. With `baseSource` the base's features come
// from it, after the dataset's.
std::optional<FeatureSets> extractFeatures(std::string_view algorithm, const cv::Mat& base,
                                           const cv::Mat& dataset, std::ostream& out,
                                           const DatasetFeaturesReady& datasetReady = {},
                                           const BaseFeaturesSource& baseSource = {});

}  // namespace kartilo::featmatch

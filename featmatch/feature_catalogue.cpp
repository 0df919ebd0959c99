#include "featmatch/feature_catalogue.h"

#include <functional>
#include <future>

#include "featmatch/asift.h"
#include "featmatch/contrib_features.h"
#include "featmatch/tiled_feature.h"
#include "featmatch/true_frame_feature.h"

namespace kartilo::featmatch {
namespace {

using Factory = std::function<cv::Ptr<cv::Feature2D>()>;

struct CatalogueEntry {
  std::string_view name;
  std::string_view processingLine;
  // Detects keypoints; it also describes them unless `describer` is set.
  Factory detector;
  Factory describer;
  // Spreads its own work over the cores, so the two images are best worked on one after the
  // other.
  bool usesAllCores = false;
};

// Large images are worked on in tiles: SIFT's scale space of a whole orthophoto would not fit.
cv::Ptr<cv::Feature2D> createSift() {
  return cv::makePtr<TiledFeature>(createTrueFrameSift(0, 3, 0.04, 10, 1.6), TileLayout{});
}

cv::Ptr<cv::Feature2D> createAkazeFamily(cv::AKAZE::DescriptorType type) {
  return cv::AKAZE::create(type, 0, 3, 0.001f, 4, 4, cv::KAZE::DIFF_PM_G2);
}

const std::vector<CatalogueEntry>& catalogue() {
  static const std::vector<CatalogueEntry> entries = {
      {"AKAZE", "Akaze processing...\n",
       [] { return createAkazeFamily(cv::AKAZE::DESCRIPTOR_MLDB); }, nullptr},
      {"KAZE", "KAZE processing...\n",
       [] { return createAkazeFamily(cv::AKAZE::DESCRIPTOR_KAZE_UPRIGHT); }, nullptr},
      {"SIFT", "SIFT processing...\n", createSift, nullptr},
      {"ORB", "ORB processing...\n",
       [] { return cv::ORB::create(10000, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20); },
       nullptr},
      {"BRISK", "BRISK processing...\n", [] { return cv::BRISK::create(30, 3, 1.0f); }, nullptr},
      {"FAST-FREAK", "FAST-FREAK processing...\n",
       [] { return cv::FastFeatureDetector::create(10, true, cv::FastFeatureDetector::TYPE_9_16); },
       [] { return createFreak(true, true, 22.0f, 4); }},
      {"SURF", "SURF processing...\n", [] { return createSurf(400, 4, 3, false, false); }, nullptr},
      // Affine view simulation around the same SIFT: oblique photos are what ASIFT is for.
      {"ASIFT", "ASIFT processing...\n", [] { return createAsift(); }, nullptr, true},
  };
  return entries;
}

const CatalogueEntry* findEntry(std::string_view name) {
  for (const CatalogueEntry& entry : catalogue()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Fresh objects for each image, so that the two images can be worked on at once.
ImageFeatures extractFrom(const CatalogueEntry& entry, const cv::Mat& image) {
  ImageFeatures features;
  const cv::Ptr<cv::Feature2D> detector = entry.detector();
  if (!entry.describer) {
    detector->detectAndCompute(image, cv::noArray(), features.keypoints, features.descriptors,
                               false);
    if (const auto* asift = dynamic_cast<const Asift*>(detector.get())) {
      features.tiltIndex.reserve(features.keypoints.size());
      for (const cv::KeyPoint& keypoint : features.keypoints) {
        features.tiltIndex.push_back(asift->tiltIndex(keypoint.class_id));
      }
    }
    return features;
  }
  detector->detect(image, features.keypoints);
  // compute() drops keypoints it cannot describe; the shortened list is the one that counts.
  entry.describer()->compute(image, features.keypoints, features.descriptors);
  return features;
}

// Both images are worked on at once only while their scale spaces fit comfortably in memory
// together: SIFT keeps about 240 bytes per pixel of the image it works on.
constexpr double kParallelPixelLimit = 1.5e6;

}  // namespace

std::optional<FeatureSets> extractFeatures(std::string_view algorithm, const cv::Mat& base,
                                           const cv::Mat& dataset, std::ostream& out,
                                           const DatasetFeaturesReady& datasetReady,
                                           const BaseFeaturesSource& baseSource) {
  const CatalogueEntry* entry = findEntry(algorithm);
  if (entry == nullptr) return std::nullopt;
  out << entry->processingLine;

  FeatureSets sets;
  if (baseSource) {
    sets.dataset = extractFrom(*entry, dataset);
    if (datasetReady) datasetReady(sets.dataset);
    sets.base = baseSource([entry, &base] { return extractFrom(*entry, base); });
    return sets;
  }
  if (entry->usesAllCores || double(base.total()) + double(dataset.total()) > kParallelPixelLimit) {
    sets.base = extractFrom(*entry, base);
    sets.dataset = extractFrom(*entry, dataset);
    if (datasetReady) datasetReady(sets.dataset);
    return sets;
  }
  std::future<ImageFeatures> baseFeatures =
      std::async(std::launch::async, [entry, &base] { return extractFrom(*entry, base); });
  sets.dataset = extractFrom(*entry, dataset);
  if (datasetReady) datasetReady(sets.dataset);
  sets.base = baseFeatures.get();
  return sets;
}

}  // namespace kartilo::featmatch

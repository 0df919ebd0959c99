#include "featmatch/asift.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "featmatch/tiled_feature.h"
#include "featmatch/true_frame_feature.h"

namespace kartilo::featmatch {
namespace {

struct ViewFeatures {
  std::vector<cv::KeyPoint> keypoints;  // in the image's frame
  cv::Mat descriptors;
};

cv::Matx23d compose(const cv::Matx23d& outer, const cv::Matx23d& inner) {
  const cv::Matx33d a(outer(0, 0), outer(0, 1), outer(0, 2), outer(1, 0), outer(1, 1), outer(1, 2),
                      0, 0, 1);
  const cv::Matx33d b(inner(0, 0), inner(0, 1), inner(0, 2), inner(1, 0), inner(1, 1), inner(1, 2),
                      0, 0, 1);
  const cv::Matx33d c = a * b;
  return cv::Matx23d(c(0, 0), c(0, 1), c(0, 2), c(1, 0), c(1, 1), c(1, 2));
}

void carryIntoImage(std::vector<cv::KeyPoint>& keypoints, const cv::Matx23d& viewToImage,
                    int viewIndex) {
  const double areaScale =
      std::abs(viewToImage(0, 0) * viewToImage(1, 1) - viewToImage(0, 1) * viewToImage(1, 0));
  const float sizeScale = float(std::sqrt(areaScale));
  for (cv::KeyPoint& keypoint : keypoints) {
    const double x = keypoint.pt.x;
    const double y = keypoint.pt.y;
    keypoint.pt.x = float(viewToImage(0, 0) * x + viewToImage(0, 1) * y + viewToImage(0, 2));
    keypoint.pt.y = float(viewToImage(1, 0) * x + viewToImage(1, 1) * y + viewToImage(1, 2));
    keypoint.size *= sizeScale;
    if (keypoint.angle >= 0) {
      const double radians = keypoint.angle * CV_PI / 180;
      const double dx =
          viewToImage(0, 0) * std::cos(radians) + viewToImage(0, 1) * std::sin(radians);
      const double dy =
          viewToImage(1, 0) * std::cos(radians) + viewToImage(1, 1) * std::sin(radians);
      double degrees = std::atan2(dy, dx) * 180 / CV_PI;
      if (degrees < 0) degrees += 360;
      keypoint.angle = float(degrees >= 360 ? 0 : degrees);
    }
    keypoint.class_id = viewIndex;
  }
}

// Keeps, view by view in the given order, the keypoints that are not a keypoint kept from an
// earlier view again: within `distance` of it and with a descriptor within
// `descriptorDistance` of its. Keypoints of one view never merge: SIFT gives one position
// several orientations, and those are distinct features.
std::vector<std::pair<int, int>> keypointsToKeep(const std::vector<ViewFeatures>& views,
                                                 double distance, double descriptorDistance) {
  const auto cellOf = [distance](cv::Point2f p) {
    return std::pair<long long, long long>(std::llround(std::floor(p.x / distance)),
                                           std::llround(std::floor(p.y / distance)));
  };
  const auto key = [](long long cx, long long cy) { return (cx << 32) ^ (cy & 0xffffffffLL); };
  std::unordered_map<long long, std::vector<std::pair<int, int>>> kept;
  std::vector<std::pair<int, int>> keep;  // view, keypoint
  const double squared = distance * distance;
  for (std::size_t v = 0; v < views.size(); ++v) {
    const ViewFeatures& view = views[v];
    std::vector<std::pair<long long, std::pair<int, int>>> added;
    for (std::size_t i = 0; i < view.keypoints.size(); ++i) {
      const cv::Point2f p = view.keypoints[i].pt;
      const auto [cx, cy] = cellOf(p);
      bool seen = false;
      for (long long dx = -1; dx <= 1 && !seen; ++dx) {
        for (long long dy = -1; dy <= 1 && !seen; ++dy) {
          const auto found = kept.find(key(cx + dx, cy + dy));
          if (found == kept.end()) continue;
          for (const auto& [ov, oi] : found->second) {
            const cv::Point2f q = views[ov].keypoints[oi].pt;
            const double ex = p.x - q.x;
            const double ey = p.y - q.y;
            if (ex * ex + ey * ey < squared &&
                cv::norm(view.descriptors.row(int(i)), views[ov].descriptors.row(oi)) <
                    descriptorDistance) {
              seen = true;
              break;
            }
          }
        }
      }
      if (seen) continue;
      keep.emplace_back(int(v), int(i));
      added.emplace_back(key(cx, cy), std::pair<int, int>(int(v), int(i)));
    }
    for (const auto& [cell, index] : added) kept[cell].push_back(index);
  }
  return keep;
}

}  // namespace

Asift::Asift(const Params& params)
    : params_(params), views_(asiftViews(params.tiltCount, params.rotationStepDegrees)) {}

void Asift::detectAndCompute(cv::InputArray imageArray, cv::InputArray mask,
                             std::vector<cv::KeyPoint>& keypoints, cv::OutputArray descriptors,
                             bool useProvidedKeypoints) {
  CV_Assert(!useProvidedKeypoints && mask.empty());
  const cv::Mat image = imageArray.getMat();
  CV_Assert(image.type() == CV_8UC1);

  const std::vector<AffineView>& views = views_;
  // Tilted views start from one shrunk copy of a large image rather than each shrinking the
  // whole image again.
  const double zoom = std::min(1.0, std::sqrt(params_.simulationPixels / double(image.total())));
  const SimulatedView source = simulateView(image, {1, 0}, zoom);

  // The largest views first, so that the last ones to finish are short.
  std::vector<double> work(views.size());
  for (std::size_t v = 0; v < views.size(); ++v) {
    const double radians = views[v].rotationDegrees * CV_PI / 180;
    const double c = std::abs(std::cos(radians));
    const double s = std::abs(std::sin(radians));
    const cv::Size size = views[v].tilt == 1 ? image.size() : source.image.size();
    work[v] =
        (size.width * c + size.height * s) * (size.width * s + size.height * c) / views[v].tilt;
  }
  std::vector<int> order(views.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&work](int a, int b) { return work[a] > work[b]; });

  std::vector<ViewFeatures> found(views.size());
  cv::parallel_for_(
      cv::Range(0, int(views.size())),
      [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
          const int v = order[r];
          const bool untilted = views[v].tilt == 1;
          const SimulatedView simulated =
              untilted ? simulateView(image, views[v]) : simulateView(source.image, views[v]);
          const cv::Matx23d viewToImage =
              untilted ? simulated.viewToImage : compose(source.viewToImage, simulated.viewToImage);
          // The catalogue's SIFT parameters; only the tilted views are capped, by the image's own
          // area in the view (black corners of a turned view left out). The untilted view is the
          // whole image at full size, so it is worked on in tiles as plain SIFT is.
          const double viewPixels = double(source.image.total()) / views[v].tilt;
          const int cap = std::max(
              1, std::min(params_.featuresPerView, int(viewPixels / params_.viewPixelsPerFeature)));
          const cv::Ptr<cv::Feature2D> sift =
              untilted ? cv::Ptr<cv::Feature2D>(cv::makePtr<TiledFeature>(
                             createTrueFrameSift(0, 3, 0.04, 10, 1.6), TileLayout{}))
                       : createTrueFrameSift(cap, 3, 0.04, 10, 1.6);
          ViewFeatures& features = found[v];
          sift->detectAndCompute(simulated.image, simulated.inside, features.keypoints,
                                 features.descriptors, false);
          carryIntoImage(features.keypoints, viewToImage, v);
        }
      },
      double(views.size()));

  const std::vector<std::pair<int, int>> keep =
      keypointsToKeep(found, params_.mergeDistance, params_.mergeDescriptorDistance);
  keypoints.clear();
  if (keep.empty()) {
    descriptors.release();
    return;
  }
  keypoints.reserve(keep.size());
  descriptors.create(int(keep.size()), descriptorSize(), descriptorType());
  cv::Mat out = descriptors.getMat();
  for (std::size_t i = 0; i < keep.size(); ++i) {
    const auto [view, index] = keep[i];
    keypoints.push_back(found[view].keypoints[index]);
    found[view].descriptors.row(index).copyTo(out.row(int(i)));
  }
}

int Asift::tiltIndex(int viewIndex) const {
  CV_Assert(viewIndex >= 0 && viewIndex < int(views_.size()));
  return int(std::lround(2 * std::log2(views_[viewIndex].tilt)));
}

cv::Ptr<Asift> createAsift(const Asift::Params& params) { return cv::makePtr<Asift>(params); }

}  // namespace kartilo::featmatch

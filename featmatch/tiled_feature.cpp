#include "featmatch/tiled_feature.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace kartilo::featmatch {
namespace {

// Tile starts along one side of `length` pixels: even tiles of at most `core` pixels, each start
// a multiple of `alignment`.
std::vector<int> tileStarts(int length, int core, int alignment) {
  const int count = (length + core - 1) / core;
  const int even = (length + count - 1) / count;
  const int step = (even + alignment - 1) / alignment * alignment;
  std::vector<int> starts;
  for (int start = 0; start < length; start += step) starts.push_back(start);
  return starts;
}

// OpenCV's detectors hand their keypoints over sorted by position, size, angle, response (the
// order its duplicate removal leaves): the tiled result keeps that order, so that matching and
// RANSAC see the keypoints of a whole-image extraction in the same sequence.
bool comesFirst(const cv::KeyPoint& a, const cv::KeyPoint& b) {
  if (a.pt.x != b.pt.x) return a.pt.x < b.pt.x;
  if (a.pt.y != b.pt.y) return a.pt.y < b.pt.y;
  if (a.size != b.size) return a.size > b.size;
  if (a.angle != b.angle) return a.angle < b.angle;
  if (a.response != b.response) return a.response > b.response;
  if (a.octave != b.octave) return a.octave > b.octave;
  return a.class_id > b.class_id;
}

}  // namespace

TiledFeature::TiledFeature(cv::Ptr<cv::Feature2D> inner, TileLayout layout)
    : inner_(std::move(inner)), layout_(layout) {
  if (layout_.core <= 0 || layout_.margin < 0 || layout_.alignment <= 0) {
    throw std::invalid_argument("tile core and alignment must be positive, margin not negative");
  }
}

void TiledFeature::detectAndCompute(cv::InputArray image, cv::InputArray mask,
                                    std::vector<cv::KeyPoint>& keypoints,
                                    cv::OutputArray descriptors, bool useProvidedKeypoints) {
  const cv::Mat whole = image.getMat();
  const cv::Mat wholeMask = mask.getMat();
  const bool tiled = !useProvidedKeypoints && double(whole.total()) > layout_.wholeImageLimit &&
                     (whole.cols > layout_.core || whole.rows > layout_.core);
  if (!tiled) {
    inner_->detectAndCompute(image, mask, keypoints, descriptors, useProvidedKeypoints);
    return;
  }
  // detect() asks for no descriptors: then the tiles compute none either.
  const bool describe = descriptors.needed();
  std::vector<cv::KeyPoint> kept;
  cv::Mat rows;
  const cv::Rect bounds(0, 0, whole.cols, whole.rows);
  const std::vector<int> lefts = tileStarts(whole.cols, layout_.core, layout_.alignment);
  const std::vector<int> tops = tileStarts(whole.rows, layout_.core, layout_.alignment);
  for (std::size_t r = 0; r < tops.size(); ++r) {
    for (std::size_t c = 0; c < lefts.size(); ++c) {
      const int right = c + 1 < lefts.size() ? lefts[c + 1] : whole.cols;
      const int bottom = r + 1 < tops.size() ? tops[r + 1] : whole.rows;
      const cv::Rect core(lefts[c], tops[r], right - lefts[c], bottom - tops[r]);
      const cv::Rect region(core.x - layout_.margin, core.y - layout_.margin,
                            core.width + 2 * layout_.margin, core.height + 2 * layout_.margin);
      const cv::Rect clipped = region & bounds;
      std::vector<cv::KeyPoint> found;
      cv::Mat described;
      const cv::_OutputArray tileDescriptors = describe ? described : cv::_OutputArray();
      // A view into the image, not a copy: only the detector's own working memory is added.
      if (wholeMask.empty()) {
        inner_->detectAndCompute(whole(clipped), cv::noArray(), found, tileDescriptors, false);
      } else {
        inner_->detectAndCompute(whole(clipped), wholeMask(clipped), found, tileDescriptors, false);
      }
      const cv::Point2f offset(float(clipped.x), float(clipped.y));
      for (std::size_t i = 0; i < found.size(); ++i) {
        cv::KeyPoint keypoint = found[i];
        keypoint.pt += offset;
        // Pixel centres are at whole coordinates, so pixel x covers [x - 0.5, x + 0.5): each
        // position belongs to exactly one core, and a keypoint found again in a neighbour's
        // margin is not kept twice.
        if (keypoint.pt.x < float(core.x) - 0.5f || keypoint.pt.x >= float(core.br().x) - 0.5f ||
            keypoint.pt.y < float(core.y) - 0.5f || keypoint.pt.y >= float(core.br().y) - 0.5f) {
          continue;
        }
        kept.push_back(keypoint);
        if (describe) rows.push_back(described.row(int(i)));
      }
    }
  }
  std::vector<int> order(kept.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&kept](int a, int b) { return comesFirst(kept[a], kept[b]); });
  keypoints.clear();
  keypoints.reserve(kept.size());
  for (const int i : order) keypoints.push_back(kept[i]);
  if (!describe) return;
  if (kept.empty()) {
    descriptors.release();
    return;
  }
  descriptors.create(int(kept.size()), rows.cols, rows.type());
  cv::Mat sorted = descriptors.getMat();
  for (std::size_t i = 0; i < order.size(); ++i) rows.row(order[i]).copyTo(sorted.row(int(i)));
}

}  // namespace kartilo::featmatch

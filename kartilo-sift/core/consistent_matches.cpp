#include "kartilo-sift/core/consistent_matches.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <stdexcept>

namespace kartilo::sift {
namespace {

// The largest distance from its epipolar line at which a match still counts, in working-copy
// pixels; MAGSAC weighs the matches below it by how well they fit. On the rendered relief pairs
// 1.5 kept every match correct to 3 px, and 1 of 50 to 68 wrong ones.
constexpr double kEpipolarThresholdPixels = 1.5;
constexpr double kConfidence = 0.9999;
constexpr int kMaxIterations = 20000;
// A wrong match that happens to lie on its epipolar line sits where relief would have to move
// it by hundreds of pixels while its neighbours move a few: its offset from the plane differs
// from theirs. Relief changes slowly enough that a correct match's offset stays within 4 px of
// the median of its eight nearest (on the relief pairs, the 99th percentile was 2.5 px).
constexpr int kNeighbours = 8;
constexpr double kNeighbourTolerancePixels = 4.0;
constexpr double kMisfitPercentile = 0.95;

double percentile(std::vector<double> values, double fraction) {
  const std::size_t k = std::min(
      values.size() - 1, std::size_t(std::max(1.0, std::ceil(fraction * double(values.size())))) - 1);
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(k), values.end());
  return values[k];
}

double median(std::vector<double> values) {
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  return (*middle + *std::max_element(values.begin(), middle)) / 2.0;
}

// The homography of least median of squares over the chosen matches, and every match's offset
// from it (where it puts the photo position minus the base position).
struct PlaneOffsets {
  bool found = false;
  std::vector<cv::Point2d> offsets;  // one per match, chosen or not
};

PlaneOffsets planeOffsets(const std::vector<cv::Point2d>& photo,
                          const std::vector<cv::Point2d>& base, const std::vector<bool>& chosen) {
  std::vector<cv::Point2d> fitPhoto, fitBase;
  for (std::size_t i = 0; i < photo.size(); ++i) {
    if (!chosen[i]) continue;
    fitPhoto.push_back(photo[i]);
    fitBase.push_back(base[i]);
  }
  PlaneOffsets plane;
  if (fitPhoto.size() < 4) return plane;
  const cv::Mat h = cv::findHomography(fitPhoto, fitBase, cv::LMEDS);
  if (h.empty()) return plane;
  cv::perspectiveTransform(photo, plane.offsets, h);
  for (std::size_t i = 0; i < photo.size(); ++i) plane.offsets[i] -= base[i];
  plane.found = true;
  return plane;
}

// The nearest chosen matches of each chosen match (kNeighbours, nearest first, other photo
// positions only: another base position of the same keypoint is no independent witness); empty
// for the others and when too few are chosen. Quadratic in the matches, a few milliseconds for
// the thousands of a full-resolution match.
std::vector<std::vector<std::size_t>> nearestNeighbours(const std::vector<cv::Point2d>& photo,
                                                        const std::vector<bool>& chosen) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < photo.size(); ++i) {
    if (chosen[i]) kept.push_back(i);
  }
  std::vector<std::vector<std::size_t>> nearest(photo.size());
  std::vector<std::pair<double, std::size_t>> distances;
  for (const std::size_t i : kept) {
    distances.clear();
    for (const std::size_t j : kept) {
      if (photo[j] != photo[i]) distances.emplace_back(cv::norm(photo[j] - photo[i]), j);
    }
    if (distances.size() < std::size_t(kNeighbours)) continue;
    std::partial_sort(distances.begin(), distances.begin() + kNeighbours, distances.end());
    for (int k = 0; k < kNeighbours; ++k) nearest[i].push_back(distances[k].second);
  }
  return nearest;
}

cv::Point2d medianOffset(const std::vector<cv::Point2d>& offsets,
                         const std::vector<std::size_t>& of) {
  std::vector<double> xs, ys;
  for (const std::size_t i : of) {
    xs.push_back(offsets[i].x);
    ys.push_back(offsets[i].y);
  }
  return {median(xs), median(ys)};
}

// Drops the consistent matches whose offset from the plane differs from their neighbours'.
void dropLoners(const std::vector<cv::Point2d>& photo, const std::vector<cv::Point2d>& offsets,
                std::vector<bool>& consistent) {
  const std::vector<std::vector<std::size_t>> nearest = nearestNeighbours(photo, consistent);
  std::vector<bool> agrees = consistent;
  for (std::size_t i = 0; i < photo.size(); ++i) {
    if (consistent[i] && !nearest[i].empty()) {
      agrees[i] = cv::norm(offsets[i] - medianOffset(offsets, nearest[i])) <=
                  kNeighbourTolerancePixels;
    }
  }
  consistent = agrees;
}

}  // namespace

MatchConsistency matchConsistency(const std::vector<QPointF>& photoPixels,
                                  const std::vector<QPointF>& basePixels) {
  if (photoPixels.size() != basePixels.size()) {
    throw std::invalid_argument("match consistency: one base position per photo position");
  }
  MatchConsistency result;
  result.consistent.assign(photoPixels.size(), false);
  if (int(photoPixels.size()) < kFewestMatchesToCheck) return result;
  std::vector<cv::Point2d> photo, base;
  for (std::size_t i = 0; i < photoPixels.size(); ++i) {
    photo.emplace_back(photoPixels[i].x(), photoPixels[i].y());
    base.emplace_back(basePixels[i].x(), basePixels[i].y());
  }

  // OpenCV's USAC runs on one thread from a fixed seed: the same matches give the same answer.
  cv::Mat mask;
  const cv::Mat f = cv::findFundamentalMat(photo, base, cv::USAC_MAGSAC, kEpipolarThresholdPixels,
                                           kConfidence, kMaxIterations, mask);
  if (f.empty() || mask.total() != photo.size()) return result;
  for (std::size_t i = 0; i < photo.size(); ++i) result.consistent[i] = mask.at<uchar>(int(i)) != 0;

  const PlaneOffsets before = planeOffsets(photo, base, result.consistent);
  if (before.found) dropLoners(photo, before.offsets, result.consistent);
  result.consistentCount =
      int(std::count(result.consistent.begin(), result.consistent.end(), true));
  if (result.consistentCount < kFewestMatchesToCheck) return result;
  const PlaneOffsets plane = planeOffsets(photo, base, result.consistent);
  if (!plane.found) return result;
  // Each match's offset as it and its neighbours have it: their median keeps the relief, which
  // changes slowly over the photo, and drops most of the matcher's noise, which does not (a
  // noisy detector on a flat photo gave 3.1 px unsmoothed, 1.25 smoothed).
  const std::vector<std::vector<std::size_t>> nearest =
      nearestNeighbours(photo, result.consistent);
  std::vector<double> distances;
  for (std::size_t i = 0; i < photo.size(); ++i) {
    if (!result.consistent[i]) continue;
    std::vector<std::size_t> around = nearest[i];
    around.push_back(i);
    distances.push_back(cv::norm(medianOffset(plane.offsets, around)));
  }
  result.planeMisfitPixels = percentile(std::move(distances), kMisfitPercentile);
  return result;
}

MatchConsistency matchConsistency(const ImageControlPoints& image) {
  std::vector<QPointF> photo, base;
  for (const ControlPoint& point : image.points) {
    photo.push_back(point.photoPixel);
    base.push_back(point.basePixel);
  }
  return matchConsistency(photo, base);
}

MatchConsistency markConsistentMatches(ImageControlPoints& image) {
  MatchConsistency check = matchConsistency(image);
  for (std::size_t i = 0; i < image.points.size(); ++i) {
    image.points[i].consistent = check.consistent[i];
  }
  return check;
}

}  // namespace kartilo::sift

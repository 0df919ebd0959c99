#include "kartilo-sift/core/check_points.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <utility>

namespace kartilo::sift {
namespace {

constexpr int kCurveOrder = 16;

// The distance along a Hilbert curve over a 2^16 grid: positions close on the curve are close
// on the photo, so every fifth along it is a fifth of every part of the photo.
std::uint64_t hilbertDistance(std::uint32_t x, std::uint32_t y) {
  constexpr std::uint32_t kSide = 1u << kCurveOrder;
  std::uint64_t distance = 0;
  for (std::uint32_t s = kSide / 2; s > 0; s /= 2) {
    const std::uint32_t rx = (x & s) ? 1 : 0;
    const std::uint32_t ry = (y & s) ? 1 : 0;
    distance += std::uint64_t(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = kSide - 1 - x;
        y = kSide - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return distance;
}

}  // namespace

std::vector<bool> heldOutCheckPoints(const std::vector<QPointF>& photoPixels) {
  std::vector<bool> heldOut(photoPixels.size(), false);
  // Ordered by position, so that the input's order cannot change the choice.
  std::map<std::pair<double, double>, std::vector<std::size_t>> pointsAt;
  for (std::size_t i = 0; i < photoPixels.size(); ++i) {
    pointsAt[{photoPixels[i].x(), photoPixels[i].y()}].push_back(i);
  }
  if (int(pointsAt.size()) < kFewestPositionsToCheck) return heldOut;

  double left = photoPixels.front().x(), right = left;
  double top = photoPixels.front().y(), bottom = top;
  for (const QPointF& p : photoPixels) {
    left = std::min(left, p.x());
    right = std::max(right, p.x());
    top = std::min(top, p.y());
    bottom = std::max(bottom, p.y());
  }
  // One scale for both axes keeps the curve's cells square on the photo.
  const double extent = std::max({right - left, bottom - top, 1e-9});
  constexpr double kLastCell = double((1u << kCurveOrder) - 1);
  std::vector<std::pair<std::uint64_t, const std::vector<std::size_t>*>> along;
  along.reserve(pointsAt.size());
  for (const auto& [position, points] : pointsAt) {
    const auto cell = [&](double value, double origin) {
      return std::uint32_t(std::clamp((value - origin) / extent, 0.0, 1.0) * kLastCell);
    };
    along.emplace_back(hilbertDistance(cell(position.first, left), cell(position.second, top)),
                       &points);
  }
  // Stable: positions in one cell keep the map's order.
  std::stable_sort(along.begin(), along.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The third of every five, so that neither end of the curve is favoured.
  for (std::size_t k = 2; k < along.size(); k += 5) {
    for (const std::size_t i : *along[k].second) heldOut[i] = true;
  }
  return heldOut;
}

CheckPointFigures homographyCheckPoints(const ImageControlPoints& image) {
  std::vector<const ControlPoint*> inliers;
  std::vector<QPointF> positions;
  for (const ControlPoint& point : image.points) {
    if (!point.inlier) continue;
    inliers.push_back(&point);
    positions.push_back(point.photoPixel);
  }
  const std::vector<bool> heldOut = heldOutCheckPoints(positions);
  std::vector<cv::Point2d> fitPhoto, fitBase, checkPhoto, checkBase;
  for (std::size_t i = 0; i < inliers.size(); ++i) {
    const cv::Point2d photo(inliers[i]->photoPixel.x(), inliers[i]->photoPixel.y());
    const cv::Point2d base(inliers[i]->basePixel.x(), inliers[i]->basePixel.y());
    (heldOut[i] ? checkPhoto : fitPhoto).push_back(photo);
    (heldOut[i] ? checkBase : fitBase).push_back(base);
  }
  CheckPointFigures figures;
  if (checkPhoto.empty()) return figures;
  // Method 0: every remaining inlier, least squares (then refined by Levenberg-Marquardt).
  const cv::Mat h = cv::findHomography(fitPhoto, fitBase, 0);
  if (h.empty()) return figures;
  std::vector<cv::Point2d> predicted;
  cv::perspectiveTransform(checkPhoto, predicted, h);
  double squares = 0.0;
  for (std::size_t i = 0; i < predicted.size(); ++i) {
    const double dx = predicted[i].x - checkBase[i].x;
    const double dy = predicted[i].y - checkBase[i].y;
    squares += dx * dx + dy * dy;
  }
  figures.points = int(predicted.size());
  figures.rmsePixels = std::sqrt(squares / double(predicted.size()));
  return figures;
}

}  // namespace kartilo::sift

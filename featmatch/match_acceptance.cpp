#include "featmatch/match_acceptance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace kartilo::featmatch {
namespace {

// The distance between the closest pair of parallel lines that hold a convex outline between
// them; one of them always runs along an edge.
double narrowestWidth(const std::array<cv::Point2d, 4>& outline) {
  double narrowest = HUGE_VAL;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const cv::Point2d along = outline[(i + 1) % outline.size()] - outline[i];
    const double length = std::hypot(along.x, along.y);
    double widest = 0;
    for (const cv::Point2d& corner : outline) {
      widest = std::max(widest, std::abs(along.cross(corner - outline[i])) / length);
    }
    narrowest = std::min(narrowest, widest);
  }
  return narrowest;
}

}  // namespace

const char* describe(MatchVerdict verdict) {
  switch (verdict) {
    case MatchVerdict::kAccepted:
      return "accepted";
    case MatchVerdict::kTooFewDistinctInliers:
      return "too few distinct inliers";
    case MatchVerdict::kFootprintNotConvex:
      return "footprint not a convex quadrilateral";
    case MatchVerdict::kFootprintTooSmall:
      return "footprint too small";
    case MatchVerdict::kFootprintTooLarge:
      return "footprint too large";
  }
  return "?";
}

int countDistinctInliers(const std::vector<cv::Point2f>& datasetPoints,
                         const std::vector<cv::Point2f>& basePoints,
                         const std::vector<unsigned char>& inlierFlags, double distance) {
  CV_Assert(datasetPoints.size() == basePoints.size() && inlierFlags.size() == basePoints.size() &&
            distance > 0);
  // Places already counted, filed by the cell of their base position.
  const auto key = [distance](cv::Point2f p, int dx, int dy) {
    const long long cx = std::llround(std::floor(p.x / distance)) + dx;
    const long long cy = std::llround(std::floor(p.y / distance)) + dy;
    return (cx << 32) ^ (cy & 0xffffffffLL);
  };
  std::unordered_map<long long, std::vector<std::size_t>> counted;
  int count = 0;
  for (std::size_t i = 0; i < inlierFlags.size(); ++i) {
    if (!inlierFlags[i]) continue;
    const cv::Point2f base = basePoints[i];
    const cv::Point2f data = datasetPoints[i];
    bool repeated = false;
    for (int dx = -1; dx <= 1 && !repeated; ++dx) {
      for (int dy = -1; dy <= 1 && !repeated; ++dy) {
        const auto cell = counted.find(key(base, dx, dy));
        if (cell == counted.end()) continue;
        for (std::size_t j : cell->second) {
          if (cv::norm(basePoints[j] - base) < distance &&
              cv::norm(datasetPoints[j] - data) < distance) {
            repeated = true;
            break;
          }
        }
      }
    }
    if (repeated) continue;
    counted[key(base, 0, 0)].push_back(i);
    ++count;
  }
  return count;
}

MatchJudgement judgeFootprint(const cv::Mat& homography, cv::Size datasetSize) {
  CV_Assert(homography.rows == 3 && homography.cols == 3);
  const cv::Matx33d h = homography;
  const double w = datasetSize.width;
  const double ht = datasetSize.height;
  MatchJudgement judgement;
  judgement.datasetArea = w * ht;
  judgement.verdict = MatchVerdict::kFootprintNotConvex;
  const std::array<cv::Vec3d, 4> corners = {cv::Vec3d(0, 0, 1), cv::Vec3d(w, 0, 1),
                                            cv::Vec3d(w, ht, 1), cv::Vec3d(0, ht, 1)};
  std::array<cv::Point2d, 4> projected;
  double firstSign = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const cv::Vec3d q = h * corners[i];
    // A corner on or behind the horizon line has no place in the base image, and the outline
    // through it is not the photo's.
    if (!(std::abs(q[2]) > 1e-12) || (firstSign != 0 && q[2] * firstSign <= 0)) {
      return judgement;
    }
    firstSign = q[2] > 0 ? 1 : -1;
    projected[i] = {q[0] / q[2], q[1] / q[2]};
    if (!std::isfinite(projected[i].x) || !std::isfinite(projected[i].y)) return judgement;
  }
  // Convex and simple: every corner turns the same way. A crossed outline turns both ways; a
  // collapsed one does not turn at some corner.
  double turnSign = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const cv::Point2d a = projected[(i + 1) % 4] - projected[i];
    const cv::Point2d b = projected[(i + 2) % 4] - projected[(i + 1) % 4];
    const double turn = a.cross(b);
    if (turn == 0 || (turnSign != 0 && turn * turnSign < 0)) return judgement;
    turnSign = turn;
  }
  double twiceArea = 0;
  for (std::size_t i = 0; i < 4; ++i) twiceArea += projected[i].cross(projected[(i + 1) % 4]);
  judgement.footprintArea = std::abs(twiceArea) / 2;
  judgement.footprintWidth = narrowestWidth(projected);
  if (judgement.footprintWidth < kNarrowestFootprint ||
      judgement.footprintArea < kSmallestFootprintArea) {
    judgement.verdict = MatchVerdict::kFootprintTooSmall;
  } else if (judgement.footprintArea > kLargestAreaRatio * judgement.datasetArea) {
    judgement.verdict = MatchVerdict::kFootprintTooLarge;
  } else {
    judgement.verdict = MatchVerdict::kAccepted;
  }
  return judgement;
}

MatchJudgement judgeMatch(const HomographyEstimate& estimate,
                          const std::vector<cv::Point2f>& datasetPoints,
                          const std::vector<cv::Point2f>& basePoints, cv::Size datasetSize) {
  const int inliers = estimate.homography.empty() ? 0 : estimate.inlierCount;
  const int distinct =
      inliers == 0 ? 0 : countDistinctInliers(datasetPoints, basePoints, estimate.inlierFlags);
  MatchJudgement judgement;
  if (inliers < kMinimumMatches || distinct < kMinimumMatches) {
    judgement.datasetArea = double(datasetSize.area());
  } else {
    judgement = judgeFootprint(estimate.homography, datasetSize);
  }
  judgement.inliers = inliers;
  judgement.distinctInliers = distinct;
  return judgement;
}

}  // namespace kartilo::featmatch

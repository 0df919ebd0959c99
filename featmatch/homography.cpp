#include "featmatch/homography.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "featmatch/match_acceptance.h"

namespace kartilo::featmatch {
namespace {

constexpr double kObliqueThreshold = 3.0;

// Reprojection tolerance for a match whose less exact keypoint comes from tilt index `k`.
double toleranceFor(int k) { return std::min(kObliqueThreshold, std::pow(std::sqrt(2.0), k)); }

double hullArea(const std::vector<cv::Point2f>& points) {
  if (points.size() < 3) return 0;
  std::vector<cv::Point2f> hull;
  cv::convexHull(points, hull);
  return cv::contourArea(hull);
}

HomographyEstimate estimateFromTiltedViews(const std::vector<cv::Point2f>& datasetPoints,
                                           const std::vector<cv::Point2f>& basePoints,
                                           const std::vector<int>& tiltIndex) {
  HomographyEstimate estimate;
  estimate.inlierFlags.assign(datasetPoints.size(), 0);
  cv::Mat mask;
  cv::Mat homography = cv::findHomography(datasetPoints, basePoints, cv::USAC_MAGSAC,
                                          kObliqueThreshold, mask, 10000, 0.999);
  if (homography.empty()) return estimate;

  // Where the untilted views alone hold enough inliers, spread over at least half the area of
  // all of them, those carry the homography: they are as exact as plain SIFT's. Otherwise
  // MAGSAC++'s own model over every inlier stands; a refit on inliers of tilted views is less
  // exact than MAGSAC++'s weighting of them.
  std::vector<cv::Point2f> inlierPlaces;
  std::vector<cv::Point2f> dataset;
  std::vector<cv::Point2f> base;
  for (std::size_t i = 0; i < datasetPoints.size(); ++i) {
    if (!mask.at<unsigned char>(int(i))) continue;
    inlierPlaces.push_back(datasetPoints[i]);
    if (tiltIndex[i] == 0) {
      dataset.push_back(datasetPoints[i]);
      base.push_back(basePoints[i]);
    }
  }
  if (int(dataset.size()) >= kMinimumMatches && hullArea(dataset) >= 0.5 * hullArea(inlierPlaces)) {
    cv::Mat refitMask;
    const cv::Mat refit =
        cv::findHomography(dataset, base, cv::RANSAC, 1.0, refitMask, 2000, 0.995);
    if (!refit.empty() &&
        countDistinctInliers(dataset, base,
                             std::vector<unsigned char>(refitMask.begin<unsigned char>(),
                                                        refitMask.end<unsigned char>())) >=
            kMinimumMatches) {
      homography = refit;
    }
  }

  std::vector<cv::Point2f> projected;
  cv::perspectiveTransform(datasetPoints, projected, homography);
  for (std::size_t i = 0; i < datasetPoints.size(); ++i) {
    if (cv::norm(projected[i] - basePoints[i]) <= toleranceFor(tiltIndex[i])) {
      estimate.inlierFlags[i] = 1;
      ++estimate.inlierCount;
    }
  }
  estimate.homography = homography;
  return estimate;
}

}  // namespace

HomographyEstimate estimateHomography(const std::vector<cv::Point2f>& datasetPoints,
                                      const std::vector<cv::Point2f>& basePoints,
                                      const std::vector<int>& tiltIndex) {
  CV_Assert(tiltIndex.empty() || tiltIndex.size() == datasetPoints.size());
  HomographyEstimate estimate;
  estimate.inlierFlags.assign(datasetPoints.size(), 0);
  if (datasetPoints.size() < 4) return estimate;
  if (!tiltIndex.empty()) return estimateFromTiltedViews(datasetPoints, basePoints, tiltIndex);
  cv::Mat mask;
  estimate.homography =
      cv::findHomography(datasetPoints, basePoints, cv::RANSAC, 1.0, mask, 2000, 0.995);
  if (estimate.homography.empty()) return estimate;
  std::copy(mask.begin<unsigned char>(), mask.end<unsigned char>(), estimate.inlierFlags.begin());
  estimate.inlierCount = cv::countNonZero(mask);
  return estimate;
}

}  // namespace kartilo::featmatch

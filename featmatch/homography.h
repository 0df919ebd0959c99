#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace kartilo::featmatch {

// Fewer RANSAC inliers than this do not make a match: on pairs that show different ground
// RANSAC still finds a handful of chance agreements.
inline constexpr int kMinimumMatches = 10;

struct HomographyEstimate {
  cv::Mat homography;  // 3x3 CV_64F mapping dataset pixels to base pixels; empty when none
  std::vector<unsigned char> inlierFlags;  // one per point pair, 1 for an inlier
  int inlierCount = 0;
};

// RANSAC with a 1-pixel reprojection threshold, 2000 iterations and confidence 0.995.
//
// With `tiltIndex` (one per point pair: the larger tilt index of its two keypoints, see
// ImageFeatures) the matches come from affine-simulated views: many more of them are wrong,
// and a keypoint from a view tilted sqrt(2)^k times is that many times less exact across the
// tilt. Then MAGSAC++ (3 pixels), which copes with a small share of right matches, finds the
// model; where its inliers between untilted keypoints hold kMinimumMatches places spread over
// at least half the area of all its inliers, RANSAC at 1 pixel refits it on those alone, as
// exact as plain SIFT. A pair is an inlier of the result within 1 pixel times sqrt(2)^k of it
// (3 at most).
HomographyEstimate estimateHomography(const std::vector<cv::Point2f>& datasetPoints,
                                      const std::vector<cv::Point2f>& basePoints,
                                      const std::vector<int>& tiltIndex = {});

}  // namespace kartilo::featmatch

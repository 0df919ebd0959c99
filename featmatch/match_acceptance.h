#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "featmatch/homography.h"

namespace kartilo::featmatch {

// Why a homography is not taken for a match; kAccepted when it is.
enum class MatchVerdict {
  kAccepted,
  kTooFewDistinctInliers,  // fewer than kMinimumMatches places, however many inliers
  kFootprintNotConvex,     // the photo's outline folds, crosses itself or reaches the horizon
  kFootprintTooSmall,      // below 1 % of the photo's own area
  kFootprintTooLarge,      // above 100 times the photo's own area
};

const char* describe(MatchVerdict verdict);

// RANSAC inliers counted by place: an inlier closer than `distance` to one already counted, in
// both images, is the same place again. Affine simulation and SIFT's several
// orientations per keypoint both turn one place into several matches, and a handful of places
// repeated is no evidence of a match.
int countDistinctInliers(const std::vector<cv::Point2f>& datasetPoints,
                         const std::vector<cv::Point2f>& basePoints,
                         const std::vector<unsigned char>& inlierFlags, double distance = 1.0);

// The dataset image's outline (0,0), (w,0), (w,h), (0,h) carried by `homography` must be a
// simple convex quadrilateral, wholly in front of the camera, covering between 1 % and 100
// times the dataset image's own area in base pixels. A photo does not cover a sliver or a
// continent of the base image it was matched with.
MatchVerdict judgeFootprint(const cv::Mat& homography, cv::Size datasetSize);

// The whole check: an estimate with too few distinct inliers, or none, or an impossible
// footprint is no match.
MatchVerdict judgeMatch(const HomographyEstimate& estimate,
                        const std::vector<cv::Point2f>& datasetPoints,
                        const std::vector<cv::Point2f>& basePoints, cv::Size datasetSize);

}  // namespace kartilo::featmatch

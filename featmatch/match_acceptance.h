#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "featmatch/homography.h"
#include "featmatch/image_agreement.h"

namespace kartilo::featmatch {

// Why a homography is not taken for a match; kAccepted when it is.
enum class MatchVerdict {
  kAccepted,
  kTooFewDistinctInliers,  // fewer than kMinimumMatches places, however many inliers
  kFootprintNotConvex,     // the photo's outline folds, crosses itself or reaches the horizon
  kFootprintTooSmall,      // narrower or smaller than the least footprint below, in base pixels
  kFootprintTooLarge,      // above 100 times the photo's own area
};

const char* describe(MatchVerdict verdict);

// The least footprint, in base pixels, whatever the photo's own size: a photo may well show a
// few dozen base pixels enlarged many times, but a footprint narrower than the patch the images
// are compared on (image_agreement.h) leaves no place where they can be, and one smaller than
// four such patches leaves too few to outvote one chance agreement.
inline constexpr double kNarrowestFootprint = 2 * kAgreementPatchRadius + 1;
inline constexpr double kSmallestFootprintArea = 4 * kNarrowestFootprint * kNarrowestFootprint;
// A photo does not cover a continent of the base image it was matched with.
inline constexpr double kLargestAreaRatio = 100;

// A verdict with the figures it rests on, for a message that can state them.
struct MatchJudgement {
  MatchVerdict verdict = MatchVerdict::kTooFewDistinctInliers;
  int inliers = 0;            // RANSAC's
  int distinctInliers = 0;    // of those, places (countDistinctInliers)
  double footprintArea = 0;   // base pixels; 0 where the outline is not convex
  double footprintWidth = 0;  // at its narrowest, base pixels; 0 where not convex
  double datasetArea = 0;     // the dataset image's own pixels
};

// RANSAC inliers counted by place: an inlier closer than `distance` to one already counted, in
// both images, is the same place again. Affine simulation and SIFT's several
// orientations per keypoint both turn one place into several matches, and a handful of places
// repeated is no evidence of a match.
int countDistinctInliers(const std::vector<cv::Point2f>& datasetPoints,
                         const std::vector<cv::Point2f>& basePoints,
                         const std::vector<unsigned char>& inlierFlags, double distance = 1.0);

// The dataset image's outline (0,0), (w,0), (w,h), (0,h) carried by `homography` must be a
// simple convex quadrilateral, wholly in front of the camera, at least kNarrowestFootprint
// across and kSmallestFootprintArea in area, and at most kLargestAreaRatio times the dataset
// image's own area, in base pixels.
MatchJudgement judgeFootprint(const cv::Mat& homography, cv::Size datasetSize);

// The whole check: an estimate with too few distinct inliers, or none, or an impossible
// footprint is no match.
MatchJudgement judgeMatch(const HomographyEstimate& estimate,
                          const std::vector<cv::Point2f>& datasetPoints,
                          const std::vector<cv::Point2f>& basePoints, cv::Size datasetSize);

}  // namespace kartilo::featmatch

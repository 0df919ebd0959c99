#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace kartilo::featmatch {

// What the two images themselves say of a homography around its inliers, whatever detector
// found them. At each place a patch of the dataset image is warped into the base image's frame
// and slid over the base image; where the homography is right the best normalised correlation
// lies where the homography puts the patch. A descriptor that confuses similar-looking places,
// or a fit pulled by matches that are nearly right, puts most patches several pixels away from
// their best fit, which the inlier count and the footprint cannot see.
struct ImageAgreement {
  int placesCompared = 0;  // inlier places with texture enough to compare, inside both images
  int placesAgreeing = 0;  // of those, places whose best fit lies within kAgreementPixels
};

// A place agrees when its best fit lies at most this far from where the homography puts it.
// Oblique photos of uneven ground (woods, embankments, buildings) depart from any homography by a
// few pixels at places; that is still agreement, and a homography several pixels off is not.
inline constexpr double kAgreementPixels = 3.0;

// Half the side of the square of base pixels compared at each place, less the centre pixel.
inline constexpr int kAgreementPatchRadius = 10;

// Compares at most `maxPlaces` inlier places, spread over the inliers, each a patch of
// 2 * patchRadius + 1 base pixels searched kSearchPixels around where the homography puts it.
ImageAgreement measureImageAgreement(const cv::Mat& base, const cv::Mat& dataset,
                                     const cv::Mat& homography,
                                     const std::vector<cv::Point2f>& datasetInliers,
                                     int maxPlaces = 60, int patchRadius = kAgreementPatchRadius);

// Agreement when at least half of the compared places agree. A pair where no inlier place has
// texture enough to compare is left to the other checks.
bool imagesAgree(const ImageAgreement& agreement);

}  // namespace kartilo::featmatch

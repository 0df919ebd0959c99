#include "featmatch/image_agreement.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace kartilo::featmatch {
namespace {

// How far around the homography's position the patch is slid: well beyond kAgreementPixels, so
// that a place whose best fit lies farther away shows as such instead of at the window's edge.
constexpr int kSearchPixels = 8;
// Patches flatter than this (grey levels, standard deviation) have no fit to speak of.
constexpr double kLeastTexture = 3.0;

}  // namespace

ImageAgreement measureImageAgreement(const cv::Mat& base, const cv::Mat& dataset,
                                     const cv::Mat& homography,
                                     const std::vector<cv::Point2f>& datasetInliers, int maxPlaces,
                                     int patchRadius) {
  CV_Assert(base.type() == CV_8UC1 && dataset.type() == CV_8UC1 && homography.rows == 3 &&
            homography.cols == 3 && maxPlaces > 0 && patchRadius > 0);
  ImageAgreement agreement;
  if (datasetInliers.empty()) return agreement;
  std::vector<cv::Point2f> projected;
  cv::perspectiveTransform(datasetInliers, projected, homography);
  const cv::Matx33d baseToDataset = cv::Matx33d(homography).inv();
  const int side = 2 * patchRadius + 1;
  const int reach = patchRadius + kSearchPixels;
  const cv::Rect baseArea(0, 0, base.cols, base.rows);
  const cv::Rect datasetArea(0, 0, dataset.cols, dataset.rows);

  // Every n-th inlier, so that the places compared spread as the inliers do.
  const std::size_t step = std::max<std::size_t>(1, datasetInliers.size() / maxPlaces);
  for (std::size_t i = 0; i < datasetInliers.size(); i += step) {
    const cv::Point centre(cvRound(projected[i].x), cvRound(projected[i].y));
    const cv::Rect window(centre.x - reach, centre.y - reach, 2 * reach + 1, 2 * reach + 1);
    if ((window & baseArea) != window) continue;
    // The dataset image seen through the homography on the patch's base pixels.
    const cv::Matx33d patchToBase(1, 0, centre.x - patchRadius, 0, 1, centre.y - patchRadius, 0, 0,
                                  1);
    const cv::Matx33d patchToDataset = baseToDataset * patchToBase;
    bool inside = true;
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(side - 1, 0),
                                     cv::Point2d(0, side - 1), cv::Point2d(side - 1, side - 1)}) {
      const cv::Vec3d q = patchToDataset * cv::Vec3d(corner.x, corner.y, 1);
      inside = inside && q[2] > 0 && datasetArea.contains(cv::Point2d(q[0] / q[2], q[1] / q[2]));
    }
    if (!inside) continue;
    cv::Mat patch;
    cv::warpPerspective(dataset, patch, cv::Mat(patchToDataset), cv::Size(side, side),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(patch, mean, deviation);
    if (deviation[0] < kLeastTexture) continue;
    cv::Mat scores;
    cv::matchTemplate(base(window), patch, scores, cv::TM_CCOEFF_NORMED);
    cv::Point best;
    cv::minMaxLoc(scores, nullptr, nullptr, nullptr, &best);
    ++agreement.placesCompared;
    if (std::hypot(best.x - kSearchPixels, best.y - kSearchPixels) <= kAgreementPixels) {
      ++agreement.placesAgreeing;
    }
  }
  return agreement;
}

bool imagesAgree(const ImageAgreement& agreement) {
  return 2 * agreement.placesAgreeing >= agreement.placesCompared;
}

}  // namespace kartilo::featmatch

#pragma once

#include <opencv2/features2d.hpp>

#include "featmatch/affine_simulation.h"

namespace kartilo::featmatch {

// Affine-invariant SIFT (Morel and Yu, SIAM J. Imaging Sciences 2009): the corrected SIFT of
// createTrueFrameSift run in simulated views of the image (see asiftViews and simulateView),
// its keypoints carried back into the image's true pixel frame. Views are worked on by
// OpenCV's threads, each view whole on one thread.
//
// Kept cheap enough for a 30-second wait, with the brute-force matchers too (their cost grows
// with the product of the two images' keypoint counts): tilted views keep only their strongest
// keypoints, as many as their size warrants up to a limit; large images are simulated from a shrunk
// copy, the untilted view (plain SIFT, whose positions are the most exact) always from the image
// itself; and a place that a less tilted view has already given with much the same descriptor is
// not given again, so the matchers do not pay for it and the ratio test does not see it as its own
// rival.
//
// Keypoints it reports:
//   pt        in the image's true pixel frame;
//   size      SIFT's size times the square root of the view's area scale, so a size in
//             image pixels;
//   angle     SIFT's angle turned back into the image, in degrees [0, 360);
//   response  SIFT's response in its view;
//   class_id  the index of the view (asiftViews order) the keypoint comes from.
// Descriptors are SIFT's, row r for keypoint r, in view order. Input must be 8-bit grey.
// Provided keypoints and masks are not supported.
class Asift : public cv::Feature2D {
 public:
  struct Params {
    int tiltCount = 5;                // tilts 1, sqrt(2), 2, 2 sqrt(2), 4
    double rotationStepDegrees = 72;  // rotation step at tilt t is this / t
    // A tilted view keeps its strongest keypoints, one per viewPixelsPerFeature pixels of the
    // view and at most featuresPerView. An oblique pair is matched through its most tilted
    // views, which are the smallest: a flat cap starves them on small photos, while a cap by
    // area keeps small photos cheap for the brute-force matchers.
    int featuresPerView = 600;
    double viewPixelsPerFeature = 128;
    // Tilted views of images larger than this are simulated from a copy shrunk to this size:
    // their keypoints serve the affine invariance, not the last tenth of a pixel.
    double simulationPixels = 0.5e6;
    // A tilted view's keypoint within mergeDistance (image pixels) of one kept from an earlier
    // view, whose descriptor lies within mergeDescriptorDistance of that one's, is the same
    // place seen alike and is dropped (SIFT's descriptors have length 512). Places that look
    // different from different views are kept: they are what lets a strongly tilted photo
    // match.
    double mergeDistance = 1.0;
    double mergeDescriptorDistance = 150;
  };

  explicit Asift(const Params& params);

  void detectAndCompute(cv::InputArray image, cv::InputArray mask,
                        std::vector<cv::KeyPoint>& keypoints, cv::OutputArray descriptors,
                        bool useProvidedKeypoints = false) override;
  int descriptorSize() const override { return 128; }
  int descriptorType() const override { return CV_32F; }
  int defaultNorm() const override { return cv::NORM_L2; }
  cv::String getDefaultName() const override { return "Kartilo.ASIFT"; }

  const Params& params() const { return params_; }

  // How many times sqrt(2) the view of a keypoint's class_id is tilted: 0 for the image itself.
  // Across the tilt its positions are that many times sqrt(2) less exact than the image's own.
  int tiltIndex(int viewIndex) const;

 private:
  Params params_;
  std::vector<AffineView> views_;
};

// SIFT's own parameters (those of the catalogue's SIFT entry) for every view.
cv::Ptr<Asift> createAsift(const Asift::Params& params = {});

}  // namespace kartilo::featmatch

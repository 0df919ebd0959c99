#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace kartilo::featmatch {

// One simulated camera direction: the image turned by `rotationDegrees` and then compressed
// `tilt` times along its x axis, as a camera with latitude arccos(1 / tilt) would see it.
struct AffineView {
  double tilt = 1;
  double rotationDegrees = 0;
};

// The views of Morel and Yu's ASIFT (SIAM J. Imaging Sciences 2009): tilts sqrt(2)^k for
// k = 0 .. tiltCount - 1 and, at tilt t > 1, rotations 0, b/t, 2b/t, ... below 180 degrees
// (b = rotationStepDegrees, 72 in the paper). Tilt 1 is the image itself, once. Views come in
// that order, tilt by tilt.
std::vector<AffineView> asiftViews(int tiltCount, double rotationStepDegrees = 72);

// A simulated view and the map that carries its pixel positions back onto the image's.
struct SimulatedView {
  cv::Mat image;            // 8-bit grey; black where no image pixel falls
  cv::Mat inside;           // 255 where a view pixel lies well inside the image; empty: all
  cv::Matx23d viewToImage;  // view position (x, y, 1) -> image position
};

// Simulates `view` of an 8-bit grey image: rotation about the image centre into a canvas that
// holds the whole turned image (bilinear), a Gaussian blur of 0.8 sqrt(t^2 - 1) along x against
// aliasing, then a compression of x by t (bilinear), all `zoom` times the image's size (zoom <=
// 1 shrinks the view with a matching blur). Every step keeps pixel centres at whole numbers
// (the true pixel frame), so `viewToImage` is exact to the resampling; tilt 1 at zoom 1 is the
// image itself. `inside` leaves out a band of two view pixels along the image's edge, where the
// black around it would make corners and edges of its own.
SimulatedView simulateView(const cv::Mat& image, const AffineView& view, double zoom = 1);

}  // namespace kartilo::featmatch

#include "featmatch/affine_simulation.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace kartilo::featmatch {
namespace {

// Morel and Yu's anti-aliasing constant: a Gaussian of 0.8 sqrt(f^2 - 1) before shrinking
// f times.
constexpr double kAntiAliasing = 0.8;

double antiAliasingSigma(double shrink) {
  return shrink > 1 ? kAntiAliasing * std::sqrt(shrink * shrink - 1) : 0;
}

int kernelSize(double sigma) {
  if (sigma <= 0) return 1;
  // What OpenCV chooses for 8-bit images: three sigmas each side.
  return std::max(3, cvRound(sigma * 6 + 1) | 1);
}

}  // namespace

std::vector<AffineView> asiftViews(int tiltCount, double rotationStepDegrees) {
  std::vector<AffineView> views = {{1, 0}};
  for (int k = 1; k < tiltCount; ++k) {
    const double tilt = std::pow(std::sqrt(2.0), k);
    const double step = rotationStepDegrees / tilt;
    for (double angle = 0; angle < 180 - 1e-9; angle += step) views.push_back({tilt, angle});
  }
  return views;
}

SimulatedView simulateView(const cv::Mat& image, const AffineView& view, double zoom) {
  CV_Assert(image.type() == CV_8UC1 && view.tilt >= 1 && zoom > 0 && zoom <= 1);
  if (view.tilt == 1 && view.rotationDegrees == 0 && zoom == 1) {
    return {image, cv::Mat(), cv::Matx23d(1, 0, 0, 0, 1, 0)};
  }

  // Turn about the image centre into a canvas whose centre is the turned image's; with pixel
  // centres at whole numbers a w-pixel-wide image has its centre at (w - 1) / 2.
  const double radians = view.rotationDegrees * CV_PI / 180;
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  const cv::Size canvas(
      std::max(1, int(std::ceil(image.cols * std::abs(c) + image.rows * std::abs(s) - 1e-6))),
      std::max(1, int(std::ceil(image.cols * std::abs(s) + image.rows * std::abs(c) - 1e-6))));
  const cv::Point2d centre((image.cols - 1) / 2.0, (image.rows - 1) / 2.0);
  const cv::Point2d canvasCentre((canvas.width - 1) / 2.0, (canvas.height - 1) / 2.0);
  const cv::Matx22d turn(c, -s, s, c);
  const cv::Vec2d shift =
      cv::Vec2d(canvasCentre.x, canvasCentre.y) - turn * cv::Vec2d(centre.x, centre.y);
  const cv::Matx23d imageToCanvas(turn(0, 0), turn(0, 1), shift[0], turn(1, 0), turn(1, 1),
                                  shift[1]);
  const auto turnOnto = [&](const cv::Mat& source) {
    if (view.rotationDegrees == 0) return source;
    cv::Mat target;
    cv::warpAffine(source, target, imageToCanvas, canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    return target;
  };
  const cv::Mat turned = turnOnto(image);

  const cv::Size viewSize(std::max(1, cvRound(canvas.width * zoom / view.tilt)),
                          std::max(1, cvRound(canvas.height * zoom)));
  // The scales cv::resize actually uses, so that the map back is exact for the rounded size.
  const double scaleX = double(canvas.width) / viewSize.width;
  const double scaleY = double(canvas.height) / viewSize.height;
  const double sigmaX = antiAliasingSigma(scaleX);
  const double sigmaY = antiAliasingSigma(scaleY);
  // A fresh matrix: `turned` may be the caller's image itself.
  cv::Mat smoothed;
  if (sigmaX <= 0 && sigmaY <= 0) {
    smoothed = turned;
  } else {
    cv::GaussianBlur(turned, smoothed, cv::Size(kernelSize(sigmaX), kernelSize(sigmaY)),
                     std::max(sigmaX, 1e-3), std::max(sigmaY, 1e-3), cv::BORDER_REFLECT_101);
  }
  // Bilinear resizing samples view pixel u at canvas position (u + 0.5) * scale - 0.5: centre
  // aligned, unlike nearest-neighbour shrinking, which shifts everything by up to half the
  // scale.
  const auto shrink = [&](const cv::Mat& source) {
    if (viewSize == canvas) return source;
    cv::Mat target;
    cv::resize(source, target, viewSize, 0, 0, cv::INTER_LINEAR);
    return target;
  };
  SimulatedView simulated;
  simulated.image = shrink(smoothed);
  // Pixels that interpolation mixed with the black surround are below 255.
  cv::Mat inside = shrink(turnOnto(cv::Mat(image.size(), CV_8UC1, cv::Scalar(255)))) == 255;
  cv::erode(inside, simulated.inside, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
            cv::Scalar(0));

  // View -> canvas: x = (u + 0.5) scaleX - 0.5; canvas -> image: the inverse turn.
  const cv::Matx22d back = turn.t();
  const cv::Matx22d unscale(scaleX, 0, 0, scaleY);
  const cv::Matx22d linear = back * unscale;
  const cv::Vec2d canvasOffset(0.5 * scaleX - 0.5 - shift[0], 0.5 * scaleY - 0.5 - shift[1]);
  const cv::Vec2d offset = back * canvasOffset;
  simulated.viewToImage =
      cv::Matx23d(linear(0, 0), linear(0, 1), offset[0], linear(1, 0), linear(1, 1), offset[1]);
  return simulated;
}

}  // namespace kartilo::featmatch

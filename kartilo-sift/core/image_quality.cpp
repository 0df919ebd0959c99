#include "kartilo-sift/core/image_quality.h"

#include "kartilo-sift/core/check_points.h"
#include "kartilo-sift/core/consistent_matches.h"

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <set>
#include <utility>

namespace kartilo::sift {
namespace {

// QTransform::map clips the projective divisor near zero; a residual must show such a point
// as far off, not pull it back.
QPointF project(const QTransform& h, QPointF p) {
  const double x = h.m11() * p.x() + h.m21() * p.y() + h.m31();
  const double y = h.m12() * p.x() + h.m22() * p.y() + h.m32();
  const double w = h.m13() * p.x() + h.m23() * p.y() + h.m33();
  if (w == 0.0) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    return {kInfinity, kInfinity};
  }
  return {x / w, y / w};
}

double rootMeanSquare(double sumOfSquares, int count) { return std::sqrt(sumOfSquares / count); }

double hullArea(const std::vector<cv::Point2f>& points) {
  if (points.size() < 3) return 0.0;
  std::vector<cv::Point2f> hull;
  cv::convexHull(points, hull);
  return cv::contourArea(hull);
}

}  // namespace

double polygonArea(const std::array<QPointF, 4>& corners) {
  double twice = 0.0;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const QPointF& p = corners[i];
    const QPointF& q = corners[(i + 1) % corners.size()];
    twice += p.x() * q.y() - q.x() * p.y();
  }
  return std::abs(twice) / 2.0;
}

ImageQuality imageQuality(const ImageControlPoints& image) {
  return imageQuality(image, [&image](const ControlPoint& point) {
    return project(image.photoToBase, point.photoPixel);
  });
}

ImageQuality imageQuality(const ImageControlPoints& image,
                          const std::function<QPointF(const ControlPoint&)>& placed) {
  ImageQuality quality;
  quality.goodMatches = int(image.points.size());
  quality.residuals.reserve(image.points.size());

  double pixelSquares = 0.0;
  double mapSquares = 0.0;
  std::set<std::pair<double, double>> inlierPositions;
  std::vector<cv::Point2f> inlierPhotoPixels;
  for (const ControlPoint& point : image.points) {
    ControlPointResidual residual;
    residual.offset = placed(point) - point.basePixel;
    residual.pixels = std::hypot(residual.offset.x(), residual.offset.y());
    if (image.baseWorld) {
      residual.mapUnits = std::hypot(residual.offset.x() * image.baseWorld->a,
                                     residual.offset.y() * image.baseWorld->e);
    }
    if (point.inlier) {
      ++quality.inliers;
      pixelSquares += residual.pixels * residual.pixels;
      if (residual.mapUnits) mapSquares += *residual.mapUnits * *residual.mapUnits;
      if (inlierPositions.emplace(point.photoPixel.x(), point.photoPixel.y()).second) {
        inlierPhotoPixels.emplace_back(float(point.photoPixel.x()), float(point.photoPixel.y()));
      }
    }
    quality.residuals.push_back(residual);
  }
  quality.distinctInliers = int(inlierPositions.size());

  if (quality.inliers > 0) {
    quality.rmsePixels = rootMeanSquare(pixelSquares, quality.inliers);
    if (image.baseWorld) quality.rmseMapUnits = rootMeanSquare(mapSquares, quality.inliers);
  }
  const double photoArea =
      double(image.workingCopySize.width()) * double(image.workingCopySize.height());
  if (photoArea > 0.0) quality.coverage = hullArea(inlierPhotoPixels) / photoArea;

  if (image.baseWorld) {
    std::array<QPointF, 4> footprint;
    for (std::size_t i = 0; i < footprint.size(); ++i) {
      footprint[i] = mapPosition(*image.baseWorld, image.corners[i]);
    }
    quality.footprint = footprint;
    quality.footprintArea = polygonArea(footprint);
  }
  const CheckPointFigures check = homographyCheckPoints(image);
  quality.checkRmsePixels = check.rmsePixels;
  quality.checkPoints = check.points;
  return quality;
}

bool groundNotFlat(const ImageQuality& quality) {
  return quality.model == QLatin1String("homography") && quality.planeMisfitPixels &&
         *quality.planeMisfitPixels > kFlatGroundTolerancePixels;
}

}  // namespace kartilo::sift

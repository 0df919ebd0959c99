#pragma once

#include <QPointF>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {

// How far one control point lies from where the homography puts it.
struct ControlPointResidual {
  // photoToBase(photoPixel) - basePixel, in base working-copy pixels.
  QPointF offset;
  double pixels = 0.0;  // the offset's length
  // The offset scaled by the world file's pixel width and height, then its length; none for a
  // base without world file.
  std::optional<double> mapUnits;
};

// The figures by which a user tells a good match from a bad one.
struct ImageQuality {
  // One per ImageControlPoints::points, in the same order.
  std::vector<ControlPointResidual> residuals;
  int goodMatches = 0;  // control points (the engine's good matches, duplicates once)
  int inliers = 0;
  // Inliers at different photo positions: matches of one photo position to several base
  // positions constrain the homography once. Four or fewer fit any homography exactly, so
  // their RMSE is zero and says nothing.
  int distinctInliers = 0;
  // Root mean square of the inliers' residuals; none without inliers (and in map units also
  // none without world file).
  std::optional<double> rmsePixels;
  std::optional<double> rmseMapUnits;
  // Area of the convex hull of the inliers' photo positions over the working copy's area,
  // 0 to 1: how much of the photo the fit is checked on.
  double coverage = 0.0;
  // The photo's corners (top-left, top-right, bottom-right, bottom-left) in map units, and the
  // area they enclose in square map units; none for a base without world file.
  std::optional<std::array<QPointF, 4>> footprint;
  std::optional<double> footprintArea;

  // What placed the photo: "homography" (one plane) or "camera" (a frame camera on a terrain
  // model). The counts, coverage and RMSE above are those of this model.
  QString model = QStringLiteral("homography");
  // The camera's reprojection RMS over its points, in base working-copy pixels; only for the
  // camera.
  std::optional<double> cameraRmsPixels;
  // How far the geometrically consistent matches lie from the best single homography through
  // them, in base working-copy pixels: large over relief, where no plane fits the ground.
  // None when too few matches were consistent to tell.
  std::optional<double> planeMisfitPixels;
  // How many matches the model-free check found consistent (ControlPoint::consistent).
  int consistentMatches = 0;
  // The RMSE of the held-out check points (heldOutCheckPoints) against the model fitted
  // without them, in base working-copy pixels; none when there were too few points to hold
  // any out.
  std::optional<double> checkRmsePixels;
  int checkPoints = 0;  // how many points checkRmsePixels is measured on
};

// Residuals, RMSE, coverage, footprint and check points of one matched image. Cheap: linear in
// the number of control points (the hull and the check points' fit in n log n). The plane
// misfit comes from the model-free check (matchConsistency), which the run makes.
ImageQuality imageQuality(const ImageControlPoints& image);
// The same under another model of the photo: `placed` gives where the model puts a point's
// photo position on the base working copy.
ImageQuality imageQuality(const ImageControlPoints& image,
                          const std::function<QPointF(const ControlPoint&)>& placed);

// A photo placed by one homography on ground that is not flat: its plane misfit exceeds
// kFlatGroundTolerancePixels. The photo matched, but it is off wherever the ground rises or
// falls; a camera on a terrain model would place it right.
bool groundNotFlat(const ImageQuality& quality);

// The enclosed area of a simple polygon (shoelace formula), never negative.
double polygonArea(const std::array<QPointF, 4>& corners);

}  // namespace kartilo::sift

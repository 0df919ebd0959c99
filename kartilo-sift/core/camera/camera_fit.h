#pragma once

#include <QPointF>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "kartilo-sift/core/camera/frame_camera.h"

namespace kartilo::sift {

// One match as the camera sees it: where it shows in the photo as stored, and the ground point
// (map position and terrain height).
struct CameraObservation {
  QPointF photoPixel;
  GroundPoint ground{};
};

struct CameraFitOptions {
  QSize photoSize;
  // The focal length in photo pixels from the photo's EXIF block; none: found from the matches.
  std::optional<double> exifFocal;
  // A match further than this from the camera's projection is not the camera's (photo pixels).
  double inlierPixels = 3.0;
  // The terrain's height under a map position, to refuse a camera below the ground.
  std::function<std::optional<double>(double x, double y)> terrainHeight;
};

// A camera, or why none was accepted.
struct CameraFit {
  std::optional<FrameCamera> camera;
  QString refusal;            // empty when a camera was found
  std::vector<bool> inliers;  // one per observation
  CameraFigures figures;
};

// Fits a pinhole camera (position, attitude, focal length, one radial term; principal point at
// the photo's centre) to the observations: a pose by RANSAC (OpenCV's solvePnPRansac, SQPNP on
// the inliers) at the EXIF focal length or at the best of a range of focal lengths, then a
// least-squares refinement of all by OpenCV's calibrateCamera, in a frame centred on the points
// for conditioning. A fit is refused, with its reason, for too few points or inliers, a focal
// length the points cannot tell (points nearly on a plane and no EXIF value to hold it at), an
// implausible focal length or a camera below the terrain: a wrong camera would place the photo
// worse than a homography.
CameraFit fitFrameCamera(const std::vector<CameraObservation>& observations,
                         const CameraFitOptions& options);

}  // namespace kartilo::sift

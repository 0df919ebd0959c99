#pragma once

#include <QString>
#include <optional>

#include "common/terrain_model.h"
#include "kartilo-sift/core/camera/camera_placement.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/image_quality.h"

namespace kartilo::sift {

// A match further than this from the camera's projection, in working-copy pixels, is not the
// camera's: the engine's matches are measured on the working copy.
inline constexpr double kCameraInlierWorkingPixels = 3.0;
// A point measured at full size further than this from the camera, in photo pixels, is not the
// camera's: those measures are good to about a pixel.
inline constexpr double kMeasuredCameraInlierPixels = 2.0;

// What fitting a camera to one matched photo came to.
struct CameraStep {
  std::optional<CameraPlacement> placement;  // the accepted camera over the terrain
  QString refusal;  // why the photo keeps its homography; empty with a camera
  CameraFigures figures;
  int withoutHeight = 0;  // matches whose map position has no height in the terrain model
  // Heights of the matches in the set's order; none where the terrain has none.
  std::vector<std::optional<double>> heights;
  // The held-out matches the camera explains, measured against the camera fitted without them:
  // their RMSE in base working-copy pixels (none without such points) and their number.
  std::optional<double> checkRmsePixels;
  int checkPoints = 0;
};

// The camera of one matched photo: each match with a map position becomes a ground point at
// the terrain's height there, and a camera is fitted to them (from the photo's EXIF focal
// length when it has one). With a camera, `points` become the camera's: every match it explains
// is an inlier, whatever the homography said, and the corners are where the rays of the
// photo's corners meet the terrain. A refused fit leaves `points` as they were. A map system
// that is not projected refuses the camera (its units are not the heights' metres). Matches
// flagged in `heldOut` (one per match, or empty for none) are left out of the fit and measured
// against it as check points; those the camera explains are inliers too.
// `inlierPhotoPixels` replaces the tolerance of kCameraInlierWorkingPixels working-copy pixels,
// for points measured at full size.
CameraStep fitPhotoCamera(ImageControlPoints& points, const common::TerrainModel& terrain,
                          const std::vector<bool>& heldOut = {},
                          std::optional<double> inlierPhotoPixels = std::nullopt);

// Flags as inliers the matches a camera found elsewhere explains, within
// kCameraInlierWorkingPixels working-copy pixels: the working copy's matches of a photo whose
// camera was fitted to its points measured at full size.
void flagCameraInliers(ImageControlPoints& points, const CameraPlacement& placement);

// The figures through the camera: each match's residual is where the camera puts its photo
// pixel on the terrain, in base working-copy pixels, against the match's base position.
ImageQuality cameraImageQuality(const ImageControlPoints& points, const CameraPlacement& placement);

// "<stem>_camera.json" (cameraJson); throws RunFileError when it cannot be written.
void writeCameraFile(const QString& path, const CameraStep& step,
                     const common::ReferenceSystem& mapSystem);

// A log line: the camera's figures, or why the photo keeps its homography.
QString cameraLogLine(const CameraStep& step);

}  // namespace kartilo::sift

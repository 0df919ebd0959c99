#pragma once

#include <QJsonObject>
#include <QPointF>
#include <QSize>
#include <array>
#include <optional>

namespace kartilo::sift {

// A ground position: map x and y in the map system (easting first), and the height in metres.
using GroundPoint = std::array<double, 3>;

// A pinhole frame camera of the user's photo as stored on disk. Pixel positions count from the
// photo's top-left corner (the first pixel's centre at 0.5, 0.5), as everywhere in the run.
struct FrameCamera {
  QSize photoSize;
  GroundPoint centre{};  // the projection centre, in the map system and metres up
  // Map axes (east, north, up) -> camera axes (x right, y down the photo, z forward along the
  // view), by rows: a ground point P is at rotation * (P - centre) in camera axes.
  std::array<double, 9> rotation{1, 0, 0, 0, -1, 0, 0, 0, -1};
  double focal = 0.0;  // photo pixels
  QPointF principal;   // photo pixels; the photo's centre
  // One radial term on the normalised position (x / z, y / z): it is scaled by 1 + k1 r^2.
  double k1 = 0.0;

  // Where a ground point shows in the photo; none behind the camera.
  std::optional<QPointF> project(const GroundPoint& ground) const;
  // The depth of a ground point along the view (its z in camera axes).
  double depth(const GroundPoint& ground) const;
  // The direction, in map axes, of the ray through a photo pixel (distortion taken out), with
  // z = 1 in camera axes: centre + t * ray(pixel) shows at `pixel` at depth t.
  std::array<double, 3> ray(QPointF pixel) const;
  // Omega, phi, kappa in degrees: see cameraJson for the convention.
  std::array<double, 3> omegaPhiKappaDegrees() const;
};

// Figures of a camera fitted to a photo's matches, for its file.
struct CameraFigures {
  int points = 0;        // 3-D points the fit was given
  int inliers = 0;       // within the fit's tolerance
  double rmsPixels = 0;  // over the inliers, photo pixels
  double rmsMetres = 0;  // the same on the ground, each residual at its point's depth
  bool focalFromExif = false;
  bool focalFitted = false;  // false: held at the EXIF focal length
  // One standard deviation of the position (map x, y and height, metres) and of the focal
  // length (pixels) from the fit's covariance over its inliers, and how closely the focal length
  // and the height go together (-1 to 1); none where the fit could not tell.
  std::optional<std::array<double, 3>> positionStdMetres;
  std::optional<double> focalStdPixels;
  std::optional<double> focalHeightCorrelation;
};

// The camera as "<stem>_camera.json" holds it: position in the map system (EPSG code and name),
// omega/phi/kappa in degrees with their convention, focal length in pixels, principal point,
// distortion, RMS in pixels and metres, point counts; also the rotation matrix itself.
QJsonObject cameraJson(const FrameCamera& camera, const CameraFigures& figures, int mapEpsg,
                       const QString& mapSystemName);

}  // namespace kartilo::sift

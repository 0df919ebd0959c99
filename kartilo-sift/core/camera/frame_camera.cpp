/*
 * Converts between ground positions and photo pixels for a pinhole camera with one radial
 * distortion term, and writes the camera out as JSON. Projection moves a ground point into camera
 * axes, divides by depth, distorts and scales to pixels; the ray goes the opposite way, but has to
 * undo the distortion by iteration. The angles are derived from the same rotation matrix, so the
 * JSON's two forms of the orientation describe one camera.
 */
#include "kartilo-sift/core/camera/frame_camera.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace kartilo::sift {
namespace {

constexpr double kDegrees = 180.0 / M_PI;

// Subtracts the centre before rotating, so that large map coordinates cancel first and the
// products are taken on small offsets. With the default rotation and a camera 100 m up, a point on
// the ground 10 m east and 20 m north has the offset (10, 20, -100) and comes out as (10, -20,
// 100): right, up the photo, 100 m deep.
std::array<double, 3> toCamera(const FrameCamera& camera, const GroundPoint& ground) {
  const double d[3] = {ground[0] - camera.centre[0], ground[1] - camera.centre[1],
                       ground[2] - camera.centre[2]};
  const auto& r = camera.rotation;
  return {r[0] * d[0] + r[1] * d[1] + r[2] * d[2], r[3] * d[0] + r[4] * d[1] + r[5] * d[2],
          r[6] * d[0] + r[7] * d[1] + r[8] * d[2]};
}

QJsonArray numbers(std::initializer_list<double> values) {
  QJsonArray array;
  for (const double value : values) array.append(value);
  return array;
}

}  // namespace

std::optional<QPointF> FrameCamera::project(const GroundPoint& ground) const {
  const std::array<double, 3> c = toCamera(*this, ground);
  // Written as a negated test so that a depth that is not a number is turned away along with zero
  // and negative ones; the divisions below need a positive depth.
  if (!(c[2] > 0)) return std::nullopt;
  const double x = c[0] / c[2];
  const double y = c[1] / c[2];
  // The factor uses the undistorted position. With k1 = -0.1 and x = 0.5, y = 0 it is 1 - 0.1 *
  // 0.25 = 0.975, so the point shows at 0.4875 focal lengths from the principal point instead of
  // 0.5.
  const double radial = 1 + k1 * (x * x + y * y);
  return QPointF(principal.x() + focal * x * radial, principal.y() + focal * y * radial);
}

double FrameCamera::depth(const GroundPoint& ground) const { return toCamera(*this, ground)[2]; }

std::array<double, 3> FrameCamera::ray(QPointF pixel) const {
  const double xd = (pixel.x() - principal.x()) / focal;
  const double yd = (pixel.y() - principal.y()) / focal;
  // The distorted radius back to the undistorted one; a few steps settle for any plausible k1.
  double x = xd;
  double y = yd;
  // The factor depends on the undistorted position being sought, so each step computes it from the
  // last estimate and divides the distorted position by it, not the estimate. For xd = 0.4875, yd
  // = 0 and k1 = -0.1, x goes 0.4875, 0.49937, 0.49997 towards 0.5. With k1 = 0 the factor is 1
  // and nothing moves.
  for (int i = 0; i < 20; ++i) {
    const double radial = 1 + k1 * (x * x + y * y);
    x = xd / radial;
    y = yd / radial;
  }
  const auto& r = rotation;  // its transpose takes camera axes to map axes
  // The last term of each sum has no factor because z is 1 in camera axes. The result is not of
  // unit length, and scaling it to that would turn the caller's t from a depth into a distance.
  // With the default rotation the principal point gives (0, 0, -1), straight down.
  return {r[0] * x + r[3] * y + r[6], r[1] * x + r[4] * y + r[7], r[2] * x + r[5] * y + r[8]};
}

std::array<double, 3> FrameCamera::omegaPhiKappaDegrees() const {
  // The photogrammetric image axes (y up the photo, z towards the viewer) are the camera axes
  // with y and z turned round: M = diag(1, -1, -1) * rotation.
  const auto& r = rotation;
  // The elements from the second and third rows change sign and the first row's does not. The
  // default rotation gives m11 = m33 = 1 and zeros elsewhere, hence three zero angles.
  const double m11 = r[0], m21 = -r[3], m31 = -r[6], m32 = -r[7], m33 = -r[8];
  // Rounding can leave m31 a hair outside -1 to 1, where asin would give no number.
  const double phi = std::asin(std::clamp(m31, -1.0, 1.0));
  // Both arguments carry the factor cos(phi), which is not negative for a phi from asin, so it
  // cancels and the signs still pick the right quadrant over the full circle. Kappa below works
  // the same way.
  const double omega = std::atan2(-m32, m33);
  const double kappa = std::atan2(-m21, m11);
  return {omega * kDegrees, phi * kDegrees, kappa * kDegrees};
}

QJsonObject cameraJson(const FrameCamera& camera, const CameraFigures& figures, int mapEpsg,
                       const QString& mapSystemName) {
  const auto [omega, phi, kappa] = camera.omegaPhiKappaDegrees();
  const auto& r = camera.rotation;
  QJsonObject system{{"name", mapSystemName}};
  // A code of zero or less counts as no EPSG code: the key is left out and the name alone
  // identifies the system.
  if (mapEpsg > 0) system.insert("epsg", mapEpsg);
  // For focal_source, focalFitted is looked at first: a focal length that was not fitted is
  // reported as "EXIF" whatever focalFromExif says.
  QJsonObject json{
      {"model", "pinhole frame camera"},
      {"map_system", system},
      {"position", numbers({camera.centre[0], camera.centre[1], camera.centre[2]})},
      {"position_note",
       "x and y in the map system (easting first), z in metres as the terrain "
       "model's heights"},
      {"omega_phi_kappa_degrees", numbers({omega, phi, kappa})},
      {"rotation_convention",
       "M = R3(kappa) R2(phi) R1(omega), rotations of the axes (passive), takes a ground vector "
       "(east, north, up) minus the position to image axes (x right, y up the photo, z towards "
       "the viewer); m31 = sin(phi), m32 = -sin(omega) cos(phi), m33 = cos(omega) cos(phi), "
       "m21 = -cos(phi) sin(kappa), m11 = cos(phi) cos(kappa). A camera looking straight down "
       "with north up the photo has 0, 0, 0."},
      {"rotation_map_to_camera", numbers({r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]})},
      {"rotation_map_to_camera_note",
       "rows; camera axes x right, y down the photo, z forward (OpenCV's): pixel = principal + "
       "focal * (x / z, y / z) * (1 + k1 * r^2), r^2 = (x / z)^2 + (y / z)^2"},
      {"focal_px", camera.focal},
      {"focal_source", figures.focalFitted
                           ? (figures.focalFromExif ? "fitted from the EXIF value" : "fitted")
                           : "EXIF"},
      {"principal_point_px", numbers({camera.principal.x(), camera.principal.y()})},
      {"pixel_convention",
       "from the photo's top-left corner; the first pixel's centre is at "
       "0.5, 0.5"},
      {"photo_size_px",
       numbers({double(camera.photoSize.width()), double(camera.photoSize.height())})},
      {"distortion", QJsonObject{{"k1", camera.k1}}},
      {"rms_px", figures.rmsPixels},
      {"rms_m", figures.rmsMetres},
      {"points", figures.points},
      {"inliers", figures.inliers},
  };
  // A figure the fit could not give leaves its key out, so a reader of the file can tell unknown
  // from zero. The same goes for the two figures below.
  if (figures.positionStdMetres) {
    const auto& spread = *figures.positionStdMetres;
    json.insert("position_std_m", numbers({spread[0], spread[1], spread[2]}));
    json.insert("position_std_note",
                "one standard deviation of x, y and z from the least-squares fit's covariance "
                "over its inliers (the reprojection residuals taken as the matches' noise); a "
                "narrow view ties the height to the focal length, so a fitted focal length "
                "leaves the height the least certain");
  }
  if (figures.focalStdPixels) json.insert("focal_std_px", *figures.focalStdPixels);
  if (figures.focalHeightCorrelation) {
    json.insert("focal_height_correlation", *figures.focalHeightCorrelation);
  }
  return json;
}

}  // namespace kartilo::sift

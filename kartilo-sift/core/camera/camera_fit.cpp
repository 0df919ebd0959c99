#include "kartilo-sift/core/camera/camera_fit.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace kartilo::sift {
namespace {

constexpr int kMinimumPoints = 12;
// Focal lengths tried without an EXIF value, as multiples of the photo's longer side: from a
// fish-eye-like 0.3 to a long lens of 10, by steps of about 16 %.
constexpr double kShortestFocal = 0.3;
constexpr double kLongestFocal = 10.0;
constexpr int kFocalSteps = 24;
// The focal lengths are ranked on this many points, by this many RANSAC draws each; the pose
// at the best is found on all points.
constexpr std::size_t kSearchPoints = 150;
constexpr int kSearchIterations = 100;
constexpr int kPoseIterations = 500;
// A focal length the fit may give at all, as multiples of the longer side.
constexpr double kPlausibleShortest = 0.2;
constexpr double kPlausibleLongest = 20.0;
// How much a 15 % change of the focal length must worsen the fit (in chi-square over the
// inliers) for the points to tell the focal length: 25 is 5 standard deviations, a focal
// length known to about 3 %.
constexpr double kFocalStep = 1.15;
constexpr double kFocalEvidence = 25.0;
// The residuals' spread is not taken below this (photo pixels), so that exact synthetic points
// do not make any change look significant.
constexpr double kLeastNoise = 0.3;

// The fit in the points' own frame: ground positions minus their mean.
struct LocalProblem {
  cv::Vec3d origin;
  std::vector<cv::Point3d> ground;
  std::vector<cv::Point2d> pixels;
  cv::Size photo;
};

struct Intrinsics {
  double focal = 0;
  double k1 = 0;
};

struct Pose {
  cv::Vec3d rvec;
  cv::Vec3d tvec;
};

cv::Matx33d cameraMatrix(double focal, cv::Size photo) {
  return {focal, 0, photo.width / 2.0, 0, focal, photo.height / 2.0, 0, 0, 1};
}

// Reprojection error of every point, infinite behind the camera.
std::vector<double> errors(const LocalProblem& p, const Intrinsics& in, const Pose& pose) {
  std::vector<cv::Point2d> projected;
  const cv::Vec<double, 5> distortion(in.k1, 0, 0, 0, 0);
  cv::projectPoints(p.ground, pose.rvec, pose.tvec, cameraMatrix(in.focal, p.photo), distortion,
                    projected);
  cv::Matx33d r;
  cv::Rodrigues(pose.rvec, r);
  std::vector<double> result(p.ground.size());
  for (std::size_t i = 0; i < p.ground.size(); ++i) {
    const cv::Vec3d c = r * cv::Vec3d(p.ground[i]) + pose.tvec;
    result[i] =
        c[2] > 0 ? cv::norm(projected[i] - p.pixels[i]) : std::numeric_limits<double>::infinity();
  }
  return result;
}

std::vector<int> within(const std::vector<double>& errors, double tolerance) {
  std::vector<int> inside;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (errors[i] <= tolerance) inside.push_back(int(i));
  }
  return inside;
}

double rms(const std::vector<double>& errors, const std::vector<int>& which) {
  double sum = 0;
  for (const int i : which) sum += errors[i] * errors[i];
  return which.empty() ? 0.0 : std::sqrt(sum / which.size());
}

struct Candidate {
  Intrinsics intrinsics;
  Pose pose;
  std::vector<int> inliers;
  double rms = std::numeric_limits<double>::infinity();
};

// RANSAC of the pose at one focal length: minimal sets by EPnP, the consensus by SQPNP.
std::optional<Candidate> poseAt(const LocalProblem& p, double focal, double tolerance,
                                int iterations) {
  Candidate candidate;
  candidate.intrinsics.focal = focal;
  std::vector<int> inliers;
  cv::Mat rvec;
  cv::Mat tvec;
  cv::setRNGSeed(20261218);
  try {
    if (!cv::solvePnPRansac(p.ground, p.pixels, cameraMatrix(focal, p.photo), cv::noArray(), rvec,
                            tvec, false, iterations, float(tolerance), 0.999, inliers,
                            cv::SOLVEPNP_SQPNP)) {
      return std::nullopt;
    }
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  candidate.pose = {cv::Vec3d(rvec), cv::Vec3d(tvec)};
  const std::vector<double> e = errors(p, candidate.intrinsics, candidate.pose);
  candidate.inliers = within(e, tolerance);
  candidate.rms = rms(e, candidate.inliers);
  return candidate;
}

// Least squares over the given points by OpenCV's calibration of one view: the focal length
// (unless held), k1 (when asked), the pose; principal point at the centre, no other terms.
std::optional<Candidate> refine(const LocalProblem& p, const Candidate& start,
                                const std::vector<int>& points, bool holdFocal, bool radial,
                                double tolerance) {
  std::vector<std::vector<cv::Point3f>> objects(1);
  std::vector<std::vector<cv::Point2f>> pixels(1);
  for (const int i : points) {
    objects[0].emplace_back(p.ground[i]);
    pixels[0].emplace_back(p.pixels[i]);
  }
  cv::Mat k(cameraMatrix(start.intrinsics.focal, p.photo));
  cv::Mat distortion = (cv::Mat_<double>(1, 5) << start.intrinsics.k1, 0, 0, 0, 0);
  std::vector<cv::Mat> rvecs;
  std::vector<cv::Mat> tvecs;
  int flags = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_PRINCIPAL_POINT |
              cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K2 |
              cv::CALIB_FIX_K3;
  if (!radial) flags |= cv::CALIB_FIX_K1;
  if (holdFocal) flags |= cv::CALIB_FIX_FOCAL_LENGTH;
  try {
    cv::calibrateCamera(
        objects, pixels, p.photo, k, distortion, rvecs, tvecs, flags,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200, 1e-12));
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  Candidate refined;
  refined.intrinsics = {k.at<double>(0, 0), distortion.at<double>(0, 0)};
  refined.pose = {cv::Vec3d(rvecs[0]), cv::Vec3d(tvecs[0])};
  if (!(refined.intrinsics.focal > 0) || !std::isfinite(refined.intrinsics.focal)) {
    return std::nullopt;
  }
  const std::vector<double> e = errors(p, refined.intrinsics, refined.pose);
  refined.inliers = within(e, tolerance);
  refined.rms = rms(e, points);
  return refined;
}

// The fit's uncertainty: the covariance of the parameters (rotation, centre, and the focal
// length and k1 where they were fitted) as sigma^2 (J^T J)^-1, J the residuals' derivatives by
// central differences at the solution, sigma^2 the residuals' variance. Only the centre's and the
// focal length's part is kept.
struct Uncertainty {
  std::array<double, 3> centreStd{};
  std::optional<double> focalStd;
  std::optional<double> focalHeightCorrelation;
};

std::optional<Uncertainty> uncertainty(const LocalProblem& p, const Candidate& c, bool focalFitted,
                                       bool radial) {
  const std::vector<int>& used = c.inliers;
  cv::Matx33d r;
  cv::Rodrigues(c.pose.rvec, r);
  const cv::Vec3d centre = -(r.t() * c.pose.tvec);
  // rvec (3), centre (3), then the focal length and k1 when free.
  std::vector<double> start{c.pose.rvec[0], c.pose.rvec[1], c.pose.rvec[2],
                            centre[0],      centre[1],      centre[2]};
  const int focalIndex = focalFitted ? int(start.size()) : -1;
  if (focalFitted) start.push_back(c.intrinsics.focal);
  const int radialIndex = radial ? int(start.size()) : -1;
  if (radial) start.push_back(c.intrinsics.k1);
  const int n = int(start.size());
  const int m = 2 * int(used.size());
  if (m <= n) return std::nullopt;

  std::vector<cv::Point3d> ground;
  for (const int i : used) ground.push_back(p.ground[i]);
  const auto residuals = [&](const std::vector<double>& q) {
    const cv::Vec3d rvec(q[0], q[1], q[2]);
    cv::Matx33d rq;
    cv::Rodrigues(rvec, rq);
    const cv::Vec3d tvec = -(rq * cv::Vec3d(q[3], q[4], q[5]));
    const double focal = focalIndex >= 0 ? q[focalIndex] : c.intrinsics.focal;
    const double k1 = radialIndex >= 0 ? q[radialIndex] : c.intrinsics.k1;
    std::vector<cv::Point2d> projected;
    cv::projectPoints(ground, rvec, tvec, cameraMatrix(focal, p.photo),
                      cv::Vec<double, 5>(k1, 0, 0, 0, 0), projected);
    cv::Mat out(m, 1, CV_64F);
    for (std::size_t k = 0; k < used.size(); ++k) {
      out.at<double>(int(2 * k)) = projected[k].x - p.pixels[used[k]].x;
      out.at<double>(int(2 * k + 1)) = projected[k].y - p.pixels[used[k]].y;
    }
    return out;
  };
  const cv::Mat at = residuals(start);
  cv::Mat jacobian(m, n, CV_64F);
  for (int j = 0; j < n; ++j) {
    // Steps of about a millionth of each parameter's scale: radians, metres, pixels, k1.
    const double step = j < 3 ? 1e-7 : j < 6 ? 1e-3 : j == focalIndex ? 1e-3 : 1e-7;
    std::vector<double> up = start, down = start;
    up[j] += step;
    down[j] -= step;
    const cv::Mat column = (residuals(up) - residuals(down)) / (2 * step);
    column.copyTo(jacobian.col(j));
  }
  const double variance = at.dot(at) / double(m - n);
  cv::Mat covariance;
  if (cv::invert(jacobian.t() * jacobian, covariance, cv::DECOMP_SVD) == 0) return std::nullopt;
  covariance *= variance;
  Uncertainty result;
  for (int k = 0; k < 3; ++k) {
    const double v = covariance.at<double>(3 + k, 3 + k);
    if (!(v >= 0) || !std::isfinite(v)) return std::nullopt;
    result.centreStd[k] = std::sqrt(v);
  }
  if (focalIndex >= 0) {
    const double v = covariance.at<double>(focalIndex, focalIndex);
    if (v >= 0 && std::isfinite(v)) {
      result.focalStd = std::sqrt(v);
      const double denominator = std::sqrt(v * covariance.at<double>(5, 5));
      if (denominator > 0) {
        result.focalHeightCorrelation = covariance.at<double>(focalIndex, 5) / denominator;
      }
    }
  }
  return result;
}

FrameCamera toMap(const LocalProblem& p, const Candidate& c, QSize photo) {
  cv::Matx33d r;
  cv::Rodrigues(c.pose.rvec, r);
  const cv::Vec3d centre = -(r.t() * c.pose.tvec) + p.origin;
  FrameCamera camera;
  camera.photoSize = photo;
  camera.centre = {centre[0], centre[1], centre[2]};
  for (int i = 0; i < 9; ++i) camera.rotation[i] = r.val[i];
  camera.focal = c.intrinsics.focal;
  camera.principal = QPointF(photo.width() / 2.0, photo.height() / 2.0);
  camera.k1 = c.intrinsics.k1;
  return camera;
}

// At most `count` of the points, spread evenly through them: enough to rank focal lengths.
LocalProblem spreadSubset(const LocalProblem& p, std::size_t count) {
  if (p.ground.size() <= count) return p;
  LocalProblem subset;
  subset.origin = p.origin;
  subset.photo = p.photo;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = k * p.ground.size() / count;
    subset.ground.push_back(p.ground[i]);
    subset.pixels.push_back(p.pixels[i]);
  }
  return subset;
}

CameraFit refused(const QString& reason, std::size_t count) {
  CameraFit fit;
  fit.refusal = reason;
  fit.inliers.assign(count, false);
  fit.figures.points = int(count);
  return fit;
}

}  // namespace

CameraFit fitFrameCamera(const std::vector<CameraObservation>& observations,
                         const CameraFitOptions& options) {
  const std::size_t n = observations.size();
  if (n < kMinimumPoints) {
    return refused(QStringLiteral("too few points with a height (%1; a camera needs at least %2)")
                       .arg(n)
                       .arg(kMinimumPoints),
                   n);
  }
  LocalProblem p;
  p.photo = cv::Size(options.photoSize.width(), options.photoSize.height());
  for (const CameraObservation& o : observations) {
    p.origin += cv::Vec3d(o.ground[0], o.ground[1], o.ground[2]) / double(n);
  }
  for (const CameraObservation& o : observations) {
    p.ground.emplace_back(o.ground[0] - p.origin[0], o.ground[1] - p.origin[1],
                          o.ground[2] - p.origin[2]);
    p.pixels.emplace_back(o.photoPixel.x(), o.photoPixel.y());
  }
  const double side = std::max(p.photo.width, p.photo.height);
  const double tolerance = options.inlierPixels;

  // The pose by RANSAC, at the EXIF focal length or at the focal length that explains most.
  std::vector<double> focals;
  if (options.exifFocal) {
    focals.push_back(*options.exifFocal);
  } else {
    for (int i = 0; i < kFocalSteps; ++i) {
      focals.push_back(side * kShortestFocal *
                       std::pow(kLongestFocal / kShortestFocal, double(i) / (kFocalSteps - 1)));
    }
  }
  // Focal lengths are ranked on a share of the points with a short RANSAC (a wrong one finds
  // no consensus however long it looks); the best gets the whole set.
  const LocalProblem search = spreadSubset(p, kSearchPoints);
  std::optional<Candidate> ranked;
  for (const double focal : focals) {
    std::optional<Candidate> c = poseAt(search, focal, tolerance, kSearchIterations);
    if (c && (!ranked || c->inliers.size() > ranked->inliers.size() ||
              (c->inliers.size() == ranked->inliers.size() && c->rms < ranked->rms))) {
      ranked = std::move(c);
    }
  }
  std::optional<Candidate> best;
  if (ranked) best = poseAt(p, ranked->intrinsics.focal, tolerance, kPoseIterations);
  if (!best || int(best->inliers.size()) < kMinimumPoints) {
    return refused(
        QStringLiteral("no camera explains %1 or more of the %2 points").arg(kMinimumPoints).arg(n),
        n);
  }

  // Least squares over the consensus, which grows or shrinks with the better camera, twice.
  const auto radialFor = [](const std::vector<int>& points) { return points.size() >= 30; };
  bool holdFocal = false;
  Candidate fitted = *best;
  for (int round = 0; round < 3; ++round) {
    const std::optional<Candidate> r =
        refine(p, fitted, fitted.inliers, holdFocal, radialFor(fitted.inliers), tolerance);
    if (!r || int(r->inliers.size()) < kMinimumPoints) break;
    fitted = *r;
  }

  // Points nearly on one plane cannot tell the focal length from the camera's distance: a
  // longer lens further away fits as well. The fit is asked again with the focal length held
  // a step either side; if neither is clearly worse, the focal length is not known.
  const std::vector<int> used = fitted.inliers;
  std::optional<Candidate> final = refine(p, fitted, used, false, radialFor(used), tolerance);
  if (!final) return refused(QStringLiteral("the least-squares fit did not converge"), n);
  double worse = std::numeric_limits<double>::infinity();
  for (const double factor : {kFocalStep, 1 / kFocalStep}) {
    Candidate shifted = *final;
    shifted.intrinsics.focal *= factor;
    const std::optional<Candidate> held =
        refine(p, shifted, used, true, radialFor(used), tolerance);
    if (held) worse = std::min(worse, held->rms);
  }
  const double noise = std::max(final->rms, kLeastNoise);
  const double evidence = used.size() * (worse * worse - final->rms * final->rms) / (noise * noise);
  bool focalFitted = true;
  if (!(evidence >= kFocalEvidence)) {
    if (!options.exifFocal) {
      return refused(QStringLiteral("the points lie too nearly on one plane to tell the focal "
                                    "length (a photo with its focal length in EXIF can be "
                                    "placed)"),
                     n);
    }
    Candidate atExif = *final;
    atExif.intrinsics.focal = *options.exifFocal;
    final = refine(p, atExif, used, true, radialFor(used), tolerance);
    if (!final) return refused(QStringLiteral("the least-squares fit did not converge"), n);
    focalFitted = false;
  }

  if (int(final->inliers.size()) < kMinimumPoints) {
    return refused(
        QStringLiteral("only %1 of the %2 points fit the camera").arg(final->inliers.size()).arg(n),
        n);
  }
  const double focal = final->intrinsics.focal;
  if (!(focal >= kPlausibleShortest * side && focal <= kPlausibleLongest * side)) {
    return refused(QStringLiteral("an implausible focal length (%1 pixels for a photo of %2 "
                                  "pixels)")
                       .arg(focal, 0, 'f', 0)
                       .arg(side, 0, 'f', 0),
                   n);
  }
  CameraFit fit;
  fit.camera = toMap(p, *final, options.photoSize);
  const FrameCamera& camera = *fit.camera;
  if (options.terrainHeight) {
    const std::optional<double> ground = options.terrainHeight(camera.centre[0], camera.centre[1]);
    if (ground && camera.centre[2] <= *ground) {
      return refused(QStringLiteral("the camera would stand below the terrain (%1 m, the ground "
                                    "%2 m)")
                         .arg(camera.centre[2], 0, 'f', 1)
                         .arg(*ground, 0, 'f', 1),
                     n);
    }
  }

  const std::vector<double> e = errors(p, final->intrinsics, final->pose);
  fit.inliers.assign(n, false);
  double metreSquares = 0;
  for (const int i : final->inliers) {
    fit.inliers[i] = true;
    const double metres = e[i] * camera.depth(observations[i].ground) / focal;
    metreSquares += metres * metres;
  }
  fit.figures.points = int(n);
  fit.figures.inliers = int(final->inliers.size());
  fit.figures.rmsPixels = rms(e, final->inliers);
  fit.figures.rmsMetres = std::sqrt(metreSquares / final->inliers.size());
  fit.figures.focalFromExif = options.exifFocal.has_value();
  fit.figures.focalFitted = focalFitted;
  if (const std::optional<Uncertainty> u = uncertainty(p, *final, focalFitted, radialFor(used))) {
    fit.figures.positionStdMetres = u->centreStd;
    fit.figures.focalStdPixels = u->focalStd;
    fit.figures.focalHeightCorrelation = u->focalHeightCorrelation;
  }
  return fit;
}

}  // namespace kartilo::sift

/*
 * Checks the camera fit against a camera that is known exactly. A synthetic scene draws ground
 * points, projects them through that camera, adds noise and replaces a share of the pixels by
 * random ones; the fit sees only these matches and must return the camera or a refusal with the
 * expected words. The projection, its inverse and the angles are tested on their own first,
 * because the scene and the checks of the fit are built on them.
 */
#include "kartilo-sift/core/camera/camera_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

namespace kartilo::sift {
namespace {

constexpr double kDegrees = M_PI / 180.0;
const QSize kPhoto(1500, 1000);

// The photogrammetric M = R3(kappa) R2(phi) R1(omega) of the camera file's convention, turned
// into the camera's rotation (y down the photo, z forward).
std::array<double, 9> rotationFrom(double omega, double phi, double kappa) {
  const double so = std::sin(omega * kDegrees), co = std::cos(omega * kDegrees);
  const double sp = std::sin(phi * kDegrees), cp = std::cos(phi * kDegrees);
  const double sk = std::sin(kappa * kDegrees), ck = std::cos(kappa * kDegrees);
  const double m[9] = {cp * ck,
                       so * sp * ck + co * sk,
                       -co * sp * ck + so * sk,
                       -cp * sk,
                       -so * sp * sk + co * ck,
                       co * sp * sk + so * ck,
                       sp,
                       -so * cp,
                       co * cp};
  // Negating the second and third rows turns y up and z backward into y down and z forward. Two
  // sign changes keep the determinant at +1, so the result is still a rotation: zero angles give
  // the diagonal (1, -1, -1), a camera looking straight down.
  return {m[0], m[1], m[2], -m[3], -m[4], -m[5], -m[6], -m[7], -m[8]};
}

// The large map coordinates exercise the fit's centring on the points. The principal point is the
// exact centre of the photo, where the fit holds it. From 4300 m over ground at 400 m a pixel
// spans about 3900 / 2000 = 1.95 m.
FrameCamera trueCamera() {
  FrameCamera camera;
  camera.photoSize = kPhoto;
  camera.centre = {500000, 9100000, 4300};
  camera.rotation = rotationFrom(3.0, -2.0, 25.0);
  camera.focal = 2000;
  camera.principal = QPointF(750, 500);
  camera.k1 = -0.02;
  return camera;
}

// Heights run from 150 to 650 m. This spread in depth is what lets the matches separate the focal
// length from the camera's distance.
double hills(double x, double y) {
  return 400 + 250 * std::sin((x - 500000) / 600) * std::cos((y - 9100000) / 800);
}

// Points the camera sees of a ground (`relief` false: flat at 400 m), with noise, and a share of
// matches that are wrong.
std::vector<CameraObservation> scene(const FrameCamera& camera, bool relief, int count,
                                     double wrongShare, std::vector<bool>* wrong = nullptr) {
  // The fixed seed repeats the same scene on each run with a given standard library.
  std::mt19937 random(20261218);
  std::uniform_real_distribution<double> across(-2600, 2600);
  // The noise is per axis, so the expected distance error is about 0.3 * sqrt(2) = 0.42 pixels,
  // under the 0.6 the fit is checked against.
  std::normal_distribution<double> noise(0, 0.3);
  std::uniform_real_distribution<double> anywhere(0, 1);
  std::vector<CameraObservation> observations;
  // Points outside the photo are drawn again, so `count` is the number of accepted ones. The loop
  // ends only if the camera sees part of the square.
  while (int(observations.size()) < count) {
    const double x = camera.centre[0] + across(random);
    const double y = camera.centre[1] + across(random);
    const GroundPoint ground{x, y, relief ? hills(x, y) : 400.0};
    const std::optional<QPointF> pixel = camera.project(ground);
    if (!pixel || pixel->x() < 0 || pixel->y() < 0 || pixel->x() > kPhoto.width() ||
        pixel->y() > kPhoto.height()) {
      continue;
    }
    // A wrong match keeps its true ground point and gets a random pixel.
    const bool isWrong = anywhere(random) < wrongShare;
    const QPointF seen =
        isWrong ? QPointF(anywhere(random) * kPhoto.width(), anywhere(random) * kPhoto.height())
                : *pixel + QPointF(noise(random), noise(random));
    observations.push_back({seen, ground});
    if (wrong) wrong->push_back(isWrong);
  }
  return observations;
}

TEST(FrameCamera, AnglesFollowTheStatedConvention) {
  struct Angles {
    double omega, phi, kappa;
  };
  for (const Angles a : {Angles{0, 0, 0}, Angles{5, -3, 40}, Angles{-12, 7, -150}}) {
    SCOPED_TRACE(testing::Message() << a.omega << ", " << a.phi << ", " << a.kappa);
    FrameCamera camera;
    camera.rotation = rotationFrom(a.omega, a.phi, a.kappa);
    const auto [omega, phi, kappa] = camera.omegaPhiKappaDegrees();
    EXPECT_NEAR(omega, a.omega, 1e-9);
    EXPECT_NEAR(phi, a.phi, 1e-9);
    EXPECT_NEAR(kappa, a.kappa, 1e-9);
  }
  // Straight down with north up the photo: the photo's top is north, its right east.
  FrameCamera nadir;
  // The rotation is left at its default, which must look straight down. A point 100 m north, 1000
  // m below, then falls 100 pixels above the centre.
  nadir.photoSize = kPhoto;
  nadir.centre = {0, 0, 1000};
  nadir.focal = 1000;
  nadir.principal = QPointF(750, 500);
  const QPointF north = *nadir.project({0, 100, 0});
  const QPointF east = *nadir.project({100, 0, 0});
  EXPECT_LT(north.y(), 500);
  EXPECT_GT(east.x(), 750);
}

TEST(FrameCamera, RayAndProjectionAreInverseWithDistortion) {
  const FrameCamera camera = trueCamera();
  for (const QPointF pixel : {QPointF(0, 0), QPointF(1500, 1000), QPointF(321.5, 877.25)}) {
    const std::array<double, 3> ray = camera.ray(pixel);
    const GroundPoint ground{camera.centre[0] + 3000 * ray[0], camera.centre[1] + 3000 * ray[1],
                             camera.centre[2] + 3000 * ray[2]};
    const QPointF back = *camera.project(ground);
    EXPECT_NEAR(back.x(), pixel.x(), 1e-6);
    EXPECT_NEAR(back.y(), pixel.y(), 1e-6);
    // Depth is measured along the optical axis, so the ray must have a depth of 1, not a length of
    // 1. A unit-length ray would give only about 2735 at the photo's corners.
    EXPECT_NEAR(camera.depth(ground), 3000, 1e-6);
  }
}

struct FitCase {
  // Also the test's name in gtest, so it must be unique and without spaces.
  const char* name;
  bool relief;
  int points;
  double wrongShare;
  std::optional<double> exifFocal;
  // When empty, the terrain callback returns no height and the fit skips its check.
  std::optional<double> terrainUnderCamera;
  const char* refusal;  // nullptr: a camera is expected
};

class CameraFitCases : public ::testing::TestWithParam<FitCase> {};

TEST_P(CameraFitCases, FitTheTrueCameraOrRefuseWithTheReason) {
  const FitCase& c = GetParam();
  const FrameCamera truth = trueCamera();
  std::vector<bool> wrong;
  const std::vector<CameraObservation> observations =
      scene(truth, c.relief, c.points, c.wrongShare, &wrong);
  CameraFitOptions options;
  options.photoSize = kPhoto;
  options.exifFocal = c.exifFocal;
  options.inlierPixels = 3.0;
  options.terrainHeight = [&c](double, double) { return c.terrainUnderCamera; };
  const CameraFit fit = fitFrameCamera(observations, options);
  ASSERT_EQ(fit.inliers.size(), observations.size());
  if (c.refusal) {
    EXPECT_FALSE(fit.camera.has_value());
    EXPECT_NE(fit.refusal.indexOf(c.refusal), -1) << fit.refusal.toStdString();
    return;
  }
  ASSERT_TRUE(fit.camera) << fit.refusal.toStdString();
  const FrameCamera& camera = *fit.camera;
  EXPECT_LT(std::hypot(camera.centre[0] - truth.centre[0], camera.centre[1] - truth.centre[1],
                       camera.centre[2] - truth.centre[2]),
            5.0);
  // With relief the fit must leave the EXIF value of 1950 and reach 2000 within 6 pixels; a focal
  // length that was held must still be the EXIF one.
  EXPECT_NEAR(camera.focal, c.exifFocal && !fit.figures.focalFitted ? *c.exifFocal : truth.focal,
              0.003 * truth.focal);
  EXPECT_NEAR(camera.k1, truth.k1, 0.005);
  EXPECT_LT(fit.figures.rmsPixels, 0.6);
  // The stated uncertainty of the position covers its error and is not so wide that it says
  // nothing.
  ASSERT_TRUE(fit.figures.positionStdMetres);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const double spread = (*fit.figures.positionStdMetres)[k];
    EXPECT_GT(spread, 0.0);
    EXPECT_LE(std::abs(camera.centre[k] - truth.centre[k]), 4 * spread);
    EXPECT_LT(spread, 10.0);
    std::cout << c.name << ": axis " << k << " off by " << camera.centre[k] - truth.centre[k]
              << " m, one standard deviation " << spread << " m" << std::endl;
  }
  // The correlation is set only together with the focal length's deviation, so reading both here
  // is valid.
  if (fit.figures.focalHeightCorrelation) {
    std::cout << c.name << ": focal length " << camera.focal << " px, one standard deviation "
              << *fit.figures.focalStdPixels << " px, correlation with the height "
              << *fit.figures.focalHeightCorrelation << std::endl;
  }
  EXPECT_EQ(fit.figures.focalStdPixels.has_value(), fit.figures.focalFitted);
  int wrongKept = 0;
  int rightLeft = 0;
  for (std::size_t i = 0; i < wrong.size(); ++i) {
    // A wrong match may land near its true place by chance; within 3 px it is no error.
    const double off = [&] {
      const QPointF p = *truth.project(observations[i].ground);
      return std::hypot(p.x() - observations[i].photoPixel.x(),
                        p.y() - observations[i].photoPixel.y());
    }();
    wrongKept += fit.inliers[i] && off > 3.0;
    // At 0.3 pixels of noise per axis, the 3-pixel limit is ten deviations away, so a good match
    // left out points to a wrong camera.
    rightLeft += !fit.inliers[i] && !wrong[i];
  }
  EXPECT_EQ(wrongKept, 0);
  EXPECT_LE(rightLeft, int(0.01 * observations.size()));
}

// The last case reaches its refusal late: flat ground gives no evidence for a focal length, the
// refit is held at 150, and fewer than 12 points remain. That check comes before the plausibility
// limit of 0.2 * 1500 = 300 pixels, which 150 would also fail.
INSTANTIATE_TEST_SUITE_P(
    Scenes, CameraFitCases,
    ::testing::Values(
        FitCase{"ReliefWithoutExif", true, 300, 0.0, {}, {}, nullptr},
        FitCase{"ReliefWithWrongMatches", true, 400, 0.3, {}, {}, nullptr},
        FitCase{"ReliefWithExif", true, 300, 0.1, 1950.0, {}, nullptr},
        // Flat ground cannot tell a longer lens further away from the true one.
        FitCase{"FlatWithoutExif", false, 300, 0.1, {}, {}, "one plane"},
        FitCase{"FlatWithExif", false, 300, 0.1, 2000.0, {}, nullptr},
        FitCase{"TooFewPoints", true, 8, 0.0, {}, {}, "too few points"},
        FitCase{"CameraBelowTheTerrain", true, 300, 0.0, {}, 5000.0, "below the terrain"},
        // An EXIF value far off on flat ground, where the matches cannot correct it.
        FitCase{
            "FlatWithAFarOffExifFocalLength", false, 300, 0.0, 150.0, {}, "points fit the camera"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kartilo::sift

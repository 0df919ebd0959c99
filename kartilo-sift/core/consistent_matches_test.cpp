#include "kartilo-sift/core/consistent_matches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace kartilo::sift {
namespace {

// Matches of a photo taken by a pinhole camera over ground of sinusoidal hills against an
// orthophoto of 8 m pixels, with the matcher's noise and a share of wrong matches.
struct RenderedMatches {
  std::vector<QPointF> photo;
  std::vector<QPointF> base;
  std::vector<bool> correct;
};

struct Scene {
  const char* name;
  double relief;  // metres from the lowest to the highest ground
  double noise;   // pixels, each coordinate
  double wrongShare;
  int matches;
  // The share of the correct matches the check must keep: matches off by more than its 1.5 px
  // from their epipolar line are lost, which a noisy detector's often are.
  double kept = 0.95;
};

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

RenderedMatches render(const Scene& scene, unsigned seed) {
  constexpr double kSide = 4000.0;  // metres
  constexpr double kGroundPixel = 8.0;
  constexpr double kFocal = 700.0;
  constexpr double kWidth = 500.0, kHeight = 350.0;
  // Above the middle, turned by 30 degrees and tilted by 5 about the photo's x axis.
  const double cx = 2000.0, cy = 2100.0, cz = 4200.0;
  const double turn = 30.0 * M_PI / 180.0, tilt = 5.0 * M_PI / 180.0;
  const auto height = [&](double x, double y) {
    return scene.relief / 4.0 *
           (std::sin(x / 450.0) * std::cos(y / 600.0) + std::sin((x + 2.0 * y) / 900.0) + 2.0);
  };
  const auto project = [&](double x, double y, double z, QPointF& pixel) {
    const double dx = x - cx, dy = y - cy, dz = z - cz;
    // Turn about the vertical, then tilt; the camera looks down (-z).
    const double ax = std::cos(turn) * dx + std::sin(turn) * dy;
    const double ay = -std::sin(turn) * dx + std::cos(turn) * dy;
    const double by = std::cos(tilt) * ay - std::sin(tilt) * dz;
    const double bz = std::sin(tilt) * ay + std::cos(tilt) * dz;
    pixel = QPointF(kWidth / 2 + kFocal * ax / -bz, kHeight / 2 - kFocal * by / -bz);
    return pixel.x() >= 0 && pixel.x() < kWidth && pixel.y() >= 0 && pixel.y() < kHeight;
  };

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> ground(0.0, kSide);
  std::normal_distribution<double> noise(0.0, scene.noise);
  std::bernoulli_distribution wrong(scene.wrongShare);
  RenderedMatches rendered;
  while (int(rendered.photo.size()) < scene.matches) {
    const double x = ground(random), y = ground(random);
    QPointF photo;
    if (!project(x, y, height(x, y), photo)) continue;
    QPointF base(x / kGroundPixel, (kSide - y) / kGroundPixel);
    const bool correct = !wrong(random);
    if (!correct) base = QPointF(ground(random), ground(random)) / kGroundPixel;
    rendered.photo.push_back(photo + QPointF(noise(random), noise(random)));
    rendered.base.push_back(base + QPointF(noise(random), noise(random)));
    rendered.correct.push_back(correct);
  }
  return rendered;
}

class ConsistentMatchesTest : public ::testing::TestWithParam<Scene> {};

TEST_P(ConsistentMatchesTest, KeepsTheCorrectMatchesAndTellsReliefFromAPlane) {
  const Scene& scene = GetParam();
  const RenderedMatches rendered = render(scene, 7);
  const MatchConsistency check = matchConsistency(rendered.photo, rendered.base);
  ASSERT_EQ(check.consistent.size(), rendered.photo.size());

  int correct = 0, correctKept = 0, wrong = 0, wrongKept = 0;
  for (std::size_t i = 0; i < rendered.photo.size(); ++i) {
    (rendered.correct[i] ? correct : wrong) += 1;
    if (check.consistent[i]) (rendered.correct[i] ? correctKept : wrongKept) += 1;
  }
  EXPECT_EQ(check.consistentCount, correctKept + wrongKept);
  EXPECT_GE(correctKept, scene.kept * correct) << correctKept << " of " << correct;
  EXPECT_LE(wrongKept, std::max(1.0, 0.03 * wrong)) << wrongKept << " of " << wrong;
  ASSERT_TRUE(check.planeMisfitPixels);
  RecordProperty("plane_misfit_px", std::to_string(*check.planeMisfitPixels));
  if (scene.relief == 0.0) {
    // The matcher's noise alone: well inside the tolerance.
    EXPECT_LT(*check.planeMisfitPixels, 0.6 * kFlatGroundTolerancePixels);
  } else {
    EXPECT_GT(*check.planeMisfitPixels, 2.0 * kFlatGroundTolerancePixels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ConsistentMatchesTest,
    ::testing::Values(Scene{"FlatGround", 0.0, 0.3, 0.15, 300},
                      Scene{"FlatGroundFewMatchesMostlyWrong", 0.0, 0.3, 0.5, 80},
                      // A detector that places its keypoints a pixel or so off.
                      Scene{"FlatGroundNoisyDetector", 0.0, 1.0, 0.2, 1000, 0.8},
                      Scene{"Hills400m", 400.0, 0.3, 0.15, 300},
                      Scene{"Hills800mNoisy", 800.0, 0.6, 0.3, 600}),
    [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

TEST(ConsistentMatchesEdgeTest, TooFewMatchesAreNotJudged) {
  const RenderedMatches rendered = render({"few", 400.0, 0.3, 0.0, kFewestMatchesToCheck - 1}, 3);
  const MatchConsistency check = matchConsistency(rendered.photo, rendered.base);
  EXPECT_EQ(check.consistent, std::vector<bool>(rendered.photo.size(), false));
  EXPECT_EQ(check.consistentCount, 0);
  EXPECT_FALSE(check.planeMisfitPixels);
}

TEST(ConsistentMatchesEdgeTest, SameMatchesSameAnswer) {
  const RenderedMatches rendered = render({"again", 400.0, 0.5, 0.3, 400}, 5);
  const MatchConsistency first = matchConsistency(rendered.photo, rendered.base);
  const MatchConsistency second = matchConsistency(rendered.photo, rendered.base);
  EXPECT_EQ(first.consistent, second.consistent);
  EXPECT_EQ(first.planeMisfitPixels, second.planeMisfitPixels);
}

TEST(ConsistentMatchesEdgeTest, RefusesUnpairedPositions) {
  EXPECT_THROW(matchConsistency({QPointF(1, 2)}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace kartilo::sift

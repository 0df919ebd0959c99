#include "kartilo-sift/core/check_points.h"

#include <gtest/gtest.h>

#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <utility>

namespace kartilo::sift {
namespace {

std::vector<QPointF> grid(int columns, int rows, double step) {
  std::vector<QPointF> points;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) points.emplace_back(0.5 + c * step, 0.5 + r * step);
  }
  return points;
}

std::vector<QPointF> scattered(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> x(0.0, 1200.0), y(0.0, 800.0);
  std::vector<QPointF> points;
  for (int i = 0; i < count; ++i) points.emplace_back(x(random), y(random));
  return points;
}

int heldCount(const std::vector<bool>& held) { return int(std::count(held.begin(), held.end(), true)); }

TEST(CheckPointsTest, AFifthIsHeldOutUnlessTooFewToSpare) {
  struct Case {
    const char* name;
    std::vector<QPointF> points;
    int held;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"one", {QPointF(3, 4)}, 0},
      {"nine", scattered(9, 1), 0},
      // Ten positions, one of them twice: nine distinct are still too few.
      {"nine positions", [] {
         std::vector<QPointF> p = scattered(9, 2);
         p.push_back(p.front());
         return p;
       }(), 0},
      {"ten", scattered(10, 3), 2},
      {"fourteen", scattered(14, 4), 3},
      {"a hundred and one", scattered(101, 5), 20},
      {"grid of 40 x 25", grid(40, 25, 30.0), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<bool> held = heldOutCheckPoints(c.points);
    ASSERT_EQ(held.size(), c.points.size());
    EXPECT_EQ(heldCount(held), c.held);
  }
}

// A fit checked only on one side of the photo would not see a model that drifts on the other.
TEST(CheckPointsTest, EveryPartOfThePhotoGivesItsShare) {
  const std::vector<QPointF> points = grid(40, 40, 25.0);  // 1000 x 1000 px
  const std::vector<bool> held = heldOutCheckPoints(points);
  constexpr int kBlocks = 4;  // 4 x 4 blocks of 100 points each
  int perBlock[kBlocks][kBlocks] = {};
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (held[i]) ++perBlock[int(points[i].y() / 250.0)][int(points[i].x() / 250.0)];
  }
  for (int r = 0; r < kBlocks; ++r) {
    for (int c = 0; c < kBlocks; ++c) {
      SCOPED_TRACE(testing::Message() << "block " << r << ", " << c);
      EXPECT_GE(perBlock[r][c], 15);
      EXPECT_LE(perBlock[r][c], 25);
    }
  }
  // Held-out points side by side are fewer than a random fifth would give (1560 neighbouring
  // pairs in the rows and as many in the columns, a twenty-fifth of each: about 62 and 62):
  // spread, not clumped.
  int neighbours = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!held[i]) continue;
    if (i % 40 != 39 && held[i + 1]) ++neighbours;
    if (i + 40 < points.size() && held[i + 40]) ++neighbours;
  }
  EXPECT_LT(neighbours, 100);
}

TEST(CheckPointsTest, TheChoiceDependsOnPositionsNotOnTheirOrder) {
  std::vector<QPointF> points = scattered(60, 7);
  // A keypoint matched to two base positions, and another to three.
  points.push_back(points[10]);
  points.push_back(points[20]);
  points.push_back(points[20]);
  const std::vector<bool> held = heldOutCheckPoints(points);
  std::set<std::pair<double, double>> heldPositions, keptPositions;
  for (std::size_t i = 0; i < points.size(); ++i) {
    (held[i] ? heldPositions : keptPositions).emplace(points[i].x(), points[i].y());
  }
  for (const auto& position : heldPositions) {
    EXPECT_EQ(keptPositions.count(position), 0u) << "a position both held out and fitted";
  }

  std::vector<std::size_t> order(points.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::vector<QPointF> shuffled;
  for (const std::size_t i : order) shuffled.push_back(points[i]);
  const std::vector<bool> heldShuffled = heldOutCheckPoints(shuffled);
  for (std::size_t k = 0; k < order.size(); ++k) {
    EXPECT_EQ(heldShuffled[k], held[order[k]]) << "point " << order[k];
  }
}

// Inliers on a grid of the photo, placed by a homography and then moved by `bend` (which no
// homography undoes), with gross outliers that are not inliers, and an engine's homography
// 6.4 px off the inliers'.
ImageControlPoints bentMatch(int columns, int rows, const std::function<QPointF(QPointF)>& bend) {
  ImageControlPoints image;
  image.workingCopySize = {500, 400};
  image.photoToBase = QTransform(1.1, 0.2, 0.0003, -0.1, 0.95, 0.0001, 40.0, 25.0, 1.0);
  const auto through = [&](QPointF p) {
    const QTransform& h = image.photoToBase;
    const double w = h.m13() * p.x() + h.m23() * p.y() + h.m33();
    return QPointF((h.m11() * p.x() + h.m21() * p.y() + h.m31()) / w,
                   (h.m12() * p.x() + h.m22() * p.y() + h.m32()) / w);
  };
  for (const QPointF& photo : grid(columns, rows, 480.0 / columns)) {
    ControlPoint point;
    point.photoPixel = photo + QPointF(5, 5);
    point.basePixel = through(point.photoPixel) + bend(point.photoPixel);
    point.inlier = true;
    image.points.push_back(point);
  }
  // The engine's homography is its own fit; the check must not lean on it.
  image.photoToBase *= QTransform::fromTranslate(5.0, -4.0);
  for (int i = 0; i < 30; ++i) {
    ControlPoint wrong;
    wrong.photoPixel = QPointF(13.0 * i + 2.5, 7.0 * i + 1.5);
    wrong.basePixel = QPointF(400.0 - 11.0 * i, 3.0 * i);
    image.points.push_back(wrong);
  }
  return image;
}

TEST(HomographyCheckPointsTest, MeasuresHeldOutInliersAgainstAFitWithoutThem) {
  struct Case {
    const char* name;
    int columns, rows;
    std::function<QPointF(QPointF)> bend;
    int points;
    double low, high;  // bounds of the check RMSE, base px
  };
  const Case cases[] = {
      // Not 6.4 px off, as by the engine's homography.
      {"exact homography", 10, 8, [](QPointF) { return QPointF(); }, 16, 0.0, 1e-4},
      // A shift of alternate points by 0.3 px on each axis: the fit averages them, so every
      // held-out point is 0.3 * sqrt(2) off, more or less.
      {"alternating half pixel", 10, 8,
       [](QPointF p) {
         const double s = (int(p.x() / 48.0) + int(p.y() / 60.0)) % 2 ? 0.3 : -0.3;
         return QPointF(s, s);
       },
       16, 0.3, 0.6},
      // A hill in the middle: the fit leans towards it, the held-out points show it.
      {"bump", 12, 10,
       [](QPointF p) {
         const double r2 = std::pow(p.x() - 250.0, 2) + std::pow(p.y() - 200.0, 2);
         return QPointF(6.0 * std::exp(-r2 / 8000.0), 0.0);
       },
       24, 0.5, 6.0},
      {"too few inliers to spare", 3, 3, [](QPointF) { return QPointF(); }, 0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckPointFigures figures = homographyCheckPoints(bentMatch(c.columns, c.rows, c.bend));
    EXPECT_EQ(figures.points, c.points);
    if (c.points == 0) {
      EXPECT_FALSE(figures.rmsePixels);
      continue;
    }
    ASSERT_TRUE(figures.rmsePixels);
    EXPECT_GE(*figures.rmsePixels, c.low);
    EXPECT_LE(*figures.rmsePixels, c.high);
  }
}

}  // namespace
}  // namespace kartilo::sift

/*
 * Converts between photo pixels and ground points by joining a camera's rays with a terrain model.
 * ground() searches along a ray for the height where ray and terrain agree, and both outline() and
 * corners() are built on it. photoPixel() goes the other way and needs only one height lookup.
 */
#include "kartilo-sift/core/camera/camera_placement.h"

#include <cmath>
#include <utility>

namespace kartilo::sift {
namespace {

constexpr int kWalkSteps = 200;
constexpr double kSettledMetres = 1e-4;

}  // namespace

CameraPlacement::CameraPlacement(FrameCamera camera, common::TerrainModel terrain,
                                 double fallbackHeight)
    : camera_(std::move(camera)), terrain_(std::move(terrain)), fallbackHeight_(fallbackHeight) {}

std::optional<GroundHit> CameraPlacement::ground(QPointF photoPixel) const {
  const std::array<double, 3> d = camera_.ray(photoPixel);
  // Written as a negation so that a level ray and a NaN are refused too; past this point the
  // division by d[2] is sound.
  if (!(d[2] < 0)) return std::nullopt;
  const auto& c = camera_.centre;
  // The ray's point at height z: from a centre 1000 m up, a ray (0.5, 0, -1) reaches z = 200 at t
  // = 800, 400 m to the side.
  const auto at = [&](double z) {
    const double t = (z - c[2]) / d[2];
    return GroundPoint{c[0] + t * d[0], c[1] + t * d[1], z};
  };
  // The ray walked down as the terrain under it rises and falls: the height at which the ray
  // stands over ground of that height. The plain step settles while the slope times the ray's
  // slant stays below 1; beyond that halved steps still do on all but cliffs.
  double z = fallbackHeight_;
  if (z >= c[2]) return std::nullopt;
  double relaxation = 1.0;
  for (int step = 0; step < kWalkSteps; ++step) {
    const GroundPoint p = at(z);
    const std::optional<double> h = terrain_.heightAt(p[0], p[1]);
    // Kept 1 m below the camera so that t stays positive and the point in front of it.
    const double next = h ? std::min(*h, c[2] - 1.0) : fallbackHeight_;
    if (std::abs(next - z) < kSettledMetres) {
      return GroundHit{at(next), h.has_value()};
    }
    if (step == kWalkSteps / 2) relaxation = 0.5;
    // A plain step that multiplies the error by -1.5 swings ever wider; halved, it multiplies it
    // by 1 + 0.5 * (-1.5 - 1) = -0.25 and settles.
    z += relaxation * (next - z);
  }
  const GroundPoint p = at(z);
  return GroundHit{p, false};
}

std::optional<QPointF> CameraPlacement::photoPixel(double x, double y) const {
  const std::optional<double> h = terrain_.heightAt(x, y);
  if (!h) return std::nullopt;
  return camera_.project({x, y, *h});
}

std::vector<GroundHit> CameraPlacement::outline(int perSide) const {
  const double w = camera_.photoSize.width();
  const double h = camera_.photoSize.height();
  const std::array<QPointF, 4> corners{QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)};
  std::vector<GroundHit> hits;
  for (int side = 0; side < 4; ++side) {
    const QPointF from = corners[side];
    const QPointF to = corners[(side + 1) % 4];
    // Stops short of the side's end, which the next side adds as its own first point, so no corner
    // appears twice.
    for (int i = 0; i < perSide; ++i) {
      const std::optional<GroundHit> hit = ground(from + (to - from) * (double(i) / perSide));
      if (hit) hits.push_back(*hit);
    }
  }
  return hits;
}

std::optional<std::array<GroundHit, 4>> CameraPlacement::corners() const {
  const double w = camera_.photoSize.width();
  const double h = camera_.photoSize.height();
  std::array<GroundHit, 4> result;
  const std::array<QPointF, 4> pixels{QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)};
  for (int i = 0; i < 4; ++i) {
    const std::optional<GroundHit> hit = ground(pixels[i]);
    if (!hit) return std::nullopt;
    result[i] = *hit;
  }
  return result;
}

}  // namespace kartilo::sift

#include "kartilo-sift/core/base_search_plan.h"

#include <algorithm>
#include <cmath>

namespace kartilo::sift {
namespace {

// A footprint at least this share of the base's longer side is found on the whole base's
// working copy: the engine's detectors cope with the scale change up to about that.
constexpr double kWholeBaseShare = 0.5;
// The footprint's longer side on the reduced level, at least: enough keypoints to place it,
// few enough base pixels that a whole level of a large mosaic stays quick to describe and to
// match against (a 20000-pixel mosaic and a 1000-pixel photo: a level of 2500 pixels).
constexpr double kCoarseFootprintPixels = 100;
// A level longer than this is not made: the footprint there then comes out smaller.
constexpr int kLongestLevelSide = 4096;

int longerSide(QSize size) { return std::max(size.width(), size.height()); }

int powerOfTwoAtLeast(double value) {
  int power = 1;
  while (power < value) power *= 2;
  return power;
}

int powerOfTwoAtMost(double value) {
  int power = 1;
  while (power * 2 <= value) power *= 2;
  return power;
}

}  // namespace

QString searchPlaceText(SearchPlace place) {
  switch (place) {
    case SearchPlace::WindowFromHint:
      return QStringLiteral("window from hint");
    case SearchPlace::WindowFromCoarseLevel:
      return QStringLiteral("window from coarse level");
    case SearchPlace::WholeBase:
      break;
  }
  return QStringLiteral("whole base");
}

std::optional<CoarseToFinePlan> coarseToFinePlan(const SearchSizes& sizes) {
  const double footprint = longerSide(sizes.photo) * sizes.groundRatio.value_or(1.0);
  const int baseSide = longerSide(sizes.base);
  if (footprint <= 0 || baseSide <= 0 || footprint >= kWholeBaseShare * baseSide) {
    return std::nullopt;
  }
  CoarseToFinePlan plan;
  plan.footprint = footprint;
  plan.coarseFactor = std::max({1, powerOfTwoAtMost(footprint / kCoarseFootprintPixels),
                                powerOfTwoAtLeast(double(baseSide) / kLongestLevelSide)});
  plan.coarsePhotoSide = std::max(1, int(std::lround(footprint / plan.coarseFactor)));
  plan.windowScale = std::max(1.0, footprint / std::max(1, sizes.workingSide));
  return plan;
}

QSize coarseLevelSize(QSize base, int coarseFactor) {
  return {(base.width() + coarseFactor - 1) / coarseFactor,
          (base.height() + coarseFactor - 1) / coarseFactor};
}

QRect searchWindow(const QRectF& around, double margin, QSize base) {
  const double grow = margin * std::max(around.width(), around.height());
  const QRectF wanted = around.adjusted(-grow, -grow, grow, grow);
  const int left = std::max(0, int(std::floor(wanted.left())));
  const int top = std::max(0, int(std::floor(wanted.top())));
  const int right = std::min(base.width(), int(std::ceil(wanted.right())));
  const int bottom = std::min(base.height(), int(std::ceil(wanted.bottom())));
  if (right <= left || bottom <= top) return {};
  return QRect(left, top, right - left, bottom - top);
}

}  // namespace kartilo::sift

#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>

namespace kartilo::sift {

// Where on the base a photo was looked for.
enum class SearchPlace { WholeBase, WindowFromHint, WindowFromCoarseLevel };

// "whole base", "window from hint", "window from coarse level": the run report's words.
QString searchPlaceText(SearchPlace place);

// How a photo small against its base is looked for: first on a reduced level of the whole base,
// then at working resolution in a window around where it was found (or where a hint puts it).
// Sizes are in full-size base pixels unless said otherwise.
struct CoarseToFinePlan {
  // The photo's expected longer side on the base.
  double footprint = 0;
  // Base pixels per pixel of the reduced level searched first: a power of two, so that photos
  // of a run share levels (and their base index).
  int coarseFactor = 1;
  // Longer side of the photo's copy matched on that level: its footprint there.
  int coarsePhotoSide = 0;
  // Base pixels per pixel of the window the photo is matched in, which shows the photo's
  // footprint as large as the photo's working copy.
  double windowScale = 1;
};

// What the run knows of one photo and its base before matching.
struct SearchSizes {
  QSize base;   // the base as stored
  QSize photo;  // the photo as stored
  // The photo's ground pixel over the base's, when both are known (a world file beside the
  // photo); otherwise the photo's pixels are taken for the base's.
  std::optional<double> groundRatio;
  // Longer side of the photo's working copy.
  int workingSide = 500;
};

// The plan for a photo whose footprint is less than half the base's longer side; none when the
// whole base's working copy shows it large enough.
std::optional<CoarseToFinePlan> coarseToFinePlan(const SearchSizes& sizes);

// The level's size for `coarseFactor`: the base reduced that many times, rounded up.
QSize coarseLevelSize(QSize base, int coarseFactor);

// The base pixels a window shows: `around` (the photo's expected footprint or its bounding box)
// grown by `margin` times its longer side on every side, cut to the base and to whole pixels.
// Empty when nothing of it lies on the base.
QRect searchWindow(const QRectF& around, double margin, QSize base);

}  // namespace kartilo::sift

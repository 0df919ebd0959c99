#pragma once

#include <QImage>
#include <QSize>
#include <QTransform>

namespace kartilo::sift {

// 8-bit grey with the luma weights of ITU-R BT.601, L = (299 R + 587 G + 114 B) / 1000 (whole
// numbers, the division truncating). Qt's own grey conversion uses other weights, so the
// matching engine would see different values. An alpha channel is dropped, not composed; grey
// deeper than 8 bits is clipped (values above 255 become 255), not scaled.
QImage toGrey8(const QImage& image);

// The image composed over opaque white by its alpha channel, as RGB32; palette entries with
// alpha count as such. Images without alpha come back unchanged.
QImage flattenOnWhite(const QImage& image);

// Turned counter-clockwise by `degrees` about the centre, nearest neighbour. InCanvas keeps the
// size, cutting off what leaves it; Expanded grows the canvas to hold the whole turned image.
// Uncovered pixels are opaque black. Neither keeps alpha (give them flattened or grey images).
QImage rotateInCanvas(const QImage& image, int degrees);
QImage rotateExpanded(const QImage& image, int degrees);

// Where the two turns above carry a position of an image of `size` (pixel positions from the
// image's top-left corner, the first pixel's centre at 0.5, 0.5): the same maps the pictures are
// drawn with, so that a position measured on a turned image can be taken back exactly.
QTransform expandedTurn(QSize size, int degrees);
QTransform inCanvasTurn(QSize size, int degrees);

// Shrunk with nearest neighbour to fit inside `bounds` with the aspect kept; never enlarged.
QImage shrinkToFit(const QImage& image, QSize bounds);

// The size `size` gets when shrunk to fit inside `bounds` with the aspect kept (never larger,
// at least one pixel a side).
QSize fittedSize(QSize size, QSize bounds);

}  // namespace kartilo::sift

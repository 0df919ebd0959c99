#pragma once

#include <QPointF>
#include <QString>

namespace kartilo::sift {

// The terms of a world file that the run uses. The rotation terms (lines 2 and 3) are not
// read: the base working copies are north-up, and a rotated one is mapped as if it were.
struct WorldFile {
  double a = 1.0;  // line 1: pixel width in map units
  double e = 1.0;  // line 4: pixel height in map units, negative for north-up images
  double c = 0.0;  // line 5: map x of the upper-left pixel's centre
  double f = 0.0;  // line 6: map y of the upper-left pixel's centre

  // The map position of the pixel position x, y. No half-pixel shift: the engine's pixel
  // positions count from pixel centres, as the world file does.
  QPointF toMap(double x, double y) const { return {x * a + c, y * e + f}; }
};

// A base working-copy position counted from the image's corner (the control-point model's
// convention) in map units: the world file counts from the upper-left pixel's centre, hence the
// half pixel.
inline QPointF mapPosition(const WorldFile& world, QPointF basePixel) {
  return world.toMap(basePixel.x() - 0.5, basePixel.y() - 0.5);
}

// Reads lines 1, 4, 5 and 6 of the world file at `path`. Throws RunFileError when the file
// cannot be read, has fewer than six lines, or one of those lines is not a number.
WorldFile readWorldFile(const QString& path);

}  // namespace kartilo::sift

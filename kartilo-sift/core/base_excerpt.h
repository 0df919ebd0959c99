#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace kartilo::sift {

// A georeferenced north-up base as GDAL describes it: the grid the coarse-to-fine search cuts
// its levels and windows from.
struct BaseGrid {
  QSize size;
  double originX = 0;  // map position of the upper-left corner
  double originY = 0;
  double pixelWidth = 1;
  double pixelHeight = -1;  // negative for north-up
};

// The grid of `base`; none when it has no geotransform or a rotated one. Nothing is decoded.
// Throws GdalError when GDAL cannot open it.
std::optional<BaseGrid> northUpGrid(const QString& base);

// Writes the base pixels `area` reduced to `size` pixels (an average of those they cover, read
// by GDAL from overviews where the base has them, never the whole base at once) as the 8-bit
// grey TIFF `copy`, greyed as the base's working copy is, with a world file (".tfw") for its
// own pixels and a copy of `projection` as ".prj" when it is given. The image is written last,
// so a copy that exists is complete. Throws GdalError or common::FileWriteError.
void writeBaseExcerpt(const QString& base, const BaseGrid& grid, QRect area, QSize size,
                      const QString& copy, const QString& projection);

}  // namespace kartilo::sift

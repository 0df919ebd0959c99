#pragma once

#include <QSize>
#include <QString>
#include <array>

#include "common/reference_system.h"
#include "kartilo-sift/core/camera/camera_placement.h"
#include "kartilo-sift/core/photo_warp.h"

namespace kartilo::sift {

struct OrthophotoOptions {
  // What GDAL's warper may hold at once, and its block cache while writing (as for _geo.tif).
  double warpMemoryBytes = 96.0 * 1024 * 1024;
  qint64 blockCacheBytes = 96LL * 1024 * 1024;
  // The output may hold at most this many times the photo's pixels.
  double maxPixelsPerPhotoPixel = 8.0;
  // GDAL's approximation of the transformation along each row, in photo pixels: exact points
  // where the relief bends the mapping more than this, straight lines between them.
  double approximationPixels = 0.125;
};

using Orthophoto = PhotoOnMap;

// Writes the true orthophoto of `photo` (as stored on disk) into `target`: for each cell of a
// north-up grid over the photo's outline on the terrain, the terrain's height there, the
// camera's projection into the photo and a cubic sample; the same GeoTIFF as _geo.tif (colour,
// alpha 0 where the photo does not show or the terrain has no height, `mapSystem`'s definition
// and EPSG code, tiled, DEFLATE, internal overviews), with cells as fine as the photo's finest
// ground pixel; written in chunks within the budget, under a temporary name, renamed into place
// when complete. Throws GeoreferencingError for a photo whose outline does not come down on the
// ground, common::GdalError and common::FileWriteError as writeGeoreferencedPhoto.
Orthophoto writeOrthophoto(const QString& photo, const CameraPlacement& placement,
                           const common::ReferenceSystem& mapSystem, const QString& target,
                           const OrthophotoOptions& options = {});

// A reduced copy of a written orthophoto (colour and alpha, longest side at most `longestSide`,
// never enlarged) as a PNG into `target`, through a temporary name: what the KML drapes. Throws
// common::GdalError or common::FileWriteError.
void writeOrthophotoOverlay(const QString& orthophoto, const QString& target,
                            int longestSide = 2048);

}  // namespace kartilo::sift

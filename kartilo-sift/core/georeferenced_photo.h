#pragma once

#include <QSize>
#include <QString>
#include <array>
#include <stdexcept>

#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/photo_warp.h"
#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// A matched photo that cannot be put on the map: its base has no world file, its homography
// sends part of it beyond the horizon, or the photo is not the one that was matched.
class GeoreferencingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the photo is bent onto the map.
enum class PhotoWarp {
  // The run's homography, exactly: right for flat ground.
  Homography,
  // A thin-plate spline through the consistent control points (splineControlPoints, at least
  // kFewestSplinePoints of them): follows the ground's relief between the points without a
  // terrain model, as far as the points reach.
  ThinPlateSpline,
};

inline constexpr int kFewestSplinePoints = 10;

struct GeoreferencedPhotoOptions {
  PhotoWarp warp = PhotoWarp::Homography;
  // What GDAL's warper may hold at once; larger outputs are warped in chunks of this size.
  double warpMemoryBytes = 96.0 * 1024 * 1024;
  // GDAL's block cache while the file is written and its overviews built (the default is 5 %
  // of the machine's memory, which alone would exceed the budget on a large machine).
  qint64 blockCacheBytes = 96LL * 1024 * 1024;
  // The output may hold at most this many times the photo's pixels. An oblique photo whose far
  // edge lies near the horizon would otherwise, at the ground size of its nearest pixel, ask
  // for a raster without bound.
  double maxPixelsPerPhotoPixel = 8.0;
};

// What was written.
using GeoreferencedPhoto = PhotoOnMap;

// Writes the user's photo `points.photo`, in colour and as stored on disk, warped onto the map
// into `target`: a tiled, DEFLATE-compressed GeoTIFF in `points.mapSystem` (its definition and
// EPSG code; no system for a base without one), north up, with pixels as fine as the photo's
// finest, an alpha band that is 0 outside the photo, and internal overviews. By the homography,
// every output pixel is traced exactly back through the base's world file and the inverse of
// points.originalToBase() (no fitted approximation); by the spline, through GDAL's reverse
// spline, interpolated along rows within 0.125 photo pixels. GDAL's warper works in chunks, so
// memory stays bounded whatever the photo's size. The file is written under a temporary name and
// renamed into place when complete; an older file stays until then.
// Throws GeoreferencingError for a base without world file, a homography that does not keep
// the photo on one side of its horizon, too few consistent points for a spline, or a photo
// whose size is not points.originalSize;
// common::GdalError when GDAL fails; common::FileWriteError when the file cannot be committed.
GeoreferencedPhoto writeGeoreferencedPhoto(const ImageControlPoints& points, const QString& target,
                                           const GeoreferencedPhotoOptions& options = {});

// For a run: writes the GeoTIFF of one matched image by `warp` and logs "<file name> -> OK!",
// or logs why the photo has no place on the map (a GeoreferencingError ends only this image's
// GeoTIFF). A spline asked for where too few points are consistent falls back to the
// homography, and the log says so. GDAL and file-system failures are thrown.
void writeGeoreferencedPhoto(const ImageControlPoints& points, const QString& target,
                             const PreparationLog& log, PhotoWarp warp = PhotoWarp::Homography);

// Writes a reduced copy of `photo` as stored on disk (colour bands only, longest side at most
// `longestSide`, never enlarged) as a JPEG without EXIF block into `target`, through a
// temporary name. Throws common::GdalError or common::FileWriteError.
void writeOverlayImage(const QString& photo, const QString& target, int longestSide = 2048);

}  // namespace kartilo::sift

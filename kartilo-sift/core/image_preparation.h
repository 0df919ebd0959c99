#pragma once

#include <QSize>
#include <QString>
#include <QTransform>
#include <stdexcept>

#include "kartilo-sift/core/preparation_options.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {

// A working copy that cannot be made: an image neither way reads, an unknown EPSG code, an
// output folder that is missing or cannot be written. Files already written stay.
// (InputOverwriteError, from input_guard.h, is the other error prepare_images throws.)
class PreparationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A dataset image that is no picture either way can read: not an image, empty, cut short,
// broken inside. That photo fails alone and the run goes on; what() names the photo.
class UnreadableImageError : public PreparationError {
 public:
  using PreparationError::PreparationError;
};

// The base image or one dataset image of the run ("first" and "second" in the window's call).
enum class ImageRole { Base, Dataset };

struct PreparedImage {
  QString path;  // absolute path of the working copy
  // Full-size (rotated) pixels per working-copy pixel, horizontally and vertically; 1 for the
  // base and at full resolution.
  double sx = 1.0;
  double sy = 1.0;
  PreparationWay way = PreparationWay::ImageLibrary;
  QSize originalSize;  // the input as stored
  QSize size;          // the working copy
  // Working-copy pixel -> pixel of the input as stored (positions from the top-left corner):
  // the turn, the crop of the turned canvas and the shrink undone, built from the same maps the
  // copy was drawn with. A plain scale by sx, sy when nothing was turned.
  QTransform copyToOriginal;
};

// Makes the grey working copy of `path` in options.outputFolder that the matching engine
// reads, and returns its path and scale factors. The base becomes an 8-bit grey TIFF when it
// has no reference system, otherwise a GDAL warp (".wld" or, reprojected, ".tfw") with a
// ".prj" from the reference-system catalogue, re-encoded as grey JPEG data under the same
// name. A dataset image is turned by options.rotation and becomes a grey JPEG through the
// image library, or a per-band stretched grey PNG through GDAL when the image library cannot
// read it. Log entries go to `log` as they happen. Refuses (InputOverwriteError) before
// writing when a copy would replace an input file.
PreparedImage prepare_images(const QString& path, ImageRole role, const PreparationOptions& options,
                             const PreparationLog& log = {});

}  // namespace kartilo::sift

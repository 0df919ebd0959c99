#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace kartilo::featmatch {

// Reads a plain TIFF (the first image of the file) as 8-bit grey, pixel for pixel as
// cv::imread(path, IMREAD_GRAYSCALE) does: through libtiff's RGBA interface, strip by strip or
// tile by tile, with OpenCV's grey weights. Plain means 1-bit or 8-bit grey, 8 or 16 bits per
// sample grey, RGB or RGB with alpha, 8-bit palette, YCbCr, unsigned samples, stored
// top row first, any compression libtiff reads.
//
// Returns nullopt for anything else, and for a file libtiff cannot read through: OpenCV's codecs
// then decide, so that a file is read, or refused, exactly as before. Throws ImageRefused when
// the declared size is over the limit (image_limits.h), before any pixel is decoded.
std::optional<cv::Mat> readPlainTiffGrey(const std::string& path);

}  // namespace kartilo::featmatch

#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace kartilo::featmatch {

// Reads an image file as 8-bit grey, pixel for pixel as cv::imread(path, IMREAD_GRAYSCALE)
// does; an empty matrix when the file is missing or no image. Throws ImageRefused
// (image_limits.h) for what is not a regular file and for an image whose header declares more
// pixels than the limit, before its pixels are decoded.
//
// JPEG, PNG and plain TIFF files, which are what the engine is normally given, are decoded here
// with libjpeg, libpng and libtiff, exactly as OpenCV's codecs decode them. OpenCV's codec
// module drags in GDAL and a hundred further libraries whose loading costs more than matching a
// small pair, so it is only loaded, at run time, for any other file and for the cases it
// handles specially (EXIF orientation, CMYK, TIFFs other than plain ones).
cv::Mat readGreyImage(const std::string& path);

// Writes an 8-bit grey image as a baseline JPEG with OpenCV's default settings (quality 95).
// Returns false when the file cannot be written.
bool writeGreyJpeg(const std::string& path, const cv::Mat& grey);

}  // namespace kartilo::featmatch

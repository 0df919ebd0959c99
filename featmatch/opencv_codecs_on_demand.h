#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace kartilo::featmatch {

// cv::imread(path, IMREAD_GRAYSCALE) from OpenCV's codec module, loaded with dlopen on the
// first call instead of being linked.
//
// Why: libopencv_imgcodecs pulls in GDAL and about 140 further shared libraries; loading them
// takes close to a second on a busy machine, longer than matching a small pair. The engine
// decodes JPEG, PNG and plain TIFF itself (grey_image_io.h), so most runs never pay this.
//
// What it costs: the first call pays the loading; the module stays loaded for the process.
// cv::imread is C++, so it is found under its mangled name (Itanium ABI, libstdc++'s C++11
// string). Another standard library or a changed signature makes the look-up fail: then every
// call throws std::runtime_error naming the library, never calls a wrong function. The tests
// of grey_image_io read files only OpenCV decodes, so a build where the name no longer matches
// fails them.
//
// Throws ImageRefused (image_limits.h) when OpenCV refuses an image for its size; an empty
// matrix, as cv::imread gives, when the file is no image it knows.
cv::Mat readWithOpenCvCodecs(const std::string& path);

}  // namespace kartilo::featmatch

#include "featmatch/opencv_codecs_on_demand.h"

#include <dlfcn.h>

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "featmatch/image_limits.h"

namespace kartilo::featmatch {
namespace {

// cv::imread(const std::string&, int) as the linker names it.
constexpr char kImreadSymbol[] =
    "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi";

using Imread = decltype(&cv::imread);

Imread loadImread() {
  void* library = dlopen(KARTILO_OPENCV_IMGCODECS_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Imread>(dlsym(library, kImreadSymbol));
}

}  // namespace

cv::Mat readWithOpenCvCodecs(const std::string& path) {
  static const Imread imread = loadImread();
  if (imread == nullptr) {
    throw std::runtime_error(std::string("cannot load OpenCV's image codecs (") +
                             KARTILO_OPENCV_IMGCODECS_SONAME + ") to read " + path);
  }
  try {
    return imread(path, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception& error) {
    // OpenCV's own guard, for the formats the engine does not decode itself; it does not say
    // the size.
    if (error.err.find("CV_IO_MAX_IMAGE") != std::string::npos) {
      throw ImageRefused("\"" + path +
                         "\" declares more pixels than the limit of OpenCV's image codecs (" +
                         error.err + ")");
    }
    throw;
  }
}

}  // namespace kartilo::featmatch

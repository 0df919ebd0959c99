#include "featmatch/image_limits.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace kartilo::featmatch {
namespace {

std::uint64_t fromVariable(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  std::uint64_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  return error == std::errc() && stop == end && value > 0 ? value : fallback;
}

}  // namespace

ImageSizeLimit ImageSizeLimit::fromEnvironment() {
  const ImageSizeLimit defaults;
  return {fromVariable("OPENCV_IO_MAX_IMAGE_WIDTH", defaults.width),
          fromVariable("OPENCV_IO_MAX_IMAGE_HEIGHT", defaults.height),
          fromVariable("OPENCV_IO_MAX_IMAGE_PIXELS", defaults.pixels)};
}

void checkDeclaredSize(const std::string& path, std::uint64_t width, std::uint64_t height,
                       const ImageSizeLimit& limit) {
  const std::string declared = "\"" + path + "\" declares " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels";
  if (width > limit.width || height > limit.height) {
    throw ImageRefused(declared + ", more than the largest side accepted (" +
                       std::to_string(limit.width) + " x " + std::to_string(limit.height) +
                       "; OPENCV_IO_MAX_IMAGE_WIDTH and OPENCV_IO_MAX_IMAGE_HEIGHT)");
  }
  // Compared by division: the product of two large sides does not fit in 64 bits.
  if (width > 0 && height > limit.pixels / width) {
    const long double pixels = static_cast<long double>(width) * static_cast<long double>(height);
    throw ImageRefused(declared + " (" + std::to_string(static_cast<unsigned long long>(pixels)) +
                       "), more than the limit of " + std::to_string(limit.pixels) +
                       " pixels (OPENCV_IO_MAX_IMAGE_PIXELS)");
  }
}

}  // namespace kartilo::featmatch

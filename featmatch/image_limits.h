#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kartilo::featmatch {

// An image file refused before any decoding: not a regular file, or declaring more pixels than
// the engine accepts. The message names the file and the reason.
class ImageRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest image the engine decodes. The defaults and the environment variables that change
// them are OpenCV's own (OPENCV_IO_MAX_IMAGE_WIDTH, _HEIGHT, _PIXELS), so that an image is
// refused alike whichever decoder would have read it.
struct ImageSizeLimit {
  std::uint64_t width = std::uint64_t(1) << 20;
  std::uint64_t height = std::uint64_t(1) << 20;
  std::uint64_t pixels = std::uint64_t(1) << 30;

  static ImageSizeLimit fromEnvironment();
};

// Throws ImageRefused, naming the declared size, when `width` x `height` exceeds the limit.
void checkDeclaredSize(const std::string& path, std::uint64_t width, std::uint64_t height,
                       const ImageSizeLimit& limit = ImageSizeLimit::fromEnvironment());

}  // namespace kartilo::featmatch

#pragma once

#include <QString>
#include <QtGlobal>
#include <stdexcept>

namespace kartilo::common {

// An image the toolkit refuses to read: not a regular file, or more pixels than it decodes.
class ImageFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ImageFileError unless `path` (links followed) is a regular file. Opening a named pipe
// waits for a writer, a device never ends: only files are read as images.
void requireRegularImageFile(const QString& path);

// The most pixels an image may declare before it is decoded: OpenCV's guard, so the matching
// engine and the programs before it agree. OPENCV_IO_MAX_IMAGE_PIXELS when set to a positive whole
// number, otherwise 2^30.
qint64 maxImagePixels();

// Throws ImageFileError, naming the size, when `width` x `height` is above maxImagePixels().
void requireDecodableSize(const QString& path, qint64 width, qint64 height);

// Throws ImageFileError saying that the `width` x `height` pixels of `path` do not fit in memory.
[[noreturn]] void throwNotEnoughMemory(const QString& path, qint64 width, qint64 height);

}  // namespace kartilo::common

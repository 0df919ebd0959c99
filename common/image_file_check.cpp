#include "common/image_file_check.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace kartilo::common {
namespace {

constexpr qint64 kOpenCvDefaultMaxPixels = qint64(1) << 30;

QString kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("a named pipe");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
  return QStringLiteral("not a regular file");
}

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

void requireRegularImageFile(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
    throw ImageFileError(QStringLiteral("Cannot read the image \"%1\": %2.")
                             .arg(shown(path), QString::fromLocal8Bit(std::strerror(errno)))
                             .toStdString());
  }
  if (!S_ISREG(status.st_mode)) {
    throw ImageFileError(QStringLiteral("\"%1\" is %2, not an image file. Choose an image file.")
                             .arg(shown(path), kindOf(status.st_mode))
                             .toStdString());
  }
}

qint64 maxImagePixels() {
  bool whole = false;
  const qint64 set = qEnvironmentVariable("OPENCV_IO_MAX_IMAGE_PIXELS").toLongLong(&whole);
  return whole && set > 0 ? set : kOpenCvDefaultMaxPixels;
}

void requireDecodableSize(const QString& path, qint64 width, qint64 height) {
  const qint64 limit = maxImagePixels();
  if (width > 0 && height > 0 && width <= limit / height) return;
  if (width <= 0 || height <= 0) {
    throw ImageFileError(
        QStringLiteral("The image \"%1\" declares %2 x %3 pixels, which no image has.")
            .arg(shown(path))
            .arg(width)
            .arg(height)
            .toStdString());
  }
  throw ImageFileError(
      QStringLiteral("The image \"%1\" declares %2 x %3 pixels, more than the %4 pixels the "
                     "toolkit decodes (set OPENCV_IO_MAX_IMAGE_PIXELS to allow more).")
          .arg(shown(path))
          .arg(width)
          .arg(height)
          .arg(limit)
          .toStdString());
}

void throwNotEnoughMemory(const QString& path, qint64 width, qint64 height) {
  throw ImageFileError(
      QStringLiteral("Not enough memory to decode the image \"%1\" (%2 x %3 pixels).")
          .arg(shown(path))
          .arg(width)
          .arg(height)
          .toStdString());
}

}  // namespace kartilo::common

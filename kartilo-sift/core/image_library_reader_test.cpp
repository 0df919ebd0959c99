/*
 * Writes small pictures, broken files and special files into a temporary folder and checks how the
 * readers respond. The first test tells a declined picture, returned as nullopt, from an accepted
 * one with its pixel format. The second expects an exception naming the reason and the path,
 * whether the file enters through the image library, GDAL or the whole preparation. The third
 * moves the pixel limit through an environment variable, which is state of the whole process and
 * so is cleared at the end.
 */
#include "kartilo-sift/core/image_library_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>

#include "common/image_file_check.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/image_preparation.h"
#include "kartilo-sift/testing/test_rasters.h"

namespace kartilo::sift {
namespace {

// Which images the image library is trusted with; the others go to GDAL.
TEST(ReadWithImageLibraryTest, TakesOnlyWhatItDecodesFaithfully) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto path = [&](const char* name) { return dir.filePath(name); };
  const auto ramp = [](int band, int x, int) { return double(band * 10 + x); };

  // The alpha of 40 matters: converting to RGB32 drops it, giving an RGB TIFF, while the
  // unconverted save keeps a fourth band and must come back as premultiplied ARGB.
  QImage colour(20, 10, QImage::Format_ARGB32);
  colour.fill(qRgba(10, 20, 30, 40));
  ASSERT_TRUE(colour.convertToFormat(QImage::Format_RGB32).save(path("rgb8.tif")));
  ASSERT_TRUE(colour.save(path("rgba8.tif")));
  // These two differ only in band count: plainTiffLayout takes 16-bit data for a single band, and
  // from two bands on requires bytes.
  testing::writeRaster(path("grey16.tif"), "GTiff", 20, 10, 1, GDT_UInt16, ramp);
  testing::writeRaster(path("four16.tif"), "GTiff", 20, 10, 4, GDT_UInt16, ramp);
  // Four 8-bit bands that are not RGBA (a multispectral scene): Qt would keep band 1 only.
  testing::writeRaster(path("four8.tif"), "GTiff", 20, 10, 4, GDT_Byte, ramp);
  // A single band is not enough to be taken: its type must be byte or unsigned 16-bit, so floating
  // point goes to GDAL.
  testing::writeRaster(path("float.tif"), "GTiff", 20, 10, 1, GDT_Float32, ramp);
  testing::writeRaster(path("erdas.img"), "HFA", 20, 10, 3, GDT_Byte, ramp);
  // Qt can decode this PNG, so the refusal comes after reading, from the 16-bit format of the
  // decoded image.
  QImage deep(20, 10, QImage::Format_RGBA64);
  deep.fill(QColor(10, 20, 30));
  ASSERT_TRUE(deep.save(path("rgb16.png")));
  QImage photo(20, 10, QImage::Format_RGB32);
  photo.fill(Qt::red);
  // The extension and the content disagree on purpose; this is read only because the reader
  // decides the format from content.
  ASSERT_TRUE(photo.save(path("jpeg_named.png"), "jpeg"));
  // A regular file without a recognisable header passes the file check and declares no size, so
  // the failed read ends in nullopt and not in an exception.
  QFile text(path("text.jpg"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture");
  text.close();

  const struct {
    const char* name;
    bool taken;
    QImage::Format format;  // when taken
  } cases[] = {
      {"rgb8.tif", true, QImage::Format_RGB32},
      {"rgba8.tif", true, QImage::Format_ARGB32_Premultiplied},
      {"grey16.tif", true, QImage::Format_Grayscale16},
      {"jpeg_named.png", true, QImage::Format_RGB32},
      {"four16.tif", false, {}},
      {"four8.tif", false, {}},
      {"float.tif", false, {}},
      {"erdas.img", false, {}},
      {"rgb16.png", false, {}},
      {"text.jpg", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QImage> image = readWithImageLibrary(path(c.name));
    EXPECT_EQ(image.has_value(), c.taken);
    // Declined cases carry an empty format that must not be compared, and a wrongly declined one
    // has no image to dereference.
    if (image && c.taken) {
      EXPECT_EQ(image->format(), c.format);
      EXPECT_EQ(image->size(), QSize(20, 10));
    }
  }
}

// Nothing is decoded, or even opened, before the file is known to be a regular one of a size
// the toolkit decodes; every way in says so by name and size. A named pipe would hang an open.
TEST(ImageFileCheckTest, RefusesWhatIsNoRegularFileOrDeclaresTooManyPixels) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto path = [&](const char* name) { return dir.filePath(name); };
  ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.jpg")).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkdir(path("folder.jpg")));
  QFile bomb(path("bomb.jpg"));
  ASSERT_TRUE(bomb.open(QIODevice::WriteOnly));
  // 65500 x 65500 is 4,290,250,000 pixels, about four times the limit of 1,073,741,824, while the
  // file itself stays under 1000 bytes. Only a check on the header can refuse it before memory is
  // asked for.
  bomb.write(testing::jpegDeclaring(65500, 65500));
  bomb.close();
  ASSERT_LT(bomb.size(), 1000);
  // GDAL's sparse TIFF: a few hundred bytes for 100,000 x 100,000 pixels.
  testing::writeRaster(path("tiny.tif"), "GTiff", 1, 1, 1, GDT_Byte,
                       [](int, int, int) { return 0.0; });
  {
    GDALDriverH gtiff = GDALGetDriverByName("GTiff");
    const char* const sparse[] = {"SPARSE_OK=TRUE", "TILED=YES", nullptr};
    GDALDatasetH big = GDALCreate(gtiff, QFile::encodeName(path("bomb.tif")).constData(), 100000,
                                  100000, 1, GDT_Byte, const_cast<char**>(sparse));
    ASSERT_NE(big, nullptr);
    // Closing writes the header out, so the readers below find a complete file on disk.
    GDALClose(big);
  }

  // The expected texts spell out the default limit, so this test needs OPENCV_IO_MAX_IMAGE_PIXELS
  // to be unset.
  const struct {
    const char* name;
    const char* expected;
    bool imageLibrary;  // readWithImageLibrary sees it (the TIFF bomb only GDAL opens cheaply)
  } cases[] = {
      {"pipe.jpg", "is a named pipe, not an image file", true},
      {"folder.jpg", "is a folder, not an image file", true},
      {"missing.jpg", "No such file or directory", true},
      {"bomb.jpg", "declares 65500 x 65500 pixels, more than the 1073741824 pixels", true},
      {"bomb.tif", "declares 100000 x 100000 pixels, more than the 1073741824 pixels", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const QString image = path(test.name);
    // Catching the common base class lets one helper serve all three ways in, although
    // prepare_images rethrows a file error as UnreadableImageError. A call that returns normally
    // is reported as a failure.
    const auto expectRefusal = [&](const std::function<void()>& read) {
      try {
        read();
        ADD_FAILURE() << "read";
      } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(test.expected), std::string::npos) << message;
        EXPECT_NE(message.find(image.toStdString()), std::string::npos) << message;
      }
    };
    if (test.imageLibrary) {
      expectRefusal([&] { readWithImageLibrary(image); });
    }
    if (std::string(test.name) != "bomb.jpg") expectRefusal([&] { openRaster(image); });
    // The folder must exist and the subsampling size be in range, or prepare_images would throw
    // about its options before it looked at the image.
    PreparationOptions options;
    options.outputFolder = path("out");
    options.subsampling = 500;
    QDir().mkpath(options.outputFolder);
    expectRefusal([&] { prepare_images(image, ImageRole::Dataset, options); });
    // A refused image must leave no working copy behind; the cases share this folder, so a
    // leftover would also fail the later ones.
    EXPECT_TRUE(QDir(options.outputFolder).isEmpty());
  }
}

// The limit is OpenCV's, and follows OpenCV's variable, so the programs and the engine agree.
TEST(ImageFileCheckTest, TheLimitFollowsOpenCvsVariable) {
  QTemporaryDir dir;
  const QString image = dir.filePath("photo.jpg");
  QImage photo(20, 10, QImage::Format_RGB32);
  photo.fill(Qt::red);
  ASSERT_TRUE(photo.save(image, "jpeg"));
  // Holds only if the variable is not already set in the environment that runs the tests.
  EXPECT_EQ(common::maxImagePixels(), qint64(1) << 30);

  ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "200", 1);
  // The photo has 20 x 10 = 200 pixels, so a limit of 200 still admits it and 199 does not: the
  // bound is inclusive. The changes take effect within one process, so the limit must not be
  // cached.
  EXPECT_TRUE(readWithImageLibrary(image));
  ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "199", 1);
  EXPECT_THROW(readWithImageLibrary(image), common::ImageFileError);
  EXPECT_THROW(openRaster(image), common::ImageFileError);
  ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "nonsense", 1);
  // A value that is no number falls back to the default instead of becoming zero, which would
  // refuse every image.
  EXPECT_EQ(common::maxImagePixels(), qint64(1) << 30);
  ::unsetenv("OPENCV_IO_MAX_IMAGE_PIXELS");
}

}  // namespace
}  // namespace kartilo::sift

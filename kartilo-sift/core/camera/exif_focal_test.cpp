/*
 * Writes chosen EXIF tags into small JPEGs and checks the focal length that exifFocalPixels reads
 * back from them. A Case fills an empty tag block, which the parameterised test stores in a plain
 * grey photo in a temporary folder before it passes the photo's path on, so the tags must be on
 * disk by then. A separate test covers a file that is no picture and a path where no file exists.
 */
#include "kartilo-sift/core/camera/exif_focal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <functional>

namespace kartilo::sift {
namespace {

const QSize kStored(600, 400);

struct Case {
  const char* name;
  std::function<void(Exiv2::ExifData&)> tags;
  std::optional<double> focalPixels;
};

class ExifFocal : public ::testing::TestWithParam<Case> {};

TEST_P(ExifFocal, GivesTheFocalLengthInPixelsOfThePhotoAsStored) {
  QTemporaryDir folder;
  const QString photo = folder.filePath("photo.jpg");
  QImage image(kStored, QImage::Format_RGB32);
  image.fill(Qt::gray);
  ASSERT_TRUE(image.save(photo, "JPEG"));
  auto file = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
  file->readMetadata();
  Exiv2::ExifData exif;
  GetParam().tags(exif);
  file->setExifData(exif);
  file->writeMetadata();

  const std::optional<double> focal = exifFocalPixels(photo, kStored);
  // An assertion rather than an expectation: it ends the test when one side has a value and the
  // other has none, so the expected value below is not read when empty.
  ASSERT_EQ(focal.has_value(), GetParam().focalPixels.has_value());
  if (focal) {
    // The tolerance is relative, a millionth of the expected value: 0.0006 pixels for a focal
    // length of 600.
    EXPECT_NEAR(*focal, *GetParam().focalPixels, 1e-6 * *GetParam().focalPixels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tags, ExifFocal,
    ::testing::Values(
        // 24 mm on a sensor of 250 pixels per centimetre.
        Case{"FocalPlaneInCentimetres",
             [](Exiv2::ExifData& exif) {
               exif["Exif.Photo.FocalLength"] = Exiv2::Rational(24, 1);
               // 250 pixels per centimetre are 25 per millimetre, so 24 mm span 600 pixels.
               exif["Exif.Photo.FocalPlaneXResolution"] = Exiv2::Rational(250, 1);
               exif["Exif.Photo.FocalPlaneResolutionUnit"] = uint16_t(3);
             },
             24 * 25.0},
        // The camera's image was 2400 pixels wide; the stored copy is a quarter of it. Inches
        // when the unit is not given.
        Case{"ResizedCopyInInches",
             [](Exiv2::ExifData& exif) {
               exif["Exif.Photo.FocalLength"] = Exiv2::Rational(35, 1);
               // 5080 per inch are 200 per millimetre, so 35 mm span 7000 pixels of the 2400 wide
               // image, and 1750 of the 600 wide copy.
               exif["Exif.Photo.FocalPlaneXResolution"] = Exiv2::Rational(5080, 1);
               exif["Exif.Photo.PixelXDimension"] = uint32_t(2400);
             },
             35 * 200.0 / 4},
        Case{"OnlyThe35mmEquivalent",
             [](Exiv2::ExifData& exif) {
               exif["Exif.Photo.FocalLength"] = Exiv2::Rational(8, 1);
               // The 8 mm have no focal plane resolution to go with them. The photo's diagonal of
               // 721.11 pixels over the 43.27 mm of a 36 x 24 mm frame gives 16.67 pixels per
               // millimetre, so 50 mm make 833.3.
               exif["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(50);
             },
             50 * std::hypot(600.0, 400.0) / 43.266615},
        Case{"NoFocalLength", [](Exiv2::ExifData& exif) { exif["Exif.Image.Make"] = "Camera"; },
             std::nullopt},
        // A focal length without the sensor's size says nothing in pixels.
        Case{"FocalLengthAlone",
             [](Exiv2::ExifData& exif) { exif["Exif.Photo.FocalLength"] = Exiv2::Rational(24, 1); },
             std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExifFocal, AFileWithoutMetadataGivesNone) {
  QTemporaryDir folder;
  QFile file(folder.filePath("notes.jpg"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture");
  file.close();
  EXPECT_FALSE(exifFocalPixels(file.fileName(), kStored).has_value());
  EXPECT_FALSE(exifFocalPixels(folder.filePath("missing.jpg"), kStored).has_value());
}

}  // namespace
}  // namespace kartilo::sift

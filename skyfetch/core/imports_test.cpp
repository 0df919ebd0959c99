/*
 * Checks the position read from a photo's Exif tags and the area read from a georeferenced raster.
 * The photo tests tag a copy of a sample picture and read it back. The raster tests use a sample
 * of known corners, or small rasters written on the spot, and vary the projection file beside them
 * to see which source of the system wins. Tests that write files do so in a temporary folder of
 * their own, so the samples stay as they are.
 */
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>

#include "common/gdal_dataset.h"
#include "common/reference_system.h"
#include "common/testing/known_points.h"
#include "skyfetch/core/area_overview.h"
#include "skyfetch/core/exif_position.h"
#include "skyfetch/core/orthophoto_area.h"

namespace kartilo::skyfetch {
namespace {

const QString kSamples = KARTILO_SAMPLES_DIR;

// The tags are written into the picture itself, so each test needs its own copy. EXPECT is used
// because ASSERT cannot stand in a function that returns a value; after a failed copy the path is
// still returned.
QString photoCopy(const QTemporaryDir& dir) {
  const QString path = dir.filePath("photo.jpg");
  EXPECT_TRUE(QFile::copy(kSamples + "/../../featmatch/testdata/aero1.jpg", path));
  return path;
}

// Sets tags in place, each value given as text, with rationals as "numerator/denominator"
// separated by spaces. Reading the metadata first keeps the tags already there, and nothing
// reaches the file before writeMetadata.
void setExif(const QString& path, const std::map<std::string, std::string>& tags) {
  auto image = Exiv2::ImageFactory::open(path.toStdString());
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  for (const auto& [key, value] : tags) exif[key] = value;
  image->writeMetadata();
}

TEST(ReadPhotoPosition, SouthernAndWesternHemispheresAreNegative) {
  QTemporaryDir dir;
  const QString path = photoCopy(dir);
  setExif(path, {{"Exif.GPSInfo.GPSLatitudeRef", "S"},
                 {"Exif.GPSInfo.GPSLatitude", "33/1 30/1 0/1"},
                 {"Exif.GPSInfo.GPSLongitudeRef", "W"},
                 {"Exif.GPSInfo.GPSLongitude", "70/1 44/1 6000/100"}});
  // 33 + 30/60 is 33.5, and 70 + 44/60 + 60/3600 is 70.75, the seconds being 6000/100. The
  // references S and W turn both negative.
  const PhotoPosition position = readPhotoPosition(path);
  EXPECT_DOUBLE_EQ(position.lat, -33.5);
  EXPECT_DOUBLE_EQ(position.lon, -70.75);
}

TEST(ReadPhotoPosition, MissingReferenceMeansNorthEastAndBadTagsMeanZero) {
  QTemporaryDir dir;
  const QString path = photoCopy(dir);
  setExif(path, {{"Exif.GPSInfo.GPSLatitude", "10/1 6/1 36/1"},
                 {"Exif.GPSInfo.GPSLongitude", "70/1 30/0 0/1"}});  // zero denominator
  // Latitude is 10 + 6/60 + 36/3600 = 10.11, north because no reference says otherwise. The 30/0
  // minutes void the whole longitude: the result is 0, not the 70 degrees that could still be
  // read.
  const PhotoPosition position = readPhotoPosition(path);
  EXPECT_DOUBLE_EQ(position.lat, 10.11);
  EXPECT_DOUBLE_EQ(position.lon, 0.0);
}

TEST(ReadPhotoPosition, TooFewValuesMeanZero) {
  QTemporaryDir dir;
  const QString path = photoCopy(dir);
  setExif(path, {{"Exif.GPSInfo.GPSLatitude", "10/1 6/1"},
                 {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                 {"Exif.GPSInfo.GPSLongitude", "12/1 0/1 36/1"}});
  // Two values instead of three give 0 rather than 10.1. The longitude is judged on its own and
  // still reads 12 + 36/3600 = 12.01.
  const PhotoPosition position = readPhotoPosition(path);
  EXPECT_DOUBLE_EQ(position.lat, 0.0);
  EXPECT_DOUBLE_EQ(position.lon, 12.01);
}

TEST(ReadPhotoPosition, PhotoWithoutGpsIsAtZeroAndNonImageThrows) {
  QTemporaryDir dir;
  // Missing GPS tags are no error, so from these two values alone a caller cannot tell such a
  // photo from one taken at 0, 0.
  const PhotoPosition position = readPhotoPosition(photoCopy(dir));
  EXPECT_EQ(position.lat, 0.0);
  EXPECT_EQ(position.lon, 0.0);

  const QString text = dir.filePath("note.jpg");
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a photo");
  file.close();
  // The name ends in ".jpg", so it is the content that makes the reader throw.
  EXPECT_THROW(readPhotoPosition(text), std::runtime_error);
}

// Corners as gdalinfo reports them for this UTM 25S raster: 34d54'59.72"W 8d2'25.86"S and
// 34d49'33.48"W 7d57'0.82"S.
TEST(ReadOrthophotoArea, TransformsAProjectedRasterToDegrees) {
  const OrthophotoArea area = readOrthophotoArea(kSamples + "/olinda_base.tif");
  EXPECT_EQ(area.epsg, "31985");
  // The expected corners are rounded to 0.01 second, about 0.000003 degrees, which the tolerance
  // of 0.00001 leaves room for.
  EXPECT_NEAR(area.south, -(8 + 2 / 60.0 + 25.86 / 3600), 1e-5);
  EXPECT_NEAR(area.west, -(34 + 54 / 60.0 + 59.72 / 3600), 1e-5);
  EXPECT_NEAR(area.north, -(7 + 57 / 60.0 + 0.82 / 3600), 1e-5);
  EXPECT_NEAR(area.east, -(34 + 49 / 60.0 + 33.48 / 3600), 1e-5);
  EXPECT_DOUBLE_EQ(area.area.centreLat, (area.north + area.south) / 2);
  EXPECT_EQ(area.area.zoom, "12");  // 0.09 degrees tall

  // The readout becomes the raster's exact extent in the overview.
  const QString overview = pass_to_storevalues(area.area.readout);
  // Reading the text back checks that writer and parser agree on the format. The ASSERT ends the
  // test before an empty optional could be dereferenced below.
  const std::optional<GrabArea> frozen = parseOverview(overview);
  ASSERT_TRUE(frozen) << overview.toStdString();
  // The first line holds the top-left corner, latitude before longitude, with nine decimals.
  EXPECT_EQ(overview.section('\n', 0, 0),
            "TL=" + QString::number(area.north, 'f', 9) + "," + QString::number(area.west, 'f', 9));
  EXPECT_EQ(frozen->zoom, "12");
}

// A small raster whose lower-left corner lies on the known point of each system, and whose
// upper-right corner is one pixel further east and north.
TEST(ReadOrthophotoArea, FramesKnownPointsOfEverySystem) {
  // The GTiff driver is looked up by name below, which finds nothing until the drivers are
  // registered.
  GDALAllRegister();
  QTemporaryDir dir;
  for (const common::testing::KnownPoint& point : common::testing::kKnownPoints) {
    SCOPED_TRACE(point.epsg);
    const QString path = dir.filePath(QString("ortho_%1.tif").arg(point.epsg));
    // The pixel size is in the system's own units; 0.0001 degrees is about 11 metres of latitude,
    // close to the 10 units used for projected systems.
    const double pixel = point.geographic ? 1e-4 : 10.0;
    {
      // The inner block closes the dataset at its end, which writes the file out before the reader
      // opens it.
      const common::GdalDataset raster(GDALCreate(
          GDALGetDriverByName("GTiff"), path.toUtf8().constData(), 1, 1, 1, GDT_Byte, nullptr));
      ASSERT_TRUE(raster);
      // The origin is the upper-left corner, so it lies one pixel above the known point: with y =
      // 100 and a pixel of 10 the top is 110, and the single row brings the bottom back to 100.
      double geoTransform[6] = {point.x, pixel, 0.0, point.y + pixel, 0.0, -pixel};
      ASSERT_EQ(GDALSetGeoTransform(raster.get(), geoTransform), CE_None);
      const common::ReferenceSystem system = common::ReferenceSystem::fromEpsg(point.epsg);
      // The C function takes a non-const handle, hence the cast.
      ASSERT_EQ(GDALSetSpatialRef(raster.get(),
                                  OGRSpatialReference::ToHandle(
                                      const_cast<OGRSpatialReference*>(system.spatialReference()))),
                CE_None);
    }
    const OrthophotoArea area = readOrthophotoArea(path);
    EXPECT_EQ(area.epsg, point.epsg == 4326 ? QString() : QString::number(point.epsg));
    EXPECT_NEAR(area.west, point.lon, common::testing::kDegreeTolerance);
    EXPECT_NEAR(area.south, point.lat, common::testing::kDegreeTolerance);
    // The known point fixes only the lower-left corner; for the opposite one the order is all that
    // is checked.
    EXPECT_GT(area.east, area.west);
    EXPECT_GT(area.north, area.south);
  }
}

// GoogleTest builds a new fixture object for each test, so the folder starts empty every time and
// goes away with the test.
class OrthophotoCopyTest : public ::testing::Test {
 protected:
  // The sample raster with its world file, and a projection file of our choosing.
  QString copyWithProjection(const QByteArray& prj) {
    // Raster, world file and projection file share the base name "ortho", which ties the two side
    // files to the raster.
    const QString tif = dir_.filePath("ortho.tif");
    QFile::copy(kSamples + "/olinda_base.tif", tif);
    QFile::copy(kSamples + "/olinda_base.tfw", dir_.filePath("ortho.tfw"));
    QFile file(dir_.filePath("ortho.prj"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is closed, and so flushed, when `file` goes out of scope on return; the caller can
    // read it at once.
    file.write(prj);
    return tif;
  }
  QTemporaryDir dir_;
};

TEST_F(OrthophotoCopyTest, WebMercatorNameInTheProjectionFileWins) {
  const QString tif = copyWithProjection(
      "PROJCS[\"WGS_1984_Web_Mercator_Auxiliary_Sphere\",AUTHORITY[\"EPSG\",\"31985\"]]");
  // Name and authority contradict each other on purpose: 3857 can only come from the name, as both
  // the authority and the raster itself say 31985.
  EXPECT_EQ(orthophotoEpsg(tif), 3857);
}

TEST_F(OrthophotoCopyTest, GeographicRasterIsUsedAsItIsAndLeavesEpsgEmpty) {
  const QString tif = copyWithProjection(
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]");
  const OrthophotoArea area = readOrthophotoArea(tif);
  // The projection file overrules the raster's own 31985, and 4326 is reported as an empty code.
  EXPECT_EQ(area.epsg, "");
  // No transformation: the raster's own corners, x as longitude and y as latitude.
  EXPECT_NEAR(area.west, 288776.25, 1e-3);
  EXPECT_NEAR(area.north, 9120760.75, 1e-3);
  // The raster is 349 by 352 pixels of 28.5 units, so east is 288776.25 + 9946.5 = 298722.75.
  // Values this far outside the range of degrees show that no conversion took place.
  EXPECT_NEAR(area.east, 288776.25 + 349 * 28.5, 1e-3);
  EXPECT_NEAR(area.south, 9120760.75 - 352 * 28.5, 1e-3);
}

// A local system cannot be carried onto the earth; the raster's own code, where it has one,
// answers instead.
TEST_F(OrthophotoCopyTest, ProjectionFileWithoutCodeLetsTheRasterAnswerOrIsRefused) {
  const QString tif = copyWithProjection("LOCAL_CS[\"nowhere\"]");
  EXPECT_EQ(readOrthophotoArea(tif).epsg, "31985");

  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::gray);
  ASSERT_TRUE(image.save(dir_.filePath("plain.png")));
  QFile world(dir_.filePath("plain.wld"));
  ASSERT_TRUE(world.open(QIODevice::WriteOnly));
  // A world file gives the centre of the upper-left pixel, half a pixel inside the corner:
  // 288776.25 + 14.25 = 288790.5 and 9120760.75 - 14.25 = 9120746.5.
  world.write("28.5\n0\n0\n-28.5\n288790.5\n9120746.5\n");
  world.close();
  QFile::copy(dir_.filePath("ortho.prj"), dir_.filePath("plain.prj"));
  // The picture has no system of its own to fall back on, so the same projection file now leads to
  // a refusal. A file that does not exist ends in the same exception type.
  EXPECT_THROW(readOrthophotoArea(dir_.filePath("plain.png")), OrthophotoError);
  EXPECT_THROW(readOrthophotoArea(dir_.filePath("none.tif")), OrthophotoError);
}

// A system no EPSG code stands for still frames the area; the output field then gets no code
// but the system's name, so the window can say which system wants one.
TEST_F(OrthophotoCopyTest, SystemWithoutCodeGivesTheAreaAndItsName) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::gray);
  ASSERT_TRUE(image.save(dir_.filePath("grid.png")));
  QFile world(dir_.filePath("grid.wld"));
  ASSERT_TRUE(world.open(QIODevice::WriteOnly));
  // One-metre pixels whose lower-left corner is the grid's origin.
  world.write("1\n0\n0\n-1\n0.5\n3.5\n");
  world.close();
  QFile prj(dir_.filePath("grid.prj"));
  ASSERT_TRUE(prj.open(QIODevice::WriteOnly));
  prj.write(
      "PROJCS[\"Olinda local grid\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID["
      "\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
      "0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",0.0],"
      "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",-35.0],PARAMETER["
      "\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]");
  prj.close();

  const OrthophotoArea area = readOrthophotoArea(dir_.filePath("grid.png"));
  EXPECT_EQ(area.epsg, "");
  EXPECT_EQ(area.codelessSystem, "Olinda local grid");
  // The first pixel centre at 0.5, 3.5 puts the upper-left corner at 0, 4, and four rows of one
  // metre reach down to 0. With no false easting or northing, 0, 0 is where the central meridian,
  // -35, meets the equator.
  EXPECT_NEAR(area.west, -35.0, 1e-9);
  EXPECT_NEAR(area.south, 0.0, 1e-9);
  // A degree of meridian is about 110574 metres there, so the box is only some 0.000036 degrees
  // tall; hence the tight tolerance.
  EXPECT_NEAR(area.north, 4 / 110574.0, 1e-7);  // four metres of meridian at the equator

  // A system with a code must leave the name empty, since the name is the sign that a code is
  // wanted.
  EXPECT_EQ(readOrthophotoArea(kSamples + "/olinda_base.tif").codelessSystem, "");
}

// The toolkit's own form: a picture with a world file and an ESRI ".prj" without authority.
TEST_F(OrthophotoCopyTest, ImageWithWorldFileAndEsriProjectionFile) {
  // The picture has the sample's 349 by 352 pixels because a world file gives only pixel size and
  // position; with another size the corners would not match the sample's.
  QImage image(349, 352, QImage::Format_RGB32);
  image.fill(Qt::gray);
  ASSERT_TRUE(image.save(dir_.filePath("ortho.jpg"), "JPEG"));
  // The world file keeps its ".tfw" ending beside a JPEG, so the reader has to accept it there
  // too.
  ASSERT_TRUE(QFile::copy(kSamples + "/olinda_base.tfw", dir_.filePath("ortho.tfw")));
  ASSERT_TRUE(QFile::copy(kSamples + "/olinda_base.prj", dir_.filePath("ortho.prj")));
  const OrthophotoArea area = readOrthophotoArea(dir_.filePath("ortho.jpg"));
  const OrthophotoArea sample = readOrthophotoArea(kSamples + "/olinda_base.tif");
  EXPECT_EQ(area.epsg, "31985");
  EXPECT_NEAR(area.south, sample.south, 1e-9);
  EXPECT_NEAR(area.west, sample.west, 1e-9);
  EXPECT_NEAR(area.north, sample.north, 1e-9);
  EXPECT_NEAR(area.east, sample.east, 1e-9);
}

}  // namespace
}  // namespace kartilo::skyfetch

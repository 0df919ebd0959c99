#include "common/crs_detection.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <functional>

#include "common/crs_catalogue.h"
#include "common/testing/qt_printers.h"

namespace kartilo::common {

// Found by GoogleTest through the enum's namespace.
void PrintTo(ReferenceSource source, std::ostream* out) {
  switch (source) {
    case ReferenceSource::None:
      *out << "None";
      return;
    case ReferenceSource::ProjectionFile:
      *out << "ProjectionFile";
      return;
    case ReferenceSource::Raster:
      *out << "Raster";
      return;
  }
}

namespace {

const QString kTestData = QStringLiteral(KARTILO_COMMON_TESTDATA_DIR "/crs");
const QString kSamples = QStringLiteral(KARTILO_SAMPLES_DIR);

QByteArray readFixture(const QString& name) {
  QFile file(kTestData + "/" + name);
  if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << name.toStdString();
  return file.readAll();
}

QByteArray wkt2Of(int epsg) {
  OGRSpatialReference reference;
  EXPECT_EQ(reference.importFromEPSG(epsg), OGRERR_NONE);
  char* text = nullptr;
  const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
  EXPECT_EQ(reference.exportToWkt(&text, options), OGRERR_NONE);
  QByteArray wkt(text);
  CPLFree(text);
  return wkt;
}

TEST(ProjectionFilePath, DropsTheLastFourCharactersWhateverTheyAre) {
  EXPECT_EQ(projectionFilePath("/data/base.tif"), "/data/base.prj");
  // Not the suffix but four characters: a ".tiff" leaves its dot behind.
  EXPECT_EQ(projectionFilePath("/data/base.tiff"), "/data/base..prj");
}

struct TextCase {
  const char* label;
  std::function<QByteArray()> text;
  int code;
};

TEST(EpsgFromProjectionText, NamesCodesAsTheToolkitsProjectionFilesDo) {
  const TextCase cases[] = {
      {"ESRI Web Mercator", [] { return crsDefinitionFromProj("3857", CrsForm::EsriWkt); }, 3857},
      {"OGC Web Mercator", [] { return crsDefinitionFromProj("3857", CrsForm::Wkt); }, 3857},
      // Taken by its name alone: the text is cut short and would not parse.
      {"broken text naming Pseudo-Mercator",
       [] { return QByteArray("PROJCS[\"WGS 84 / Pseudo-Mercator\",GEOGCS["); }, 3857},
      // The root's AUTHORITY comes last in the text, after those of the datum and units.
      {"OGC WKT1", [] { return crsDefinitionFromProj("31985", CrsForm::Wkt); }, 31985},
      {"WKT2", [] { return wkt2Of(31985); }, 31985},
      // No authority at all: GDAL's matcher names it (and never the datum's 6674).
      {"ESRI WKT without authorities",
       [] { return crsDefinitionFromProj("31985", CrsForm::EsriWkt); }, 31985},
      // An unnamed datum matches SIRGAS 1995 and SIRGAS 2000 alike; the metre's 9001 names no
      // system.
      {"only the metre has an authority", [] { return readFixture("unit_authority_only.prj"); }, 0},
      {"authority code that is no number",
       [] {
         return crsDefinitionFromProj("31985", CrsForm::Wkt)
             .replace("\"EPSG\",\"31985\"", "\"EPSG\",\"31985a\"");
       },
       0},
      // GDAL's matcher is 70 % sure of an unnamed PROJ string: the definition stays, no code.
      {"PROJ string of a UTM zone",
       [] { return QByteArray("+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"); }, 0},
      {"transverse Mercator without EPSG code",
       [] { return QByteArray("+proj=tmerc +lon_0=25 +datum=WGS84"); }, 0},
      {"not WKT", [] { return QByteArray("SIRGAS 2000 UTM 25S"); }, 0},
      {"empty", [] { return QByteArray(); }, 0},
  };
  for (const TextCase& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(epsgFromProjectionText(test.text()), test.code);
  }
}

class DetectBaseImageReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GDALAllRegister();
    // Reading must not leave .aux.xml files beside the shared samples.
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
  }

  QString path(const QString& name) const { return dir_.filePath(name); }

  QString writeFile(const QString& name, const QByteArray& bytes) const {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    file.write(bytes);
    return file.fileName();
  }

  QString copyFixture(const QString& fixture, const QString& name) const {
    EXPECT_TRUE(QFile::copy(kTestData + "/" + fixture, path(name))) << name.toStdString();
    return path(name);
  }

  // A small GeoTIFF near Olinda in EPSG `epsg` (or, for 0, in the system `definition`), with
  // no projection file.
  QString makeGeoTiff(const QString& name, int width, int height, int epsg,
                      const char* definition = nullptr) const {
    const QByteArray file = QFile::encodeName(path(name));
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), file.constData(), width, height,
                                      1, GDT_Byte, nullptr);
    EXPECT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
    if (dataset == nullptr) return path(name);
    double geoTransform[6] = {-34.9, 0.001, 0.0, -8.0, 0.0, -0.001};
    EXPECT_EQ(GDALSetGeoTransform(dataset, geoTransform), CE_None);
    OGRSpatialReference reference;
    EXPECT_EQ(epsg > 0 ? reference.importFromEPSG(epsg) : reference.SetFromUserInput(definition),
              OGRERR_NONE);
    EXPECT_EQ(GDALSetSpatialRef(dataset, OGRSpatialReference::ToHandle(&reference)), CE_None);
    GDALClose(dataset);
    return path(name);
  }

  QTemporaryDir dir_;
};

struct FileCase {
  const char* label;
  std::function<QString()> image;  // makes the files and gives the image's path
  const char* codeText;
  ReferenceSource source;
  std::optional<int> sliderMaximum;
};

TEST_F(DetectBaseImageReference, FindsTheCodeOrSaysThereIsNone) {
  ASSERT_TRUE(dir_.isValid());
  const FileCase cases[] = {
      // Its ESRI projection file has no code, so the GeoTIFF's own 31985 decides.
      {"Olinda sample with its ESRI .prj", [] { return kSamples + "/olinda_base.tif"; }, "31985",
       ReferenceSource::Raster, 352},
      {"GeoTIFF in 4326 without .prj", [&] { return makeGeoTiff("wide.tif", 7, 5, 4326); }, "4326",
       ReferenceSource::Raster, 7},
      {"raster one pixel high", [&] { return makeGeoTiff("strip.tif", 7, 1, 4326); }, "4326",
       ReferenceSource::Raster, std::nullopt},
      {".prj that is no WKT",
       [&] {
         writeFile("noise.prj", "not a projection");
         return makeGeoTiff("noise.tif", 4, 6, 4326);
       },
       "4326", ReferenceSource::Raster, 6},
      // The projection file wins over the raster, whose size is then not read.
      {".prj naming Pseudo-Mercator",
       [&] {
         writeFile("pseudo.prj", crsDefinitionFromProj("3857", CrsForm::Wkt));
         return makeGeoTiff("pseudo.tif", 7, 5, 4326);
       },
       "3857", ReferenceSource::ProjectionFile, std::nullopt},
      {".prj in ESRI Web Mercator",
       [&] {
         copyFixture("web_mercator_esri.prj", "esri.prj");
         return makeGeoTiff("esri.tif", 7, 5, 4326);
       },
       "3857", ReferenceSource::ProjectionFile, std::nullopt},
      // Neither names a code (the metre's 9001 names none): the .prj's definition stays.
      {"DEM with a .prj whose only authority is the metre",
       [&] {
         copyFixture("unit_authority_only.prj", "dem.prj");
         return copyFixture("olinda_dem_utm25s.tif", "dem.tif");
       },
       "00000", ReferenceSource::ProjectionFile, 111},
      // An unnamed datum: not the degree's 9122 that GDAL's attribute look-up meets first.
      {"DEM alone", [] { return kTestData + "/olinda_dem_utm25s.tif"; }, "00000",
       ReferenceSource::Raster, 111},
      {"DEM with the sample's ESRI .prj beside it",
       [&] {
         QFile::copy(kSamples + "/olinda_base.prj", path("named.prj"));
         return copyFixture("olinda_dem_utm25s.tif", "named.tif");
       },
       "31985", ReferenceSource::ProjectionFile, 111},
      {"PNG with a world file",
       [&] {
         QImage image(6, 9, QImage::Format_RGB32);
         image.fill(Qt::gray);
         EXPECT_TRUE(image.save(path("plain.png")));
         writeFile("plain.wld", "28.5\n0\n0\n-28.5\n288790.5\n9120746.5\n");
         return path("plain.png");
       },
       "00000", ReferenceSource::None, 9},
      // X bitmaps have no GDAL driver; the image library still knows their size.
      {"image only the image library reads",
       [&] {
         return writeFile("bitmap.xbm",
                          "#define b_width 11\n#define b_height 3\n"
                          "static char b_bits[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};\n");
       },
       "00000", ReferenceSource::None, 11},
      {"file nothing reads", [&] { return writeFile("broken.tif", "not an image"); }, "00000",
       ReferenceSource::None, std::nullopt},
      {"missing file", [&] { return path("absent.tif"); }, "00000", ReferenceSource::None,
       std::nullopt},
  };
  for (const FileCase& test : cases) {
    SCOPED_TRACE(test.label);
    const BaseImageReference reference = detectBaseImageReference(test.image());
    EXPECT_EQ(reference.codeText(), QString(test.codeText));
    EXPECT_EQ(reference.source, test.source);
    EXPECT_EQ(reference.sliderMaximum, test.sliderMaximum);
    EXPECT_EQ(reference.failure.isEmpty(), reference.recognized())
        << reference.failure.toStdString();
    EXPECT_EQ(reference.system.epsg(), reference.code);
  }
}

TEST_F(DetectBaseImageReference, SaysWhyNothingWasRecognised) {
  ASSERT_TRUE(dir_.isValid());
  writeFile("plain.prj", "not a projection");
  const BaseImageReference reference =
      detectBaseImageReference(writeFile("plain.tif", "not an image"));
  EXPECT_EQ(reference.code, 0);
  EXPECT_TRUE(reference.failure.contains("projection file names no system"))
      << reference.failure.toStdString();
  EXPECT_TRUE(reference.failure.contains("GDAL cannot open")) << reference.failure.toStdString();
}

// The toolkit's own output form: an image, a world file and an ESRI ".prj" without authority.
TEST_F(DetectBaseImageReference, RecognisesAnImageWithWorldFileAndEsriProjectionFile) {
  ASSERT_TRUE(dir_.isValid());
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  for (const char* world : {"jgw", "jpw", "wld", "tfw"}) {
    SCOPED_TRACE(world);
    const QString stem = QStringLiteral("base_") + world;
    ASSERT_TRUE(image.save(path(stem + ".jpg"), "JPEG"));
    ASSERT_TRUE(QFile::copy(kSamples + "/olinda_base.tfw", path(stem + "." + world)));
    ASSERT_TRUE(QFile::copy(kSamples + "/olinda_base.prj", path(stem + ".prj")));
    const BaseImageReference reference = detectBaseImageReference(path(stem + ".jpg"));
    EXPECT_EQ(reference.codeText(), "31985");
    EXPECT_EQ(reference.source, ReferenceSource::ProjectionFile);
    EXPECT_EQ(reference.system.identification(), Identification::Matcher);

    // GDAL's JPEG driver does not read a ".tfw"; the side-file reading does.
    const GdalDataset raster = openGeoreferencedRaster(path(stem + ".jpg"));
    double geoTransform[6] = {};
    ASSERT_EQ(GDALGetGeoTransform(raster.get(), geoTransform), CE_None);
    // The world file names the upper-left pixel's centre, the geotransform its corner.
    EXPECT_NEAR(geoTransform[0], 288790.5 - 28.5 / 2, 1e-3);
    EXPECT_NEAR(geoTransform[3], 9120746.5 + 28.5 / 2, 1e-3);
    EXPECT_NEAR(geoTransform[5], -28.5, 1e-6);
  }
}

TEST_F(DetectBaseImageReference, KeepsTheDefinitionOfASystemWithoutCode) {
  ASSERT_TRUE(dir_.isValid());
  const QString image = makeGeoTiff("grid.tif", 7, 5, 0, "+proj=tmerc +lon_0=25 +datum=WGS84");
  const BaseImageReference reference = detectBaseImageReference(image);
  // Not 4326, the code of its geographic base.
  EXPECT_EQ(reference.codeText(), "00000");
  EXPECT_TRUE(reference.georeferenced());
  EXPECT_EQ(reference.source, ReferenceSource::Raster);
  EXPECT_FALSE(reference.failure.isEmpty());
  const QByteArray esri = reference.system.esriWkt();
  EXPECT_TRUE(esri.contains("Transverse_Mercator")) << esri.toStdString();
  EXPECT_TRUE(esri.contains("25.0")) << esri.toStdString();
}

TEST_F(DetectBaseImageReference, ReadsTheRastersOwnCodeInEverySystem) {
  ASSERT_TRUE(dir_.isValid());
  for (const int epsg : {4674, 4258, 3006, 31468, 2193, 3035}) {
    SCOPED_TRACE(epsg);
    const BaseImageReference reference =
        detectBaseImageReference(makeGeoTiff(QString("in_%1.tif").arg(epsg), 7, 5, epsg));
    EXPECT_EQ(reference.code, epsg);
    EXPECT_EQ(reference.source, ReferenceSource::Raster);
  }
}

// Opening a named pipe waits for a writer: the window would freeze on choosing one.
TEST_F(DetectBaseImageReference, ANamedPipeIsNotOpened) {
  ASSERT_TRUE(dir_.isValid());
  const QString pipe = path("pipe.tif");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  const BaseImageReference reference = detectBaseImageReference(pipe);
  EXPECT_EQ(reference.code, 0);
  EXPECT_TRUE(reference.failure.contains("is a named pipe")) << reference.failure.toStdString();
}

TEST_F(DetectBaseImageReference, UnreadableProjectionFileIsAnError) {
  ASSERT_TRUE(dir_.isValid());
  const QString image = makeGeoTiff("base.tif", 7, 5, 4326);
  // Present but not a readable file; permissions would not stop a test run as root.
  ASSERT_TRUE(QDir(dir_.path()).mkdir("base.prj"));
  try {
    detectBaseImageReference(image);
    ADD_FAILURE() << "no error for an unreadable projection file";
  } catch (const ProjectionFileError& error) {
    EXPECT_TRUE(QString(error.what()).contains(QDir::toNativeSeparators(path("base.prj"))))
        << error.what();
  }
}

}  // namespace
}  // namespace kartilo::common

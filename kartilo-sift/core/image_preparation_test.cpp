/*
 * Runs prepare_images on small real image files written to a temporary folder and checks four
 * results together: the returned PreparedImage, the pixels of the copy, the side files next to it
 * and the log entries. The fixture holds the options and the log that its prepare helper uses, so
 * a test changes options_, calls prepare and then reads the copy back by its content, since the
 * file name need not match the format inside. Expected greys are worked out from the input
 * colours, with a tolerance where the copy is JPEG data. Table-driven tests reuse one fixture
 * across their cases, so each case must set again what the previous one changed.
 */
#include "kartilo-sift/core/image_preparation.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <cmath>
#include <vector>

#include "common/crs_catalogue.h"
#include "common/testing/loopback_http_server.h"
#include "common/testing/qt_printers.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/testing/test_rasters.h"

namespace kartilo::sift {
namespace {

using testing::bt601;
using testing::holdsJpegData;
using testing::readByContent;

// Expected second log entry for a dataset image while options_.detector keeps its default; a
// different detector changes the word before "ing", as the georeferenced base test shows.
const QString kSiftBanner = "##########################\n\nSIFTing...\n";

// GoogleTest builds a new fixture for each test, so options, log entries and files cannot leak
// from one test into another, but they do persist between the loop passes inside one test.
class PreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkpath("in"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
    // An empty name resolves to the output folder itself, a form the tests also use to empty or
    // inspect it.
    options_.outputFolder = out("");
    // The options keep only a pointer, so the configuration must outlive every prepare call;
    // builtin_ is declared before options_ and is therefore destroyed after it.
    options_.toolkitConfig = &builtin_;
  }

  QString in(const QString& name) const { return QDir(dir_.filePath("in")).filePath(name); }
  QString out(const QString& name) const {
    return QDir(dir_.filePath("out")).absoluteFilePath(name);
  }

  // Uses options_ as they stand at the moment of the call and appends to log_ without clearing it,
  // so a loop that compares log entries has to clear log_ first.
  PreparedImage prepare(const QString& path, ImageRole role) {
    return prepare_images(path, role, options_, [this](const QString& entry) { log_ << entry; });
  }

  // Deletes the folder and everything in it when the fixture is destroyed, inputs and copies
  // alike.
  QTemporaryDir dir_;
  common::ToolkitConfig builtin_;
  PreparationOptions options_;
  QStringList log_;
};

// A new QImage has undefined pixels, so the fill is what makes the picture uniform; RGB32 keeps it
// opaque, with no alpha to flatten.
QImage filled(QSize size, QRgb colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// For a grey pixel qGray returns the value unchanged, because its weights add up to one; on a
// coloured pixel it would use weights of its own, so expected values come from bt601 instead.
int greyAt(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

// Returns the lines in file order: index 0 is the pixel width, 3 the negative pixel height, 4 and
// 5 the centre of the top-left pixel. A file that cannot be opened gives an empty list, which the
// size check then reports.
QStringList worldFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// A missing file and an empty one both give an empty array, so tests that expect no file ask
// QFile::exists.
QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 64 x 48, in 16-pixel blocks (whole JPEG blocks, so the grey values survive compression):
// transparent, opaque red, opaque blue, half-transparent blue.
TEST_F(PreparationTest, PalettePngIsFlattenedOnWhiteIntoGreyJpeg) {
  QImage palette(64, 48, QImage::Format_Indexed8);
  // Entry 0 is black with zero alpha: dropping the alpha instead of blending on white would give 0
  // where the test expects 255.
  palette.setColorTable(
      {qRgba(0, 0, 0, 0), qRgb(255, 0, 0), qRgb(0, 0, 255), qRgba(0, 0, 255, 128)});
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) palette.setPixel(x, y, uint(x / 16));
  }
  ASSERT_TRUE(palette.save(in("sketch.png")));
  // Reads the file back to prove that the input still reaches the code as a palette image;
  // otherwise the test would pass without covering that case.
  ASSERT_EQ(QImage(in("sketch.png")).format(), QImage::Format_Indexed8);

  const PreparedImage prepared = prepare(in("sketch.png"), ImageRole::Dataset);

  EXPECT_EQ(prepared.path, out("SCALED_sketch.jpg"));
  EXPECT_EQ(prepared.way, PreparationWay::ImageLibrary);
  EXPECT_EQ(prepared.sx, 1.0);
  EXPECT_EQ(prepared.sy, 1.0);
  EXPECT_EQ(log_, QStringList({"Dataset image: correctly processed.[code:P]", kSiftBanner}));
  ASSERT_TRUE(holdsJpegData(prepared.path));
  const QImage copy = readByContent(prepared.path);
  EXPECT_EQ(copy.format(), QImage::Format_Grayscale8);
  EXPECT_EQ(copy.size(), QSize(64, 48));
  // The probes sit in the middle of each 16-pixel block (8, 24, 40, 56), away from the colour
  // edges.
  EXPECT_NEAR(greyAt(copy, 8, 24), 255, 2);
  EXPECT_NEAR(greyAt(copy, 24, 24), bt601(255, 0, 0), 2);
  EXPECT_NEAR(greyAt(copy, 40, 24), bt601(0, 0, 255), 2);
  // Blue at alpha 128 over white leaves 255 * 127 / 255 = 127 in red and green and 255 in blue;
  // the blend rounds once more, hence the wider tolerance.
  EXPECT_NEAR(greyAt(copy, 56, 24), bt601(127, 127, 255), 3);
}

// Bands that vary along x only, so approximate (sampled) statistics still see each band's
// whole range.
TEST_F(PreparationTest, SixteenBitFourBandGeoTiffIsStretchedPerBandByGdal) {
  // The callback gets band numbers counted from 1. The fourth band has a range of its own and is
  // left out of the expected grey, so a copy that mixed it in would fail.
  testing::writeRaster(in("multi.tif"), "GTiff", 300, 200, 4, GDT_UInt16,
                       [](int band, int x, int) -> double {
                         switch (band) {
                           case 1:
                             return 1000 + 10 * x;  // 1000..3990
                           case 2:
                             return 50000 - 100 * x;  // 20100..50000, falling
                           case 3:
                             return 500 + 3 * (x % 100);  // 500..797
                           default:
                             return 200 * x;
                         }
                       });
  options_.subsampling = 300;  // keeps the size, so pixels compare one to one

  const PreparedImage prepared = prepare(in("multi.tif"), ImageRole::Dataset);

  EXPECT_EQ(prepared.path, out("SCALED_multi.png"));
  EXPECT_EQ(prepared.way, PreparationWay::Gdal);
  EXPECT_EQ(log_, QStringList({"Dataset image: correctly processed.[code:G]", kSiftBanner}));
  // Here the .png name holds real PNG data, unlike the georeferenced base, whose .png holds JPEG
  // data.
  EXPECT_FALSE(holdsJpegData(prepared.path));
  const QImage copy = readByContent(prepared.path);
  ASSERT_EQ(copy.format(), QImage::Format_Grayscale8);
  ASSERT_EQ(copy.size(), QSize(300, 200));
  for (int x : {0, 50, 150, 299}) {
    SCOPED_TRACE(x);
    // Each band is stretched from its own minimum and maximum to 0..255. At x = 150 band 1 holds
    // 2500, so (2500 - 1000) / 2990 * 255 gives 128; the falling band 2 gives 127 and band 3, at
    // 50 of 99, gives 129.
    const double rising = x * 255.0 / 299;
    const int r = int(std::lround(rising));
    const int g = int(std::lround(255 - rising));
    const int b = int(std::lround((x % 100) * 255.0 / 99));
    EXPECT_NEAR(greyAt(copy, x, 100), bt601(r, g, b), 1);
  }
}

// The image library never enlarges and turns inside the canvas; GDAL gives exactly the
// target size and turns with a grown canvas. Left half 200, right half 100.
TEST_F(PreparationTest, SizesFactorsAndTurnOfBothWays) {
  // The 300-pixel-wide cases never reach x = 500 and are uniformly 200, which is why they list no
  // probes.
  const auto halves = [](int, int x, int) { return x < 500 ? 200.0 : 100.0; };
  struct Probe {
    QPoint at;
    int grey;
  };
  // With a longest side of 500, small.img grows to 500 x 333 (200 * 500 / 300 = 333.3), so sx is
  // 300 / 500 = 0.6 and sy is 200 / 333. The turned wide.png fills only x = 125 to 375 of its
  // 500-pixel copy, so the probes at 60 and 440 are black. The turned wide.img has a 500 x 1000
  // canvas, halved to 250 x 500.
  const struct {
    const char* name;
    QSize size;
    int rotation;
    bool gdal;
    QSize copySize;
    double sx;
    double sy;
    std::vector<Probe> probes;
  } cases[] = {
      {"small.png", {300, 200}, 0, false, {300, 200}, 1.0, 1.0, {}},
      {"small.img", {300, 200}, 0, true, {500, 333}, 0.6, 200.0 / 333, {}},
      // Counter-clockwise: the right half (100) comes on top; the turned picture is 500 wide
      // in the 1000-wide canvas, black beside it.
      {"wide.png",
       {1000, 500},
       90,
       false,
       {500, 250},
       2.0,
       2.0,
       {{{250, 60}, 100}, {{250, 190}, 200}, {{60, 125}, 0}, {{440, 125}, 0}}},
      // Stretched from 100..200 to 0..255, whole picture kept.
      {"wide.img",
       {1000, 500},
       90,
       true,
       {250, 500},
       2.0,
       2.0,
       {{{125, 100}, 0}, {{125, 400}, 255}, {{5, 5}, 0}, {{245, 495}, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    if (c.gdal) {
      // The image library does not read HFA files, so this format forces the way through GDAL.
      testing::writeRaster(in(c.name), "HFA", c.size.width(), c.size.height(), 3, GDT_Byte, halves);
    } else {
      QImage image(c.size, QImage::Format_Grayscale8);
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) image.scanLine(y)[x] = uchar(halves(1, x, y));
      }
      ASSERT_TRUE(image.save(in(c.name)));
    }
    options_.rotation = c.rotation;

    const PreparedImage prepared = prepare(in(c.name), ImageRole::Dataset);

    EXPECT_EQ(prepared.way, c.gdal ? PreparationWay::Gdal : PreparationWay::ImageLibrary);
    // Removing the four-character extension leaves the same stem for small.png and small.img; the
    // two ways write different extensions, so their copies do not collide.
    EXPECT_EQ(prepared.path,
              out(QString("SCALED_") + QString(c.name).chopped(4) + (c.gdal ? ".png" : ".jpg")));
    EXPECT_DOUBLE_EQ(prepared.sx, c.sx);
    EXPECT_DOUBLE_EQ(prepared.sy, c.sy);
    const QImage copy = readByContent(prepared.path);
    EXPECT_EQ(copy.size(), c.copySize);
    EXPECT_EQ(copy.format(), QImage::Format_Grayscale8);
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(::testing::Message() << probe.at.x() << "," << probe.at.y());
      // PNG is lossless, so the GDAL greys must match exactly; the JPEG copies get a tolerance of
      // 3.
      EXPECT_NEAR(greyAt(copy, probe.at.x(), probe.at.y()), probe.grey, c.gdal ? 0 : 3);
    }
  }
}

TEST_F(PreparationTest, FullResolutionKeepsSizeAndTakesTheBareStem) {
  ASSERT_TRUE(filled({1000, 500}, qRgb(30, 60, 220)).save(in("photo.png")));
  options_.fullResolution = true;
  // A turn about the centre keeps pixel (500, 250) in place, while the unchanged canvas size
  // leaves the corners without picture.
  options_.rotation = 45;
  const PreparedImage prepared = prepare(in("photo.png"), ImageRole::Dataset);
  EXPECT_EQ(prepared.path, out("photo.jpg"));
  EXPECT_EQ(prepared.sx, 1.0);
  EXPECT_EQ(prepared.sy, 1.0);
  const QImage copy = readByContent(prepared.path);
  EXPECT_EQ(copy.size(), QSize(1000, 500));
  EXPECT_NEAR(greyAt(copy, 500, 250), bt601(30, 60, 220), 2);
  EXPECT_NEAR(greyAt(copy, 10, 10), 0, 2);  // corner uncovered by the turn
}

TEST_F(PreparationTest, UnreferencedBaseBecomesUncompressedGreyTiff) {
  ASSERT_TRUE(filled({1000, 2000}, qRgb(255, 0, 0)).save(in("plan.png")));
  const PreparedImage prepared = prepare(in("plan.png"), ImageRole::Base);

  EXPECT_EQ(prepared.path, out("SCALED_plan.tif"));
  // The copy is four times smaller than the input, yet the factors stay 1: for a base they do not
  // report the shrink.
  EXPECT_EQ(prepared.sx, 1.0);
  EXPECT_EQ(prepared.sy, 1.0);
  EXPECT_TRUE(log_.isEmpty());
  const QImage copy = readByContent(prepared.path);
  EXPECT_EQ(copy.format(), QImage::Format_Grayscale8);
  EXPECT_EQ(copy.size(), QSize(250, 500));
  // Compared exactly, since an uncompressed TIFF loses nothing.
  EXPECT_EQ(greyAt(copy, 125, 250), bt601(255, 0, 0));
  const GdalDataset tiff = openRaster(prepared.path);
  EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(tiff.get())), "GTiff");
  // GDAL gives this item only for compressed files, so a null pointer means uncompressed data.
  EXPECT_EQ(GDALGetMetadataItem(tiff.get(), "COMPRESSION", "IMAGE_STRUCTURE"), nullptr);
  EXPECT_FALSE(QFile::exists(out("SCALED_plan.prj")));
}

// Olinda: 349 x 352 pixels of 28.5 m from (288776.25, 9120760.75), EPSG:31985.
TEST_F(PreparationTest, GeoreferencedBaseGetsWorldAndProjectionFilesAndJpegData) {
  const QString base = testing::samplesDir() + "/olinda_base.tif";
  const QByteArray catalogueText =
      common::crsDefinition("31985", common::CrsForm::EsriWkt, builtin_);
  const struct {
    const char* outputEpsg;
    const char* detector;
    const char* worldFile;
    const char* absentWorldFile;
    const char* banner;
  } cases[] = {
      {"", "SIFT", ".wld", ".tfw", "##########################\n\nSIFTing...\n"},
      {"4326", "SuperGLUE", ".tfw", ".wld", "##########################\n\nSUPERGLUEing...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outputEpsg);
    // Without emptying the folder, the .wld file of the first case would still be there when the
    // second case checks that none exists.
    QDir(out("")).removeRecursively();
    QDir().mkpath(out(""));
    log_.clear();
    options_.recognizedEpsg = "31985";
    options_.outputEpsg = c.outputEpsg;
    options_.detector = c.detector;

    const PreparedImage prepared = prepare(base, ImageRole::Base);

    EXPECT_EQ(prepared.path, out("SCALED_olinda_base.png"));
    EXPECT_EQ(log_, QStringList({"Base image: correctly processed.", c.banner}));
    EXPECT_TRUE(holdsJpegData(prepared.path));
    const QImage copy = readByContent(prepared.path);
    EXPECT_EQ(copy.format(), QImage::Format_Grayscale8);
    // The height grows from 352 to 500, and the width follows as 349 * 500 / 352 = 495.7, cut to
    // 495.
    EXPECT_EQ(copy.size(), QSize(495, 500));
    // The system of the copy's world file: the output system when the copy is reprojected.
    EXPECT_EQ(contents(out("SCALED_olinda_base.prj")),
              QString(c.outputEpsg).isEmpty()
                  ? catalogueText
                  : common::crsDefinition(c.outputEpsg, common::CrsForm::EsriWkt, builtin_));
    EXPECT_FALSE(QFile::exists(out(QString("SCALED_olinda_base") + c.absentWorldFile)));
    const QStringList world = worldFile(out(QString("SCALED_olinda_base") + c.worldFile));
    ASSERT_EQ(world.size(), 6);
    if (QString(c.outputEpsg).isEmpty()) {
      // The copy covers the same ground with more pixels: 9946.5 m over 495 columns is about 20.09
      // m per pixel, and 10032 m over 500 rows about 20.06 m, negative because rows run south.
      const double a = 349 * 28.5 / 495;
      const double e = -352 * 28.5 / 500;
      EXPECT_NEAR(world[0].toDouble(), a, 1e-6);
      EXPECT_NEAR(world[3].toDouble(), e, 1e-6);
      EXPECT_NEAR(world[4].toDouble(), 288776.25 + a / 2, 1e-4);  // centre of the first pixel
      EXPECT_NEAR(world[5].toDouble(), 9120760.75 + e / 2, 1e-4);
    } else {
      // Degrees: Olinda lies near 34.9 W, 8.0 S.
      EXPECT_NEAR(world[4].toDouble(), -34.9, 0.1);
      EXPECT_NEAR(world[5].toDouble(), -7.95, 0.1);
      // A pixel of about 20 m is roughly 0.0002 degrees, so a world file still in metres would
      // fail here.
      EXPECT_LT(std::abs(world[0].toDouble()), 0.001);
    }
  }
}

// A regional orthophoto of more pixels than the toolkit decodes whole (a sparse GeoTIFF that
// stores one bright tile): shrunk to its working copy by reduced reads, reprojected or not, and
// refused at full resolution, where the engine would have to decode it whole.
TEST_F(PreparationTest, BaseOfAnySizeIsShrunkByReducedReadsAndRefusedAtFullResolution) {
  const QString base = in("regional.tif");
  testing::writeSparseRegionalBase(base);
  {
    // Opened for update to add the position and reference system to the existing file. GDALClose
    // must come before prepare, because it writes these changes to disk.
    const GDALDatasetH large = GDALOpen(base.toUtf8().constData(), GA_Update);
    ASSERT_NE(large, nullptr);
    // GDAL's order: left edge, pixel width, row rotation, top edge, column rotation, pixel height.
    // At 0.5 m per pixel the raster covers 18 by 16 km.
    double world[] = {288790.5, 0.5, 0, 9120746.5, 0, -0.5};
    GDALSetGeoTransform(large, world);
    GDALSetProjection(
        large, common::crsDefinition("31985", common::CrsForm::EsriWkt, builtin_).constData());
    GDALClose(large);
  }
  options_.recognizedEpsg = "31985";
  options_.subsampling = 500;
  // Both systems are UTM zone 25 South in metres, so reprojecting barely changes the shape and the
  // same sizes and probes serve both passes: 32000 * 500 / 36000 = 444.
  for (const char* outputEpsg : {"", "32725"}) {
    SCOPED_TRACE(outputEpsg);
    options_.outputEpsg = outputEpsg;
    const PreparedImage prepared = prepare(base, ImageRole::Base);
    EXPECT_EQ(prepared.originalSize, QSize(36000, 32000));
    const QImage copy = readByContent(prepared.path);
    EXPECT_NEAR(copy.width(), 500, 2);
    EXPECT_NEAR(copy.height(), 444, 2);
    // One copy pixel stands for 72 source pixels, so this probe looks near source pixel 720 in
    // both directions, inside the bright tile.
    EXPECT_NEAR(greyAt(copy, 10, 10), 220, 3);
    EXPECT_NEAR(greyAt(copy, 250, 250), 0, 3);
  }
  options_.outputEpsg.clear();
  options_.fullResolution = true;
  try {
    prepare(base, ImageRole::Base);
    // Reached only when nothing was thrown; without it a missing refusal would pass silently.
    ADD_FAILURE() << "prepared at full resolution";
  } catch (const PreparationError& error) {
    EXPECT_TRUE(QString(error.what()).contains("has 36000 x 32000 pixels: at full resolution"))
        << error.what();
  }
  EXPECT_FALSE(QFile::exists(out("regional.tif")));
}

// The grey of the base copy, and a rerun over the files of a first run.
TEST_F(PreparationTest, GeoreferencedBaseGreyFollowsBt601AndRerunsReplaceTheCopy) {
  const QString base = in("quadrants.tif");
  testing::writeRaster(base, "GTiff", 400, 200, 3, GDT_Byte, [](int band, int x, int) {
    const int left[] = {255, 0, 0};
    const int right[] = {30, 60, 220};
    return double(x < 200 ? left[band - 1] : right[band - 1]);
  });
  testing::setGeoTransform(base, 288776.25, 9120760.75, 28.5);
  options_.recognizedEpsg = "31985";
  for (const char* outputEpsg : {"", "4326"}) {
    // The second run finds the copy and side files of the first already in place and must still
    // produce a correct copy.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(::testing::Message() << "output " << outputEpsg << ", run " << run);
      options_.outputEpsg = outputEpsg;
      const PreparedImage prepared = prepare(base, ImageRole::Base);
      const QImage copy = readByContent(prepared.path);
      // The probes at x = 100 and 400 fall on source columns 80 and 320, well inside the two
      // halves, but only if the size is right, so a wrong size stops the test here.
      ASSERT_EQ(copy.size(), QSize(500, 250));
      EXPECT_NEAR(greyAt(copy, 100, 125), bt601(255, 0, 0), 2);
      EXPECT_NEAR(greyAt(copy, 400, 125), bt601(30, 60, 220), 2);
    }
  }
}

// Listening without a port number makes the system pick a free one; once the server is closed, a
// connection to that port is refused, which stands for an unreachable catalogue.
quint16 portNobodyListensOn() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost);
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

TEST_F(PreparationTest, ProjectionFileFromCatalogueOrFromGdal) {
  common::testing::LoopbackHttpServer catalogue;
  catalogue.serve("/31985.esriwkt", "PROJCS[\"as the catalogue has it\"]");
  const QString unreachable = QString("http://127.0.0.1:%1").arg(portNobodyListensOn());
  // A raster without a reference system of its own, for the last fallback.
  const QString bare = in("bare.tif");
  // The raster gets a position but no reference system, so GDAL has nothing to write a .prj from
  // when the catalogue fails too.
  testing::writeRaster(bare, "GTiff", 40, 40, 1, GDT_Byte, [](int, int x, int) { return x; });
  testing::setGeoTransform(bare, 288776.25, 9120760.75, 28.5);

  const struct {
    const char* name;
    QString catalogueBase;
    QString base;
    QByteArray prjStart;  // empty: no .prj
  } cases[] = {
      {"catalogue answers", catalogue.baseUrl(), testing::samplesDir() + "/olinda_base.tif",
       "PROJCS[\"as the catalogue has it\"]"},
      {"catalogue unreachable", unreachable, testing::samplesDir() + "/olinda_base.tif",
       "PROJCS[\"SIRGAS_2000_UTM_Zone_25S\",GEOGCS[\"GCS_SIRGAS_2000\""},
      {"unreachable, raster without system", unreachable, bare, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    common::ToolkitConfig config;
    config.set(common::ToolkitSetting::CatalogueBase, c.catalogueBase);
    // Points at the configuration of this pass, which is gone when the pass ends, so it has to be
    // set again before each prepare call.
    options_.toolkitConfig = &config;
    options_.recognizedEpsg = "31985";

    const PreparedImage prepared = prepare(c.base, ImageRole::Base);

    const QString prj = prepared.path.chopped(4) + ".prj";
    if (c.prjStart.isEmpty()) {
      EXPECT_FALSE(QFile::exists(prj));
    } else {
      EXPECT_TRUE(contents(prj).startsWith(c.prjStart)) << contents(prj).toStdString();
    }
    // value(0) gives an empty string for an empty log, so a missing entry fails the comparison
    // instead of reading past the end. The entry is the same whether or not a .prj could be
    // written.
    EXPECT_EQ(log_.value(0), "Base image: correctly processed.");
    EXPECT_TRUE(holdsJpegData(prepared.path));
  }
  // Only the first case uses this server, so a single request shows that preparing one base asks
  // the catalogue once.
  EXPECT_EQ(catalogue.requests().size(), 1);
}

TEST_F(PreparationTest, ErrorsNameTheirCause) {
  // The .jpg name over plain text makes sure the content, not the extension, decides whether the
  // file counts as a picture.
  QFile text(in("notes.jpg"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture");
  text.close();
  ASSERT_TRUE(filled({40, 40}, qRgb(1, 2, 3)).save(in("fine.png")));
  const QString olinda = testing::samplesDir() + "/olinda_base.tif";

  const struct {
    const char* name;
    QString path;
    ImageRole role;
    const char* recognized;
    const char* outputEpsg;
    QString outputFolder;
    const char* messagePart;
  } cases[] = {
      {"unreadable dataset", in("notes.jpg"), ImageRole::Dataset, "00000", "", out(""),
       "Neither the image library nor GDAL"},
      {"unreadable unreferenced base", in("notes.jpg"), ImageRole::Base, "00000", "", out(""),
       "notes.jpg"},
      {"unknown source code", olinda, ImageRole::Base, "999999", "", out(""), "EPSG:999999"},
      {"unknown output code", olinda, ImageRole::Base, "31985", "999999", out(""), "EPSG:999999"},
      {"missing output folder", in("fine.png"), ImageRole::Dataset, "00000", "", out("missing"),
       "does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.recognizedEpsg = c.recognized;
    options_.outputEpsg = c.outputEpsg;
    options_.outputFolder = c.outputFolder;
    try {
      prepare(c.path, c.role);
      ADD_FAILURE() << "no error";
    } catch (const PreparationError& error) {
      EXPECT_TRUE(QString(error.what()).contains(c.messagePart)) << error.what();
    }
  }
  // Checked once after all cases: no failure left a file behind, and the missing output folder,
  // which would lie inside this one, was not created.
  EXPECT_TRUE(QDir(out("")).isEmpty());
}

}  // namespace
}  // namespace kartilo::sift

#include "skyfetch/core/wms_download.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <algorithm>

#include "common/crs_catalogue.h"
#include "common/testing/full_disk_run.h"
#include "skyfetch/core/grab_driver.h"
#include "skyfetch/core/ground_overlay_kml.h"
#include "skyfetch/core/target_system.h"
#include "skyfetch/testing/tile_server.h"

namespace kartilo::skyfetch {
namespace {

using testing::kTileColours;
using testing::LoopbackTileServer;
using testing::MisbehavingTileServer;
using testing::ScriptedTileServer;

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A level-1 pyramid on loopback and a "GDAL" folder whose "_GoogleMap" description points at it.
class TileServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.isValid());
    gdalFolder_ = work_.filePath("GDAL");
    writeDescription("_GoogleMap", server_.port());
    port_ = server_.port();
  }

  void writeDescription(const QString& name, quint16 port) {
    writeDescriptionText(name, LoopbackTileServer::descriptionFor(port));
  }
  void writeDescriptionText(const QString& name, const QString& text) {
    QDir().mkpath(gdalFolder_);
    QFile file(QDir(gdalFolder_).filePath(name + ".xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }

  GrabRequest request(const QString& source, int percentage) const {
    GrabRequest r;
    r.epsg = "3857";
    r.outputPath = QDir(work_.path()).filePath("out.tif");
    r.area = GrabArea{60, -60, 90, -90, "3", 0, 0, 1, 1};
    r.source = source;
    r.gdalFolder = gdalFolder_;
    r.percentage = percentage;
    return r;
  }

  LoopbackTileServer server_;
  QTemporaryDir work_;
  QString gdalFolder_;
  quint16 port_ = 0;
};

struct Recorded {
  QStringList lines;
  QString ticks;
  QString transcript;  // as a text box shows appended paragraphs and inserted text
  QList<int> percents;
  GrabCallbacks callbacks() {
    GrabCallbacks callbacks;
    callbacks.log = [this](const QString& l) {
      lines << l;
      transcript += (transcript.isEmpty() ? "" : "\n") + l;
    };
    callbacks.insert = [this](const QString& t) {
      ticks += t;
      transcript += t;
    };
    callbacks.percentDone = [this](int percent) { percents << percent; };
    return callbacks;
  }
};

QSize rasterSize(const QString& path) {
  GDALDatasetH ds = GDALOpen(path.toUtf8().constData(), GA_ReadOnly);
  if (ds == nullptr) return {};
  const QSize size(GDALGetRasterXSize(ds), GDALGetRasterYSize(ds));
  GDALClose(ds);
  return size;
}

TEST(ProgressTicks, EveryTenOnceInOrderAndStopsOnlyWhenAsked) {
  Recorded rec;
  const GrabCallbacks callbacks = rec.callbacks();
  ProgressTicks ticks{&callbacks};
  // 0.29 * 100 truncates to 28: ticks up to 20. Repeated reports and a jump write each tick
  // once; GDAL reporting 100 twice writes it once.
  for (double fraction : {0.0, 0.0, 0.05, 0.1, 0.1, 0.29, 0.905, 0.999, 1.0, 1.0}) {
    EXPECT_EQ(progressTicks(fraction, "", &ticks), 1);
  }
  EXPECT_EQ(rec.ticks, "0...10...20...30...40...50...60...70...80...90...100");
  EXPECT_EQ(rec.percents, QList<int>({0, 0, 5, 10, 10, 28, 90, 99, 100, 100}));

  // A stop asked ends GDAL's work at its next report.
  common::StopRequest stop;
  GrabCallbacks stopping = rec.callbacks();
  stopping.stop = &stop;
  ProgressTicks stopped{&stopping};
  EXPECT_EQ(progressTicks(0.5, "", &stopped), 1);
  stop.request();
  EXPECT_EQ(progressTicks(0.6, "", &stopped), 0);
}

TEST_F(TileServerFixture, GrabWritesGeoTiffWorldFileAndLog) {
  Recorded rec;
  const GrabRequest r = request("_GoogleMap", 100);
  // Known before anything is fetched, and what the download then makes.
  const QSize expected = grabOutputSize(r);
  Download(r, r.outputPath, rec.callbacks());
  EXPECT_EQ(rasterSize(r.outputPath), expected);

  EXPECT_EQ(rec.lines,
            (QStringList{
                "File Name: '" + r.outputPath + "'", "WMS: _GoogleMap", "Percentage: 100",
                "Output projection: 3857",
                QString("Output size: %1 x %2 pixels").arg(expected.width()).arg(expected.height()),
                "", "Downloading...", ""}));
  EXPECT_TRUE(rec.ticks.startsWith("0...")) << rec.ticks.toStdString();
  EXPECT_TRUE(rec.ticks.endsWith("100")) << rec.ticks.toStdString();
  EXPECT_FALSE(rec.percents.isEmpty());
  EXPECT_TRUE(QFile::exists(QDir(work_.path()).filePath("out.tfw")));

  GDALDatasetH ds = GDALOpen(r.outputPath.toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  // -90..90 degrees is the middle half of the 512-pixel world.
  EXPECT_EQ(GDALGetRasterXSize(ds), 256);
  ASSERT_EQ(GDALGetRasterCount(ds), 3);
  EXPECT_STREQ(GDALGetMetadataItem(ds, "COMPRESSION", "IMAGE_STRUCTURE"), "LZW");
  // Upper-left quarter of the window lies in tile (0,0), lower-right in tile (1,1).
  const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  for (const auto& [px, py, colour] : {std::tuple{w / 4, h / 4, kTileColours[0][0]},
                                       std::tuple{3 * w / 4, 3 * h / 4, kTileColours[1][1]}}) {
    for (int band = 1; band <= 3; ++band) {
      GByte value = 0;
      ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, px, py, 1, 1, &value, 1, 1,
                             GDT_Byte, 0, 0),
                CE_None);
      const int expected = band == 1 ? colour.red() : band == 2 ? colour.green() : colour.blue();
      EXPECT_EQ(value, expected) << "band " << band << " at " << px << "," << py;
    }
  }
  GDALClose(ds);
}

// The band-interleaved pixels of a whole raster.
QByteArray pixelsOf(GDALDatasetH dataset) {
  const int width = GDALGetRasterXSize(dataset), height = GDALGetRasterYSize(dataset);
  const int bands = GDALGetRasterCount(dataset);
  QByteArray pixels(width * height * bands, '\0');
  if (GDALDatasetRasterIO(dataset, GF_Read, 0, 0, width, height, pixels.data(), width, height,
                          GDT_Byte, bands, nullptr, 0, 0, 0) != CE_None) {
    return {};
  }
  return pixels;
}

// Every network grab goes through the tile relay; what GDAL gets from it must be the tiles
// themselves. Noise tiles: a lost or doubled piece of a body would show in the pixels.
TEST_F(TileServerFixture, GrabThroughTheRelayHasThePixelsOfADirectRead) {
  const ScriptedTileServer source;
  writeDescriptionText("_Noise",
                       testing::pyramidDescription(source.baseUrl() + "/tiles/${z}/${x}/${y}.png"));
  Recorded rec;
  const GrabRequest r = request("_Noise", 100);
  Download(r, r.outputPath, rec.callbacks());
  GDALDatasetH grabbed = GDALOpen(r.outputPath.toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(grabbed, nullptr);

  // The same cut made by GDAL alone from the unchanged description.
  GDALDatasetH description =
      GDALOpen(sourceDescriptionPath(gdalFolder_, "_Noise").toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(description, nullptr);
  CPLStringList arguments;
  for (const char* argument : {"-of", "MEM", "-projwin", "-90", "60", "90", "-60", "-projwin_srs",
                               "+proj=longlat +datum=WGS84 +no_defs", "-outsize", "100%", "100%"}) {
    arguments.AddString(argument);
  }
  GDALTranslateOptions* options = GDALTranslateOptionsNew(arguments.List(), nullptr);
  GDALDatasetH direct = GDALTranslate("", description, options, nullptr);
  GDALTranslateOptionsFree(options);
  ASSERT_NE(direct, nullptr) << CPLGetLastErrorMsg();
  const QByteArray expected = pixelsOf(direct);
  EXPECT_FALSE(expected.isEmpty());
  EXPECT_GT(expected.count('\0'), 0);
  EXPECT_LT(expected.count('\0'), expected.size() / 100);  // noise, not an empty image
  EXPECT_TRUE(pixelsOf(grabbed) == expected);
  GDALClose(direct);
  GDALClose(description);
  GDALClose(grabbed);
}

// "Not found" and "no content" answers still count as empty blocks where the description says
// so (ZeroBlockHttpCodes), now that they come through the relay.
TEST_F(TileServerFixture, EmptyTileAnswersStayEmptyBlocks) {
  const ScriptedTileServer source;
  writeDescriptionText("_Mixed",
                       testing::pyramidDescription(source.baseUrl() + "/mixed/${z}/${x}/${y}.png"));
  Recorded rec;
  const GrabRequest r = request("_Mixed", 100);
  Download(r, r.outputPath, rec.callbacks());
  GDALDatasetH ds = GDALOpen(r.outputPath.toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  const struct {
    int x, y;
    bool empty;
  } blocks[] = {{w / 4, h / 4, true},
                {3 * w / 4, h / 4, true},
                {w / 4, 3 * h / 4, false},
                {3 * w / 4, 3 * h / 4, false}};
  for (const auto& block : blocks) {
    SCOPED_TRACE(std::to_string(block.x) + "," + std::to_string(block.y));
    GByte values[3 * 8 * 8] = {};
    ASSERT_EQ(GDALDatasetRasterIO(ds, GF_Read, block.x, block.y, 8, 8, values, 8, 8, GDT_Byte, 3,
                                  nullptr, 0, 0, 0),
              CE_None);
    const int lit = static_cast<int>(
        std::count_if(std::begin(values), std::end(values), [](GByte v) { return v != 0; }));
    if (block.empty) {
      EXPECT_EQ(lit, 0);
    } else {
      EXPECT_GT(lit, 100);
    }
  }
  GDALClose(ds);
}

TEST_F(TileServerFixture, PercentageScalesBothSides) {
  Recorded rec;
  GrabRequest full = request("_GoogleMap", 100);
  Download(full, full.outputPath, rec.callbacks());
  GrabRequest half = request("_GoogleMap", 50);
  half.outputPath = QDir(work_.path()).filePath("half.tif");
  Download(half, half.outputPath, rec.callbacks());
  const QSize a = rasterSize(full.outputPath), b = rasterSize(half.outputPath);
  EXPECT_EQ(b.width(), a.width() / 2);
  EXPECT_NEAR(b.height(), a.height() / 2.0, 1.0);
}

TEST_F(TileServerFixture, FailuresCarryGdalsMessage) {
  writeDescription("_Down", freePort());  // nothing listens there
  Recorded rec;
  try {
    const GrabRequest down = request("_Down", 100);
    Download(down, down.outputPath, rec.callbacks());
    ADD_FAILURE() << "a grab from a dead server succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(QString(e.what()).isEmpty());
  }
  try {
    const GrabRequest missing = request("_BingVirtualEarth", 100);  // no description file
    Download(missing, missing.outputPath, rec.callbacks());
    ADD_FAILURE() << "a grab without description succeeded";
  } catch (const GrabRefused& e) {
    EXPECT_TRUE(QString(e.what()).contains("_BingVirtualEarth.xml")) << e.what();
  }
}

const char kWebMercatorWktStart[] = "PROJCS[\"WGS_1984_Web_Mercator";

// The label, the warp source and the decision to warp all follow the source's system.
TEST(NeedsReprojection, DecidesBySourceSystemAndCodeValue) {
  const QString delivered = QDir(KARTILO_SAMPLES_DIR "/../GDAL").absolutePath();
  const struct {
    const char* source;
    const char* epsg;
    bool expected;
  } cases[] = {
      {"_GoogleMap", "3857", false},          {"_GoogleMap", "4326", true},
      {"_ESRI_WorldImagery", "03857", false}, {"_OpenStreetMap", "3857", false},
      {"_OpenStreetMap", "4326", true},       {"_Wayback_world", "3857", false},
      {"_Wayback_world", "4326", true},       {"_NoSuchSource", "4326", false},
      {"_NoSuchSource", "04326", false},      {"_NoSuchSource", "3857", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needsReprojection(delivered, c.source, c.epsg), c.expected)
        << c.source << " " << c.epsg;
  }
  for (const char* source : {"_BingVirtualEarth", "_OpenStreetMap", "_Wayback_world"}) {
    EXPECT_TRUE(sourceEsriWkt(delivered, source).startsWith(kWebMercatorWktStart)) << source;
    EXPECT_TRUE(sourceProjText(delivered, source).startsWith("+proj=merc ")) << source;
  }
  EXPECT_TRUE(sourceEsriWkt(delivered, "_NoSuchSource").startsWith("GEOGCS["));
  EXPECT_EQ(sourceProjText(delivered, "_NoSuchSource"), "+proj=longlat +datum=WGS84 +no_defs");
}

// The chain around a grab: records the log, the boxes and the folders it would open.
struct ChainRun {
  Recorded rec;
  QStringList errors;
  QStringList opened;
  QStringList failures;
  GrabCallbacks callbacks() {
    GrabCallbacks callbacks = rec.callbacks();
    callbacks.reportError = [this](const QString& e) { errors << e; };
    callbacks.openFolder = [this](const QString& f) { opened << f; };
    callbacks.reportFailure = [this](const QString& f) { failures << f; };
    return callbacks;
  }
  QString log() const { return rec.transcript; }
};

QString readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<missing>");
}

class ChainFixture : public TileServerFixture {
 protected:
  QString base(const QString& suffix) const { return QDir(work_.path()).filePath("out" + suffix); }
  // The area-control file is written before the grab by the window's own code.
  void prepareSideFiles() {
    QFile sfa(base(".SFA"));
    ASSERT_TRUE(sfa.open(QIODevice::WriteOnly));
    sfa.write("[SFA]\n");
    QDir(workFolder()).mkpath("leftover/inner");
    QFile stray(QDir(workFolder()).filePath("stray.tmp"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
  }
  QString workFolder() const { return QDir(work_.path()).filePath("WMS_OrthoPhotos"); }
  common::ToolkitConfig builtin_;
};

TEST_F(ChainFixture, SameSystemLabelsTheTiffWithoutCopy) {
  prepareSideFiles();
  ChainRun run;
  runGrab(request("_GoogleMap", 100), workFolder(), run.callbacks(), builtin_);
  EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join("|").toStdString();
  EXPECT_TRUE(QDir(workFolder()).isEmpty());
  EXPECT_TRUE(readAll(base(".prj")).startsWith(kWebMercatorWktStart));
  EXPECT_FALSE(QFile::exists(base("_3857.tif")));
  EXPECT_TRUE(
      run.log().contains("Reprojection not necessary.\nThe selected Datasource "
                         "[_GoogleMap]\nis already in the desired projection "
                         "[EPSG:3857].\n"));
  EXPECT_TRUE(run.log().endsWith("KML file created.\n\nWorkflow successfully completed!"))
      << run.log().toStdString();
  EXPECT_EQ(run.opened, QStringList{work_.path()});
}

TEST_F(ChainFixture, OtherSystemWarpsACopyNamedAsTyped) {
  prepareSideFiles();
  ChainRun run;
  GrabRequest r = request("_GoogleMap", 100);
  r.epsg = "04326";
  runGrab(r, workFolder(), run.callbacks(), builtin_);
  ASSERT_TRUE(run.errors.isEmpty()) << run.errors.join("|").toStdString();
  EXPECT_TRUE(readAll(base(".prj")).startsWith(kWebMercatorWktStart));
  EXPECT_EQ(readAll(base("_04326.prj")),
            common::crsDefinitionText("4326", common::CrsForm::Wkt, builtin_));
  GDALDatasetH ds = GDALOpen(base("_04326.tif").toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  double gt[6];
  ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
  EXPECT_NEAR(gt[0], -90.0, 0.5);  // degrees now, not metres
  EXPECT_NEAR(gt[3], 60.0, 0.5);
  GDALClose(ds);
  const QString log = run.log();
  const int download = log.indexOf("Downloading...");
  const int done = log.indexOf("DONE!", download);
  const int reproject = log.indexOf("Reprojecting...", done);
  const int done2 = log.indexOf("DONE!", reproject);
  const int kml = log.indexOf("KML file created.", done2);
  EXPECT_TRUE(log.contains("Reprojecting...\n0...")) << log.toStdString();
  EXPECT_TRUE(download >= 0 && done > download && reproject > done && done2 > reproject &&
              kml > done2)
      << log.toStdString();
  EXPECT_TRUE(log.endsWith("Workflow successfully completed!"));
}

// A source outside the fixed names whose description declares Web Mercator (as the delivered
// OpenStreetMap one does) is labelled and warped as Web Mercator: warped as degrees, its
// metres would put the copy far outside the world.
TEST_F(ChainFixture, DescribedWebMercatorSourceIsLabelledAndWarpedAsSuch) {
  prepareSideFiles();
  writeDescription("_Tiles", port_);
  for (const char* epsg : {"3857", "4326"}) {
    SCOPED_TRACE(epsg);
    ChainRun run;
    GrabRequest r = request("_Tiles", 100);
    r.epsg = epsg;
    runGrab(r, workFolder(), run.callbacks(), builtin_);
    ASSERT_TRUE(run.errors.isEmpty()) << run.errors.join("|").toStdString();
    EXPECT_TRUE(readAll(base(".prj")).startsWith(kWebMercatorWktStart));
    EXPECT_TRUE(run.log().endsWith("Workflow successfully completed!")) << run.log().toStdString();
  }
  EXPECT_FALSE(QFile::exists(base("_3857.tif")));
  GDALDatasetH ds = GDALOpen(base("_4326.tif").toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  double gt[6];
  ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
  EXPECT_NEAR(gt[0], -90.0, 0.5);
  EXPECT_NEAR(gt[3], 60.0, 0.5);
  GDALClose(ds);
}

// The copy declares the catalogue's system by name and code, as gdalinfo shows it, rather than
// an unnamed definition that GDAL would take for another code.
TEST_F(ChainFixture, ReprojectedCopyDeclaresItsEpsgSystem) {
  prepareSideFiles();
  ChainRun run;
  GrabRequest r = request("_GoogleMap", 100);
  r.epsg = "32616";
  runGrab(r, workFolder(), run.callbacks(), builtin_);
  ASSERT_TRUE(run.errors.isEmpty()) << run.errors.join("|").toStdString();
  GDALDatasetH ds = GDALOpen(base("_32616.tif").toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  char* info = GDALInfo(ds, nullptr);
  const QString report = QString::fromUtf8(info);
  CPLFree(info);
  GDALClose(ds);
  EXPECT_TRUE(report.contains("PROJCRS[\"WGS 84 / UTM zone 16N\"")) << report.toStdString();
  EXPECT_TRUE(report.contains("ID[\"EPSG\",32616]]")) << report.toStdString();
  EXPECT_EQ(readAll(base("_32616.prj")),
            common::crsDefinitionText("32616", common::CrsForm::Wkt, builtin_));
}

// A grab that fails under an earlier grab's name: the earlier files keep their bytes, nothing of
// the failed grab stays (no label, overlay or area-control file for a GeoTIFF that does not
// exist), and the log claims no success.
TEST_F(ChainFixture, FailedGrabKeepsAnEarlierGrabAndWritesNothing) {
  std::map<QString, QByteArray> earlier;
  for (const char* suffix : {".tif", ".tfw", ".SFA", ".prj", ".kml"}) {
    QFile file(base(suffix));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    earlier[suffix] = QByteArray("earlier grab ") + suffix;
    file.write(earlier[suffix]);
  }
  const QStringList before = QDir(work_.path()).entryList(QDir::Files | QDir::Hidden);
  writeDescription("_Down", freePort());
  ChainRun run;
  GrabRequest r = request("_Down", 100);
  r.areaControl = AreaControl{};
  EXPECT_EQ(runGrab(r, workFolder(), run.callbacks(), builtin_), GrabOutcome::kFailed);
  ASSERT_EQ(run.failures.size(), 1);
  EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join("|").toStdString();
  for (const auto& [suffix, bytes] : earlier) {
    QFile file(base(suffix));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes) << suffix.toStdString();
  }
  EXPECT_EQ(QDir(work_.path()).entryList(QDir::Files | QDir::Hidden), before);
  EXPECT_TRUE(QDir(workFolder()).isEmpty());
  EXPECT_TRUE(run.opened.isEmpty());
  for (const char* success : {"DONE!", "KML file created.", "Workflow"}) {
    EXPECT_FALSE(run.log().contains(success)) << success << "\n" << run.log().toStdString();
  }
  EXPECT_TRUE(run.log().endsWith("FAILED: " + run.failures[0] + "\nNo file of this grab was kept."))
      << run.log().toStdString();
}

// A source that answers wrongly fails the grab with the source's reason first: neither the
// description's XML nor the block GDAL was reading stands before it.
TEST_F(ChainFixture, SourceFailuresPutTheReasonFirst) {
  const struct {
    const char* mode;
    const char* reasonStart;
    const char* detail;
  } cases[] = {
      {"error", "GDALWMS: Unable to download block", "HTTP status code: 500"},
      {"garbage", "GDALWMS: ReadBlockFromFile (http://127.0.0.1:", ") failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const MisbehavingTileServer server(c.mode);
    writeDescription("_Wrong", server.port());
    ChainRun run;
    EXPECT_EQ(runGrab(request("_Wrong", 100), workFolder(), run.callbacks(), builtin_),
              GrabOutcome::kFailed);
    ASSERT_EQ(run.failures.size(), 1);
    const QString failure = run.failures[0];
    EXPECT_TRUE(failure.startsWith(c.reasonStart)) << failure.toStdString();
    EXPECT_TRUE(failure.contains(c.detail)) << failure.toStdString();
    for (const char* before : {"GDAL_WMS", "IReadBlock", "band 1"}) {
      EXPECT_FALSE(failure.contains(before)) << failure.toStdString();
    }
    EXPECT_TRUE(run.log().contains("\nFAILED: " + QString(c.reasonStart)))
        << run.log().toStdString();
  }
}

// A source that sends more for one tile than the toolkit's limit fails the grab with that reason
// first, however it sends it, and leaves nothing of the grab.
TEST_F(ChainFixture, ATileAboveTheLimitFailsTheGrabWithTheReason) {
  const ScriptedTileServer source;
  common::ToolkitConfig config;
  config.set(common::ToolkitSetting::GrabMaxTileMegabytes, "2");
  for (const char* kind : {"endless", "big", "bigchunked"}) {
    SCOPED_TRACE(kind);
    writeDescriptionText("_Huge", testing::pyramidDescription(source.baseUrl() + "/" + kind +
                                                              "/${z}/${x}/${y}.png"));
    const QStringList before = QDir(work_.path()).entryList(QDir::Files | QDir::Hidden);
    ChainRun run;
    EXPECT_EQ(runGrab(request("_Huge", 100), workFolder(), run.callbacks(), config),
              GrabOutcome::kFailed);
    ASSERT_EQ(run.failures.size(), 1);
    const QString failure = run.failures[0];
    EXPECT_TRUE(failure.startsWith("The server sent more than 2 MB for one tile (" +
                                   source.baseUrl() + "/" + kind + "/1/"))
        << failure.toStdString();
    EXPECT_TRUE(failure.contains("grab_max_tile_megabytes in kartilo-toolkit.ini"))
        << failure.toStdString();
    EXPECT_TRUE(run.log().contains("\nFAILED: The server sent more than 2 MB"))
        << run.log().toStdString();
    EXPECT_EQ(QDir(work_.path()).entryList(QDir::Files | QDir::Hidden), before);
  }
}

// GDAL's TIFF writer reports a full disk as "_tiffWriteProc:..." or "TIFFRewriteDirectory:Error
// fetching directory count", or not at all: the grab says what happened first, names the file
// it was writing, and leaves nothing of itself.
TEST_F(ChainFixture, AFullDiskDuringTheDownloadSaysSoFirst) {
  const MisbehavingTileServer noise("noise");
  writeDescription("_Noise", noise.port());
  const QString disk = QDir(work_.path()).filePath("disk");
  ASSERT_TRUE(QDir().mkpath(disk));
  GrabRequest r = request("_Noise", 100);
  r.outputPath = QDir(disk).filePath("area.tif");
  const auto outcome = common::testing::runOnFullDisk(
      disk.toStdString(), [] {},
      [&]() -> std::string {
        ChainRun run;
        if (runGrab(r, workFolder(), run.callbacks(), builtin_) != GrabOutcome::kFailed ||
            run.failures.size() != 1) {
          return "not failed: " + run.log().toStdString();
        }
        const QString expected = "No space left on device: cannot write \"" + r.outputPath + "\" (";
        if (!run.failures[0].startsWith(expected)) return run.failures[0].toStdString();
        const QStringList left = QDir(disk).entryList(QDir::Files | QDir::Hidden);
        if (left != QStringList{".filler"}) return "left: " + left.join(' ').toStdString();
        return {};
      },
      // Room for the grab's first blocks, so that the disk runs full part way through them.
      "256k", 64 * 1024);
  if (outcome.refused) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(outcome.failure, "");
}

// GDAL's messages quote paths and server answers, which may hold markup characters; the box
// shows rich text, so they must come out literally.
TEST_F(ChainFixture, ErrorBoxShowsMarkupInTheMessageLiterally) {
  ChainRun run;
  // No description: refused before anything is fetched.
  EXPECT_EQ(runGrab(request("_<b>x&y", 100), workFolder(), run.callbacks(), builtin_),
            GrabOutcome::kRefused);
  ASSERT_EQ(run.failures.size(), 1);
  const QString box = grabErrorText(run.failures[0]);
  EXPECT_TRUE(box.contains("_&lt;b&gt;x&amp;y.xml")) << box.toStdString();
  EXPECT_FALSE(box.contains("<b>x")) << box.toStdString();
  EXPECT_TRUE(box.contains("<b>error</b>"));  // the box's own markup stays
}

TEST(MakeKML, FileNamesWithMarkupCharactersStayReadable) {
  const QDir dir("/data");
  for (const QString& fileName : {QString("a&b.tif"), QString("<b>x.tif")}) {
    SCOPED_TRACE(fileName.toStdString());
    GrabRequest r;
    r.outputPath = dir.filePath(fileName);
    r.area = GrabArea{1, 0, 3, 2, "1", 0.5, 2.5, 1, 1};
    QXmlStreamReader xml(groundOverlayKml(r));
    QStringList names, hrefs;
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      if (xml.name() == QLatin1String("name")) names << xml.readElementText();
      if (xml.name() == QLatin1String("href")) hrefs << xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(names, QStringList({fileName, fileName}));
    EXPECT_EQ(hrefs, QStringList{fileName});
  }
}

TEST(MakeKML, GroundOverlayLayout) {
  GrabRequest r;
  r.outputPath = "/data/site.tif";
  r.area = GrabArea{-8.01, -8.02, -34.85, -34.86, "16", -8.015, -34.855, 1.1, 1.11};
  EXPECT_EQ(groundOverlayKml(r),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kml xmlns=\"http://earth.google.com/kml/2.2\">\n"
            "  <Document>\n"
            "   <name>site.tif</name>\n"
            "   <description>KML file created with Kartilo-Toolkit .:. Skyfetch</description>\n"
            "    <GroundOverlay>\n"
            "      <Icon>\n"
            "        <href>site.tif</href>\n"
            "      </Icon>\n"
            "      <LatLonBox>\n"
            "       <north>-8.010000000</north>\n"
            "        <south>-8.020000000</south>\n"
            "        <east>-34.850000000</east>\n"
            "        <west>-34.860000000</west>\n"
            "      </LatLonBox>\n"
            "      <name>site.tif</name>\n"
            "      <drawOrder>1</drawOrder>\n"
            "   </GroundOverlay>\n"
            "</Document>\n"
            "</kml>\n");
}

}  // namespace
}  // namespace kartilo::skyfetch

// skyfetch started with arguments: a whole grab from a loopback tile server, no window.
#include <fcntl.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <map>

#include "common/testing/program_run.h"
#include "common/testing/progress_lines.h"
#include "common/testing/qt_printers.h"
#include "skyfetch/core/grab_area.h"
#include "skyfetch/core/grab_command_line.h"
#include "skyfetch/core/headless_grab.h"
#include "skyfetch/testing/tile_server.h"

namespace kartilo::skyfetch {
namespace {

class SkyfetchCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.writeDescription(work_.filePath("GDAL"), "_GoogleMap"); }

  common::testing::ProgramRun grab(const QString& epsg, const QString& output,
                                   const QString& source = "_GoogleMap",
                                   const QList<QPair<QString, QString>>& settings = {},
                                   const QStringList& more = {}) {
    QProcessEnvironment environment = common::testing::headlessEnvironment(home_.path());
    for (const auto& [name, value] : settings) environment.insert(name, value);
    return common::testing::runProgram(
        KARTILO_SKYFETCH_EXE,
        QStringList{"--north", "60", "--south", "-60", "--east", "90", "--west", "-90", "--source",
                    source, "--epsg", epsg, "--percent", "50", "--output", work_.filePath(output),
                    "--gdal-folder", work_.filePath("GDAL")} +
            more,
        environment);
  }

  testing::LoopbackTileServer server_;
  QTemporaryDir work_;
  QTemporaryDir home_;
};

// What a directory holds, hidden files included, name to bytes: compared before and after a run.
using FolderContent = std::map<QString, QByteArray>;

FolderContent contentOf(const QString& folder) {
  FolderContent content;
  const QDir dir(folder);
  for (const QString& name :
       dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    QFile file(dir.filePath(name));
    content[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<folder>");
  }
  return content;
}

QStringList namesOf(const FolderContent& content) {
  QStringList names;
  for (const auto& entry : content) names << entry.first;
  return names;
}

// An earlier grab's files under the name the runs below use.
void writeEarlierGrab(const QString& folder) {
  for (const char* suffix : {".tif", ".tfw", ".SFA", ".prj", ".kml"}) {
    QFile file(QDir(folder).filePath(QString("area") + suffix));
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write a fixture");
    file.write(QByteArray("earlier grab ") + suffix);
  }
}

struct CommandRun {
  int status = -1;
  QString out;
  QString err;
};

// The headless grab through its function, with its streams kept.
CommandRun runHeadless(const GrabCommand& command, const common::ToolkitConfig& config) {
  CommandRun run;
  QTextStream out(&run.out);
  QTextStream err(&run.err);
  run.status = runHeadlessGrab(command, "/nonexistent", out, err, config);
  out.flush();
  err.flush();
  return run;
}

// The command line as main runs it: parsed, then the headless grab.
CommandRun runCommandLine(const QStringList& arguments, const common::ToolkitConfig& config) {
  const GrabCommandRequest request = parseGrabCommandLine(arguments);
  if (!request.grab) return CommandRun{2, {}, request.error};
  return runHeadless(*request.grab, config);
}

const char* const kSuccessLines[] = {"KML file created.", "Workflow", "successfully"};

// Sources for the failures: "_Silent" accepts connections and never answers, "_Empty" answers
// every tile with 404 (which the descriptions read as an empty tile).
class GrabCommandLineCases : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(silent_.listen(QHostAddress::LocalHost, 0));
    gdal_ = work_.filePath("GDAL");
    server_.writeDescription(gdal_, "_GoogleMap");
    writeDescription("_Silent", testing::LoopbackTileServer::descriptionFor(silent_.serverPort()));
    writeDescription("_Empty", testing::LoopbackTileServer::descriptionFor(server_.port())
                                   .replace("/${z}/", "/none/${z}/"));
    out_ = work_.filePath("out");
    QDir().mkpath(out_);
    QDir(out_).mkdir("folder.tif");
    writeEarlierGrab(out_);
  }

  void writeDescription(const QString& name, const QString& text) {
    QFile file(QDir(gdal_).filePath(name + ".xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }

  // The grab of the level-1 world's middle into "out/area.tif", with some values replaced.
  QStringList arguments(const QList<QPair<QString, QString>>& replaced = {}) const {
    QList<QPair<QString, QString>> values = {
        {"--north", "60"},          {"--south", "-60"},
        {"--east", "90"},           {"--west", "-90"},
        {"--source", "_GoogleMap"}, {"--epsg", "3857"},
        {"--percent", "50"},        {"--output", QDir(out_).filePath("area.tif")},
        {"--gdal-folder", gdal_}};
    for (const auto& [option, value] : replaced) {
      for (auto& entry : values) {
        if (entry.first == option) entry.second = value;
      }
    }
    QStringList list;
    for (const auto& [option, value] : values) list << option << value;
    return list;
  }

  testing::LoopbackTileServer server_;
  QTcpServer silent_;
  QTemporaryDir work_;
  QString gdal_;
  QString out_;
};

// Every refusal and failure: its status, a message that says why, no success line, and the
// earlier grab's files byte for byte with nothing added (no hidden temporary either).
TEST_F(GrabCommandLineCases, FailuresAreAMessageAndAStatusAndLeaveTheEarlierGrab) {
  const struct {
    const char* name;
    QList<QPair<QString, QString>> replaced;
    const char* maxPixels;
    const char* timeout;
    int status;
    const char* message;
  } cases[] = {
      {"percent above 100",
       {{"--percent", "150"}},
       "",
       "",
       2,
       "--percent takes a whole number from 1 to 100, not \"150\""},
      {"percent 0", {{"--percent", "0"}}, "", "", 2, "--percent takes a whole number from 1"},
      {"latitude out of range",
       {{"--north", "95"}},
       "",
       "",
       2,
       "--north 95 is not a latitude: it must lie from -90 to 90 degrees"},
      {"longitude out of range",
       {{"--west", "-200"}},
       "",
       "",
       2,
       "--west -200 is not a longitude: it must lie from -180 to 180 degrees"},
      {"not a number",
       {{"--south", "nan"}},
       "",
       "",
       2,
       "--south takes a latitude in degrees, not \"nan\""},
      {"north below south",
       {{"--north", "-70"}},
       "",
       "",
       2,
       "--north (-70) must be above --south (-60)"},
      {"east west of west",
       {{"--east", "-100"}},
       "",
       "",
       2,
       "--east (-100) must be east of --west (-90)"},
      {"unknown code", {{"--epsg", "99999"}}, "", "", 2, "EPSG:99999 cannot be the output system"},
      {"code zero", {{"--epsg", "0"}}, "", "", 2, "EPSG:0 cannot be the output system"},
      {"vertical datum", {{"--epsg", "5773"}}, "", "", 2, "EPSG:5773 cannot be the output system"},
      {"not a code", {{"--epsg", "43 26"}}, "", "", 2, "--epsg takes an EPSG code"},
      {"missing folder", {{"--output", "MISSING/area.tif"}}, "", "", 2, "does not exist"},
      {"output is a folder", {{"--output", "folder.tif"}}, "", "", 2, "is a folder"},
      {"not a GeoTIFF name",
       {{"--output", "area.png"}},
       "",
       "",
       2,
       "--output must name a .tif file"},
      {"unknown source",
       {{"--source", "_Nowhere"}},
       "",
       "",
       2,
       "unknown source \"_Nowhere\"; the available sources are _GoogleMap, _BingVirtualEarth, "
       "_ESRI_WorldImagery"},
      {"above the size limit", {}, "100 x 100", "", 2, "The output would be 128 x "},
      {"silent server",
       {{"--source", "_Silent"}},
       "",
       "1",
       1,
       "The imagery source did not answer within 1 s (grab_timeout_seconds"},
      {"no imagery",
       {{"--source", "_Empty"}},
       "",
       "",
       1,
       "The source has no imagery for this area"},
  };
  const FolderContent before = contentOf(out_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QList<QPair<QString, QString>> replaced = c.replaced;
    for (auto& [option, value] : replaced) {
      if (option == "--output") value = QDir(out_).filePath(value);
    }
    common::ToolkitConfig config;
    if (*c.maxPixels) config.set(common::ToolkitSetting::GrabMaxPixels, c.maxPixels);
    if (*c.timeout) config.set(common::ToolkitSetting::GrabTimeoutSeconds, c.timeout);
    const CommandRun run = runCommandLine(arguments(replaced), config);
    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    for (const char* success : kSuccessLines) {
      EXPECT_FALSE(run.out.contains(success)) << run.out.toStdString();
    }
    EXPECT_EQ(contentOf(out_), before) << namesOf(contentOf(out_)).join(' ').toStdString();
  }
}

// SIGINT or SIGTERM while the tiles come in: the grab stops at GDAL's next progress report, says
// so, ends with status 130 and keeps nothing; the earlier grab keeps its bytes.
TEST_F(GrabCommandLineCases, ASignalStopsTheDownloadAndKeepsNothing) {
  const testing::MisbehavingTileServer slow("slow");
  writeDescription("_Slow", testing::LoopbackTileServer::descriptionFor(slow.port()));
  const QTemporaryDir home;
  const FolderContent before = contentOf(out_);
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    QProcess process;
    process.setProcessEnvironment(common::testing::headlessEnvironment(home.path()));
    process.start(KARTILO_SKYFETCH_EXE, arguments({{"--source", "_Slow"}, {"--percent", "100"}})
                                            << "--progress");
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("Downloading...") && process.state() == QProcess::Running &&
           waited.elapsed() < 60000) {
      process.waitForReadyRead(100);
      out += process.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("Downloading...")) << out.toStdString();
    ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    out += process.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130) << out.toStdString() << err.toStdString();
    EXPECT_EQ(err, "skyfetch: Stopped by the user\n");
    EXPECT_TRUE(out.contains("Stopped by the user.\nNo file of this grab was kept."))
        << out.toStdString();
    EXPECT_FALSE(out.contains("Progress: 100%")) << out.toStdString();
    for (const char* success : kSuccessLines) EXPECT_FALSE(out.contains(success));
    EXPECT_EQ(contentOf(out_), before) << namesOf(contentOf(out_)).join(' ').toStdString();
  }
}

// The output size comes before the download, and a complete grab replaces the earlier one whole.
TEST_F(GrabCommandLineCases, ACompleteGrabReplacesTheEarlierOneWhole) {
  const CommandRun run = runCommandLine(arguments({{"--epsg", "4326"}}), common::ToolkitConfig());
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
  EXPECT_LT(run.out.indexOf("Output size: 128 x "), run.out.indexOf("Downloading..."));
  EXPECT_TRUE(run.out.endsWith("KML file created.\n\nWorkflow successfully completed!\n"))
      << run.out.toStdString();
  // The download and the reprojection each tick once to 100, and DONE! stands on its own line.
  EXPECT_EQ(run.out.count("\n0...10...20...30...40...50...60...70...80...90...100\n"), 2)
      << run.out.toStdString();
  EXPECT_EQ(run.out.count("\nDONE!\n"), 2) << run.out.toStdString();
  const FolderContent after = contentOf(out_);
  EXPECT_EQ(namesOf(after), (QStringList{"area.SFA", "area.kml", "area.prj", "area.tfw", "area.tif",
                                         "area_4326.prj", "area_4326.tif", "folder.tif"}));
  for (const auto& [name, bytes] : after) {
    EXPECT_FALSE(bytes.startsWith("earlier grab")) << name.toStdString();
  }
  EXPECT_TRUE(after.at("area.SFA").startsWith("[SFA]\nc_x = 0.000000000\n"))
      << after.at("area.SFA").toStdString();
  // The overlay's box is the GeoTIFF's own edges (whole pixels, a little outside the area asked
  // for), carried from Web Mercator into degrees.
  GDALDatasetH tif = GDALOpen(QDir(out_).filePath("area.tif").toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(tif, nullptr);
  double gt[6];
  ASSERT_EQ(GDALGetGeoTransform(tif, gt), CE_None);
  double x[2] = {gt[0], gt[0] + GDALGetRasterXSize(tif) * gt[1]};
  double y[2] = {gt[3], gt[3] + GDALGetRasterYSize(tif) * gt[5]};
  GDALClose(tif);
  OGRSpatialReferenceH mercator = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(mercator, 3857);
  OSRImportFromEPSG(wgs84, 4326);
  OSRSetAxisMappingStrategy(mercator, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH toDegrees = OCTNewCoordinateTransformation(mercator, wgs84);
  ASSERT_TRUE(OCTTransform(toDegrees, 2, x, y, nullptr));
  OCTDestroyCoordinateTransformation(toDegrees);
  OSRDestroySpatialReference(mercator);
  OSRDestroySpatialReference(wgs84);
  const QByteArray& kml = after.at("area.kml");
  const auto edge = [&kml](const char* tag) {
    const QByteArray open = QByteArray("<") + tag + ">";
    const int start = kml.indexOf(open) + open.size();
    return kml.mid(start, kml.indexOf("</", start) - start).toDouble();
  };
  EXPECT_NEAR(edge("west"), x[0], 1e-8) << kml.toStdString();
  EXPECT_NEAR(edge("north"), y[0], 1e-8) << kml.toStdString();
  EXPECT_NEAR(edge("east"), x[1], 1e-8) << kml.toStdString();
  EXPECT_NEAR(edge("south"), y[1], 1e-8) << kml.toStdString();
  EXPECT_NEAR(edge("north"), 60.0, 1.0);
}

// Runs the command line in a child with a private mount namespace in which `out_` is a small
// tmpfs holding an earlier grab; `prepare` fills or locks it first. The child reports status,
// messages and the folder before and after through a file outside the tmpfs. Returns false
// when the machine refuses the namespace (no root).
struct DiskRun {
  CommandRun run;
  FolderContent before;
  FolderContent after;
};

bool runOnSmallDisk(const QString& folder, const QStringList& arguments, bool readOnly,
                    const QString& reportPath, DiskRun& result) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const QByteArray mountPoint = QFile::encodeName(folder);
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
    writeEarlierGrab(folder);
    if (readOnly && ::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                            "size=64k") != 0) {
      ::_exit(78);
    }
    DiskRun run;
    run.before = contentOf(folder);
    run.run = runCommandLine(arguments, common::ToolkitConfig());
    run.after = contentOf(folder);
    QFile report(reportPath);
    if (!report.open(QIODevice::WriteOnly)) ::_exit(79);
    QDataStream stream(&report);
    stream << run.run.status << run.run.out << run.run.err;
    for (const FolderContent* content : {&run.before, &run.after}) {
      stream << static_cast<int>(content->size());
      for (const auto& [name, bytes] : *content) stream << name << bytes;
    }
    report.close();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return false;
  if (WEXITSTATUS(status) == 77) return false;
  QFile report(reportPath);
  if (WEXITSTATUS(status) != 0 || !report.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "the child ended with " << WEXITSTATUS(status);
    return true;
  }
  QDataStream stream(&report);
  stream >> result.run.status >> result.run.out >> result.run.err;
  for (FolderContent* content : {&result.before, &result.after}) {
    int count = 0;
    stream >> count;
    for (int i = 0; i < count; ++i) {
      QString name;
      QByteArray bytes;
      stream >> name >> bytes;
      (*content)[name] = bytes;
    }
  }
  return true;
}

TEST_F(GrabCommandLineCases, AFullOrReadOnlyDiskKeepsTheEarlierGrab) {
  const QString disk = work_.filePath("disk");
  QDir().mkpath(disk);
  const QString output = QDir(disk).filePath("area.tif");
  const struct {
    const char* name;
    bool readOnly;
    int status;
    const char* message;
  } cases[] = {
      // The download is a few kilobytes of LZW; the uncompressed reprojected copy is not.
      {"full during reprojection", false, 1, "No space left on device: cannot write \""},
      {"read-only", true, 2, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiskRun result;
    if (!runOnSmallDisk(disk,
                        arguments({{"--output", output}, {"--epsg", "4326"}, {"--percent", "100"}}),
                        c.readOnly, work_.filePath("report"), result)) {
      GTEST_SKIP() << "no private mount namespace here (needs root)";
    }
    EXPECT_EQ(result.run.status, c.status) << result.run.err.toStdString();
    EXPECT_TRUE(result.run.err.contains(c.message)) << result.run.err.toStdString();
    if (!c.readOnly) {
      EXPECT_TRUE(result.run.err.contains("area_4326.tif\" (")) << result.run.err.toStdString();
    }
    for (const char* success : kSuccessLines) {
      EXPECT_FALSE(result.run.out.contains(success)) << result.run.out.toStdString();
    }
    EXPECT_EQ(namesOf(result.before).size(), 5);
    EXPECT_EQ(result.after, result.before) << namesOf(result.after).join(' ').toStdString();
  }
}

TEST_F(SkyfetchCommandLineTest, GrabsTheAreaWithItsSideFiles) {
  const common::testing::ProgramRun result = grab("3857", "area.tif");
  ASSERT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
  for (const char* made : {"area.tif", "area.tfw", "area.SFA", "area.prj", "area.kml"}) {
    EXPECT_TRUE(QFile::exists(work_.filePath(made))) << made;
  }
  GDALAllRegister();
  GDALDatasetH tiff = GDALOpen(work_.filePath("area.tif").toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(tiff, nullptr);
  EXPECT_GT(GDALGetRasterXSize(tiff), 0);
  GDALClose(tiff);
  EXPECT_TRUE(QDir(home_.path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                  .isEmpty());  // settings untouched
}

// Lines a calling program (the QGIS provider) follows, instead of the ticks: whole lines, one
// per percentage, never going back within the download, up to 100.
TEST_F(SkyfetchCommandLineTest, ProgressLinesInsteadOfTicksWhenAskedFor) {
  const common::testing::ProgramRun result =
      grab("3857", "area.tif", "_GoogleMap", {}, {"--progress"});
  ASSERT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
  bool broken = false;
  const QList<int> percents = common::testing::progressPercents(result.output, &broken);
  EXPECT_FALSE(broken) << result.output.toStdString();
  ASSERT_GE(percents.size(), 2) << result.output.toStdString();
  EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<int>()) ==
              percents.end());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_FALSE(result.output.contains("0...")) << result.output.toStdString();
}

TEST_F(SkyfetchCommandLineTest, OtherCodeAddsAReprojectedCopy) {
  const GrabCommand command{.north = 60,
                            .south = -60,
                            .east = 90,
                            .west = -90,
                            .source = "_GoogleMap",
                            .epsg = "4326",
                            .percent = 50,
                            .output = work_.filePath("area.tif"),
                            .gdalFolder = work_.filePath("GDAL")};
  const CommandRun run = runHeadless(command, common::ToolkitConfig());
  ASSERT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
  const QStringList files = QDir(work_.path()).entryList(QDir::Files);
  ASSERT_TRUE(files.contains("area_4326.tif")) << files.join(' ').toStdString();

  GDALAllRegister();
  GDALDatasetH copy = GDALOpen(work_.filePath("area_4326.tif").toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(copy, nullptr);
  OGRSpatialReferenceH system = OSRNewSpatialReference(GDALGetProjectionRef(copy));
  ASSERT_NE(system, nullptr);
  OSRSetAxisMappingStrategy(system, OAMS_TRADITIONAL_GIS_ORDER);
  ASSERT_EQ(OSRAutoIdentifyEPSG(system), OGRERR_NONE);
  EXPECT_STREQ(OSRGetAuthorityCode(system, nullptr), "4326");
  // Where the warp has no source pixels (the collar of a turned grid) the copy is transparent,
  // not black imagery: its last band is alpha.
  const int bands = GDALGetRasterCount(copy);
  ASSERT_GE(bands, 2);
  EXPECT_EQ(GDALGetRasterColorInterpretation(GDALGetRasterBand(copy, bands)), GCI_AlphaBand);

  // The requested area (west -90, east 90, south -60, north 60), carried into the copy's own
  // system easting first, is what the copy covers to within a pixel and a half.
  OGRSpatialReferenceH geographic = OSRNewSpatialReference(nullptr);
  ASSERT_EQ(OSRImportFromEPSG(geographic, 4326), OGRERR_NONE);
  OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH toCopy = OCTNewCoordinateTransformation(geographic, system);
  ASSERT_NE(toCopy, nullptr);
  double xs[] = {-90.0, 90.0};
  double ys[] = {-60.0, 60.0};
  ASSERT_TRUE(OCTTransform(toCopy, 2, xs, ys, nullptr));
  double transform[6];
  ASSERT_EQ(GDALGetGeoTransform(copy, transform), CE_None);
  const double west = transform[0];
  const double north = transform[3];
  const double east = west + transform[1] * GDALGetRasterXSize(copy);
  const double south = north + transform[5] * GDALGetRasterYSize(copy);
  const double tolerance = 1.5 * std::max(std::abs(transform[1]), std::abs(transform[5]));
  EXPECT_NEAR(west, xs[0], tolerance);
  EXPECT_NEAR(east, xs[1], tolerance);
  EXPECT_NEAR(south, ys[0], tolerance);
  EXPECT_NEAR(north, ys[1], tolerance);
  EXPECT_LT(tolerance, (xs[1] - xs[0]) / 20);  // a pixel far smaller than the area
  OCTDestroyCoordinateTransformation(toCopy);
  OSRDestroySpatialReference(geographic);
  OSRDestroySpatialReference(system);
  GDALClose(copy);
}

TEST_F(SkyfetchCommandLineTest, FailedGrabAndRefusedRequestsAreNotSuccess) {
  QFile::remove(work_.filePath("GDAL/_GoogleMap.xml"));
  server_.writeDescription(work_.filePath("GDAL"), "_Other");
  // A listed source without its description: the error box's rich text comes back to the
  // terminal as the plain message.
  const common::testing::ProgramRun missing = grab("3857", "area.tif");
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_TRUE(missing.errors.contains("_GoogleMap.xml")) << missing.errors.toStdString();
  // A name that is no source is refused with the list, as given.
  const common::testing::ProgramRun marked = grab("3857", "marked.tif", "_<b>x&y");
  EXPECT_EQ(marked.exitCode, 2);
  EXPECT_TRUE(
      marked.errors.contains("unknown source \"_<b>x&y\"; the available sources are "
                             "_GoogleMap, _BingVirtualEarth, _ESRI_WorldImagery, _Other"))
      << marked.errors.toStdString();

  // Refused before anything is fetched: status 2, the reason, and no file.
  for (const char* epsg : {"99999", "5773"}) {
    const common::testing::ProgramRun refused = grab(epsg, "refused.tif");
    EXPECT_EQ(refused.exitCode, 2) << refused.errors.toStdString();
    EXPECT_TRUE(refused.errors.contains(QString("EPSG:%1 cannot be the output system").arg(epsg)))
        << refused.errors.toStdString();
  }
  EXPECT_TRUE(QDir(work_.path())
                  .entryList(QStringList{"refused*", ".refused*"}, QDir::Files | QDir::Hidden)
                  .isEmpty());

  // The time-out setting reaches the program through the environment as through the file.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  QFile description(work_.filePath("GDAL/_Silent.xml"));
  ASSERT_TRUE(description.open(QIODevice::WriteOnly));
  description.write(testing::LoopbackTileServer::descriptionFor(silent.serverPort()).toUtf8());
  description.close();
  const common::testing::ProgramRun waited =
      grab("3857", "waited.tif", "_Silent", {{"KARTILO_GRAB_TIMEOUT_SECONDS", "1"}});
  EXPECT_EQ(waited.exitCode, 1) << waited.errors.toStdString();
  EXPECT_TRUE(waited.errors.contains("did not answer within 1 s")) << waited.errors.toStdString();
  EXPECT_FALSE(QFile::exists(work_.filePath("waited.tif")));

  // Arguments the parser takes but that make no area: the run refuses them on its own too.
  const GrabCommand flipped{.north = -60,
                            .south = 60,
                            .east = 90,
                            .west = -90,
                            .source = "_GoogleMap",
                            .epsg = "3857",
                            .percent = 50,
                            .output = work_.filePath("x.tif"),
                            .gdalFolder = work_.filePath("GDAL")};
  EXPECT_FALSE(areaBetween(flipped.north, flipped.south, flipped.east, flipped.west));
  const CommandRun refusedFlipped = runHeadless(flipped, common::ToolkitConfig());
  EXPECT_EQ(refusedFlipped.status, 2);
  EXPECT_TRUE(refusedFlipped.err.contains("the bounds do not make an area"))
      << refusedFlipped.err.toStdString();
  EXPECT_FALSE(QFile::exists(work_.filePath("x.tif")));

  // Arguments the parser refuses: main names the argument and shows the usage, status 2.
  const common::testing::ProgramRun badPercent = common::testing::runProgram(
      KARTILO_SKYFETCH_EXE, {"--percent", "0"}, QProcessEnvironment::systemEnvironment());
  EXPECT_EQ(badPercent.exitCode, 2);
  EXPECT_TRUE(badPercent.errors.startsWith("skyfetch: ")) << badPercent.errors.toStdString();
  EXPECT_TRUE(badPercent.errors.contains("Usage: skyfetch [options]"))
      << badPercent.errors.toStdString();
  const GrabCommandRequest noOutput =
      parseGrabCommandLine({"--north", "1", "--south", "0", "--east", "1", "--west", "0",
                            "--source", "_GoogleMap", "--epsg", "3857"});
  EXPECT_TRUE(noOutput.error.contains("--output"));
  EXPECT_TRUE(grabCommandLineUsage().startsWith("Usage: skyfetch [options]"));
}

// The program run to its end in a child of this process alone, so that its own peak memory can
// be read (getrusage of all children would count the test servers too).
struct MeasuredRun {
  int exitCode = -1;
  QString errors;
  long peakKilobytes = 0;
};

MeasuredRun runMeasured(const QStringList& arguments, const QProcessEnvironment& environment,
                        const QString& errorsPath) {
  std::vector<QByteArray> storage;
  storage.push_back(KARTILO_SKYFETCH_EXE);
  for (const QString& argument : arguments) storage.push_back(argument.toLocal8Bit());
  const size_t argumentCount = storage.size();
  for (const QString& entry : environment.toStringList()) storage.push_back(entry.toLocal8Bit());
  std::vector<char*> argv, envp;
  for (size_t i = 0; i < storage.size(); ++i) {
    (i < argumentCount ? argv : envp).push_back(storage[i].data());
  }
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const QByteArray errorsFile = QFile::encodeName(errorsPath);
  MeasuredRun run;
  const pid_t child = ::fork();
  if (child < 0) return run;
  if (child == 0) {
    const int errors = ::open(errorsFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nothing = ::open("/dev/null", O_WRONLY);
    if (errors < 0 || nothing < 0) ::_exit(126);
    ::dup2(nothing, STDOUT_FILENO);
    ::dup2(errors, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return run;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.peakKilobytes = usage.ru_maxrss;
  QFile errors(errorsPath);
  if (errors.open(QIODevice::ReadOnly)) run.errors = QString::fromLocal8Bit(errors.readAll());
  return run;
}

// A server that sends without end, or 200 MB for one tile, stops the grab at the tile limit:
// the program's memory stays far below what was sent, the reason comes first, nothing is kept.
TEST_F(SkyfetchCommandLineTest, ATileAboveTheLimitStopsTheGrabWithBoundedMemory) {
  const testing::ScriptedTileServer source;
  QProcessEnvironment environment = common::testing::headlessEnvironment(home_.path());
  environment.insert("KARTILO_GRAB_MAX_TILE_MEGABYTES", "16");
  const QStringList arguments = {"--north",       "60",
                                 "--south",       "-60",
                                 "--east",        "90",
                                 "--west",        "-90",
                                 "--source",      "_Huge",
                                 "--epsg",        "3857",
                                 "--percent",     "100",
                                 "--output",      work_.filePath("huge.tif"),
                                 "--gdal-folder", work_.filePath("GDAL")};
  // For scale: the same program grabbing four ordinary tiles.
  QFile normal(work_.filePath("GDAL/_Huge.xml"));
  ASSERT_TRUE(normal.open(QIODevice::WriteOnly));
  normal.write(
      testing::pyramidDescription(source.baseUrl() + "/tiles/${z}/${x}/${y}.png").toUtf8());
  normal.close();
  const MeasuredRun ordinary = runMeasured(arguments, environment, work_.filePath("errors"));
  ASSERT_EQ(ordinary.exitCode, 0) << ordinary.errors.toStdString();
  ASSERT_TRUE(QFile::remove(work_.filePath("huge.tif")));
  for (const char* kind : {"endless", "big"}) {
    SCOPED_TRACE(kind);
    QFile description(work_.filePath("GDAL/_Huge.xml"));
    ASSERT_TRUE(description.open(QIODevice::WriteOnly));
    description.write(
        testing::pyramidDescription(source.baseUrl() + "/" + kind + "/${z}/${x}/${y}.png")
            .toUtf8());
    description.close();
    const QStringList before = QDir(work_.path()).entryList(QDir::Files | QDir::Hidden);
    const MeasuredRun run = runMeasured(arguments, environment, work_.filePath("errors"));
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("The server sent more than 16 MB for one tile ("))
        << run.errors.toStdString();
    // What the tile may take, GDAL's copy of it and some slack over an ordinary grab; the body
    // is 200 MB or more.
    EXPECT_LT(run.peakKilobytes, ordinary.peakKilobytes + 3 * 16 * 1024)
        << "ordinary grab: " << ordinary.peakKilobytes << " kB";
    EXPECT_LT(run.peakKilobytes, 200 * 1024 / 2);
    EXPECT_EQ(QDir(work_.path()).entryList(QDir::Files | QDir::Hidden), before);
  }
}

// A proxy in the environment carries the relay's requests to the source, as curl's would have;
// GDAL's own requests to the relay on this computer do not go through it.
TEST_F(SkyfetchCommandLineTest, AProxyOfTheEnvironmentCarriesTheSourceRequests) {
  const testing::ScriptedTileServer proxy;
  QFile description(work_.filePath("GDAL/_Proxied.xml"));
  ASSERT_TRUE(description.open(QIODevice::WriteOnly));
  // A name that does not resolve: only the proxy can answer for it.
  description.write(
      testing::pyramidDescription("http://tiles.invalid/tiles/${z}/${x}/${y}.png").toUtf8());
  description.close();
  QList<QPair<QString, QString>> settings = {{"http_proxy", proxy.baseUrl()}};
  QProcessEnvironment cleared = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"no_proxy", "NO_PROXY", "GDAL_HTTP_PROXY"}) {
    if (cleared.contains(name)) settings.append(qMakePair(QString(name), QString()));
  }
  const common::testing::ProgramRun run = grab("3857", "proxied.tif", "_Proxied", settings);
  EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
  EXPECT_TRUE(QFile::exists(work_.filePath("proxied.tif")));
}

}  // namespace
// Without arguments the program becomes the window program beside it, with the same working
// directory; a missing one is an error, not a silent exit.
TEST(SkyfetchWithoutArguments, BecomesTheWindowProgramBesideIt) {
  QTemporaryDir installation;
  const QString program = installation.filePath("skyfetch");
  ASSERT_TRUE(QFile::copy(KARTILO_SKYFETCH_EXE, program));
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const common::testing::ProgramRun missing =
      common::testing::runProgram(program, {}, environment, installation.path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.errors.contains("cannot start the window program " +
                                      installation.filePath("skyfetch-window")))
      << missing.errors.toStdString();

  QFile window(installation.filePath("skyfetch-window"));
  ASSERT_TRUE(window.open(QIODevice::WriteOnly));
  window.write("#!/bin/sh\necho \"window started in $(pwd) with $# arguments\"\n");
  window.close();
  window.setPermissions(window.permissions() | QFileDevice::ExeOwner);
  const common::testing::ProgramRun started =
      common::testing::runProgram(program, {}, environment, installation.path());
  EXPECT_EQ(started.exitCode, 0) << started.errors.toStdString();
  EXPECT_EQ(started.output.trimmed(),
            "window started in " + QDir(installation.path()).canonicalPath() + " with 0 arguments");
}

}  // namespace kartilo::skyfetch

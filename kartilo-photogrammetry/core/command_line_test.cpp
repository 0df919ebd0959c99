/*
 * Checks the command line inside the test process, from the arguments to the written files. The
 * parsing tests look only at the request that comes back. The build tests share a fixture that
 * lays out a run folder with two point files; its run() parses the arguments, hands the build to
 * runCommandLineBuild and keeps the text of both streams for the checks. Heights come from a DTM
 * copied into the temporary folder or from a small HTTP server on the loopback address. The last
 * test leaves the command line aside and checks how a folder's ".prj" files settle its code.
 */
#include "kartilo-photogrammetry/core/command_line.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/testing/loopback_http_server.h"
#include "common/toolkit_config.h"
#include "kartilo-photogrammetry/core/reference_codes.h"

namespace kartilo::photogrammetry {
namespace {

TEST(CommandLine, ParsesTheOptions) {
  const CommandLineRequest request =
      parseCommandLine({"--folder", "/data/run", "--in-epsg", "2100", "--out-epsg", "4326", "--dtm",
                        "/d.tif", "--min-observations", "3"});
  // An assertion that stops the test, because the lines below dereference the optional, which is
  // undefined when it is empty. The parser's own message is printed if it refused.
  ASSERT_TRUE(request.build) << request.error.toStdString();
  EXPECT_EQ(request.build->folder, QStringLiteral("/data/run"));
  EXPECT_EQ(request.build->inEpsg, QStringLiteral("2100"));
  EXPECT_EQ(request.build->outEpsg, QStringLiteral("4326"));
  EXPECT_EQ(request.build->dtm, QStringLiteral("/d.tif"));
  EXPECT_EQ(request.build->minimumObservations, 3);
  EXPECT_TRUE(request.build->dtmEpsg.isEmpty());
  // The code is given as " 31985" with a leading blank and must come back without it.
  const CommandLineRequest named =
      parseCommandLine({"--folder", "f", "--in-epsg", "2100", "--out-epsg", "2100", "--dtm",
                        "/d.tif", "--dtm-epsg", " 31985"});
  ASSERT_TRUE(named.build) << named.error.toStdString();
  EXPECT_EQ(named.build->dtmEpsg, QStringLiteral("31985"));

  // --opentopodata has no field of its own in the build: it shows as an empty `dtm`. The minimum
  // was not given, so it is the default of 2.
  const CommandLineRequest web = parseCommandLine(
      {"--folder", "f", "--in-epsg", "2100", "--out-epsg", "2100", "--opentopodata"});
  ASSERT_TRUE(web.build) << web.error.toStdString();
  EXPECT_TRUE(web.build->dtm.isEmpty());
  EXPECT_EQ(web.build->minimumObservations, 2);
  EXPECT_TRUE(parseCommandLine({"--help"}).help);
}

TEST(CommandLine, RefusesIncompleteOrContradictoryArguments) {
  // Complete but for a source of heights. It is therefore a failing case by itself, and the cases
  // built on it add a source plus one thing that is wrong.
  const QStringList base{"--folder", "f", "--in-epsg", "2100", "--out-epsg", "2100"};
  // In order: no folder, no input code, a code that is not a number, no source of heights, two
  // sources, a minimum of 0, an unknown option, a stray argument, a DTM code that is not a number,
  // and a DTM code without a DTM.
  const QStringList cases[] = {
      {"--in-epsg", "2100", "--out-epsg", "2100", "--opentopodata"},
      {"--folder", "f", "--out-epsg", "2100", "--opentopodata"},
      {"--folder", "f", "--in-epsg", "x", "--out-epsg", "2100", "--opentopodata"},
      base,
      base + QStringList{"--dtm", "d.tif", "--opentopodata"},
      base + QStringList{"--opentopodata", "--min-observations", "0"},
      base + QStringList{"--opentopodata", "--colour"},
      base + QStringList{"--opentopodata", "extra"},
      base + QStringList{"--dtm", "d.tif", "--dtm-epsg", "utm"},
      base + QStringList{"--opentopodata", "--dtm-epsg", "31985"},
  };
  for (const QStringList& arguments : cases) {
    const CommandLineRequest request = parseCommandLine(arguments);
    EXPECT_FALSE(request.build) << arguments.join(' ').toStdString();
    EXPECT_FALSE(request.error.isEmpty()) << arguments.join(' ').toStdString();
  }
}

// Two positions, each matched in both photos, so both reach the default minimum of 2 and become
// target_1 and target_2. The fixture DTM gives 38.0 for the first and nothing for the second, so
// one run shows a success and a failure side by side. googletest makes a new object for each test,
// hence a new folder too.
class CommandLineBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkdir("run"));
    writePoints("ORIGINAL_a.tif.points",
                "288781.25,9120755.75,3.0,-4.0,1\n1000.0,2000.0,5.0,-6.0,1\n");
    writePoints("ORIGINAL_b.tif.points",
                "288781.25,9120755.75,7.0,-8.0,1\n1000.0,2000.0,1.0,-2.0,1\n");
  }

  void writePoints(const QString& name, const QByteArray& rows) {
    QFile file(dir_.filePath("run/" + name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("mapX,mapY,pixelX,pixelY,enable\n" + rows);
  }

  // The fixture DEM names no EPSG code for its system; a ".prj" beside a copy does.
  QString dtmWithProjectionFile() {
    const QString dtm = dir_.filePath("dem.tif");
    // QFile::copy does not overwrite, so this helper can be called once per test. The DTM is
    // copied because the ".prj" has to lie beside it under the same base name.
    EXPECT_TRUE(QFile::copy(KARTILO_PHOTOGRAMMETRY_DTM, dtm));
    OGRSpatialReference utm25s;
    utm25s.importFromEPSG(32725);
    char* wkt = nullptr;
    utm25s.exportToWkt(&wkt);
    QFile prj(dir_.filePath("dem.prj"));
    EXPECT_TRUE(prj.open(QIODevice::WriteOnly));
    prj.write(wkt);
    CPLFree(wkt);
    return dtm;
  }

  // Returns -1 when the parser refuses the arguments. Tests that expect a failing build compare
  // with "not 0", which -1 would satisfy, so the expectation on request.build is what keeps a
  // parsing error from passing as one.
  int run(const QStringList& arguments,
          const common::testing::LoopbackHttpServer* server = nullptr) {
    const CommandLineRequest request = parseCommandLine(arguments);
    EXPECT_TRUE(request.build) << request.error.toStdString();
    if (!request.build) return -1;
    ElevationServiceOptions service;
    // Without a server the address is a loopback port, so a build that asks for heights by mistake
    // fails here instead of reaching a public service.
    service.base = server ? server->baseUrl() : QStringLiteral("http://127.0.0.1:1");
    service.pauseMs = 0;
    service.timeoutMs = 5000;
    // Cleared for each run, so that after several runs in one test the strings hold only the last
    // one's text.
    out_.clear();
    err_.clear();
    QTextStream out(&out_);
    QTextStream err(&err_);
    return runCommandLineBuild(*request.build, service, "https://maker.example/", out, err);
  }

  QByteArray readGcp(const QString& name) const {
    QFile file(dir_.filePath("run/GCPs/" + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir dir_;
  QString out_;
  QString err_;
};

TEST_F(CommandLineBuildTest, DtmBuildReportsEveryAltitudeFailureOnStandardError) {
  const QString dtm = dtmWithProjectionFile();
  // Makes sure first that the ".prj" is found and read; otherwise a failing build would not show
  // whether the code or the heights were at fault.
  EXPECT_EQ(dtmProviderEpsg(dtm), QStringLiteral("32725"));
  const int status = run({"--folder", dir_.filePath("run"), "--in-epsg", "32725", "--out-epsg",
                          "32725", "--dtm", dtm});
  EXPECT_EQ(status, 0) << err_.toStdString();
  EXPECT_EQ(readGcp("sfm_georef-link_32725.txt"),
            "x y z descriptor\n288781.25 9120755.75 38.0 target_1\n1000.0 2000.0 None target_2\n");
  // target_2 is seen in two photos but reported once: failures are counted per target, not per
  // observation. The status is still 0, since target_1 got its height.
  EXPECT_EQ(err_.count("Error with altitude"), 1) << err_.toStdString();
  EXPECT_TRUE(err_.contains("target_2")) << err_.toStdString();
  EXPECT_TRUE(out_.contains("Metashape-RunScript_32725.py")) << out_.toStdString();
}

// The run that main starts: the configuration (here the environment's override) gives the
// maker's site; a folder that is not there writes nothing and fails.
TEST_F(CommandLineBuildTest, HeadlessRunTakesTheConfiguredSite) {
  CommandLineBuild build;
  build.folder = dir_.filePath("run");
  build.inEpsg = "32725";
  build.outEpsg = "32725";
  build.dtm = dtmWithProjectionFile();
  // Set before the call because runHeadlessBuild loads the configuration itself. The address must
  // then turn up as a comment line in the Metashape script.
  qputenv("KARTILO_MAKER_SITE", "https://configured.example/");
  QTextStream out(&out_);
  QTextStream err(&err_);
  const int status = runHeadlessBuild(build, QCoreApplication::applicationDirPath(), out, err);
  qunsetenv("KARTILO_MAKER_SITE");
  // The configuration is shared by the process and still holds the overridden site, so it is
  // loaded again once the variable is gone; later tests would otherwise see it.
  common::ToolkitConfig::loadCurrent();
  EXPECT_EQ(status, 0) << err_.toStdString();
  EXPECT_EQ(readGcp("sfm_georef-link_32725.txt"),
            "x y z descriptor\n288781.25 9120755.75 38.0 target_1\n1000.0 2000.0 None target_2\n");
  EXPECT_TRUE(readGcp("Metashape-RunScript_32725.py").contains("# https://configured.example/\n"));
  EXPECT_TRUE(out_.contains("Wrote ")) << out_.toStdString();

  build.folder = dir_.filePath("not-there");
  // `out` and `err` stay attached to these strings, so clearing them is enough for the second run
  // to start from empty text.
  out_.clear();
  err_.clear();
  EXPECT_EQ(runHeadlessBuild(build, QCoreApplication::applicationDirPath(), out, err), 1);
  EXPECT_TRUE(err_.startsWith("kartilo-photogrammetry: the folder ")) << err_.toStdString();
  // A mistyped folder must not be created on the way to the outputs.
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("not-there")));
}

// --help and a wrong line answer in the shared layout, without running anything.
TEST(CommandLine, HelpAndUsageErrorsAnswerInTheSharedLayout) {
  const CommandLineRequest help = parseCommandLine({"--help"});
  ASSERT_TRUE(help.help);
  QString out;
  QString err;
  QTextStream outStream(&out);
  QTextStream errStream(&err);
  // Help answers with 0 and a wrong line with 2, which a script can tell from the 1 of a build
  // that wrote nothing.
  EXPECT_EQ(common::answerWithoutRun(commandLineSpec(), help.help, help.version, help.error,
                                     outStream, errStream),
            0);
  EXPECT_TRUE(
      out.startsWith("Usage: kartilo-photogrammetry --folder DIR --in-epsg CODE "
                     "--out-epsg CODE --dtm FILE"))
      << out.toStdString();
  EXPECT_TRUE(
      out.contains("\n  or:  kartilo-photogrammetry --folder DIR --in-epsg CODE "
                   "--out-epsg CODE --opentopodata [--min-observations N]\n"))
      << out.toStdString();
  EXPECT_TRUE(out.contains("\n  --min-observations N")) << out.toStdString();
  // The help names every file it writes and that it opens a window without arguments.
  const QString flowing = out.simplified();
  // Searched in the text with its white space collapsed, so a phrase that the layout wraps over
  // two lines is still found.
  for (const char* named :
       {"sfm_georef-link_<code>.txt", "sfm_georef-observation_<code>.txt", "vsfm_points_<code>.gcp",
        "Metashape-RunScript_<code>.py", "gcp_list_<code>.txt",
        "Without arguments "
        "kartilo-photogrammetry opens its window"}) {
    EXPECT_TRUE(flowing.contains(named)) << named;
  }

  const CommandLineRequest wrong = parseCommandLine({"--folder", "f", "--colour"});
  ASSERT_FALSE(wrong.build);
  EXPECT_EQ(common::answerWithoutRun(commandLineSpec(), wrong.help, wrong.version, wrong.error,
                                     outStream, errStream),
            2);
  // Compared whole, and `err` also served the help call above, so this shows as well that help
  // wrote nothing to standard error.
  EXPECT_EQ(err, "kartilo-photogrammetry: Unknown option 'colour'.\n\n" + commandLineUsage());
}

// The fixture DEM's own description names a GRS 1980 datum without name: no EPSG code. The
// code given on the command line then says what it is.
TEST_F(CommandLineBuildTest, DtmEpsgNamesTheSystemOfADtmWithoutCode) {
  const QString dtm = dir_.filePath("bare.tif");
  ASSERT_TRUE(QFile::copy(KARTILO_PHOTOGRAMMETRY_DTM, dtm));
  // "0" stands for a DTM without a recognised code. It is checked first so that the build below
  // can owe its success only to --dtm-epsg.
  EXPECT_EQ(dtmProviderEpsg(dtm), QStringLiteral("0"));
  // The DTM is declared as 31985 while the points are in 32725, so the two systems differ and the
  // height is looked up across them.
  const int status = run({"--folder", dir_.filePath("run"), "--in-epsg", "32725", "--out-epsg",
                          "32725", "--dtm", dtm, "--dtm-epsg", "31985"});
  EXPECT_EQ(status, 0) << err_.toStdString();
  EXPECT_TRUE(out_.contains("(EPSG 31985)")) << out_.toStdString();
  // UTM 25S of WGS 84 and of SIRGAS 2000 differ by centimetres: the same DTM cell.
  EXPECT_TRUE(readGcp("sfm_georef-link_32725.txt").contains("288781.25 9120755.75 38.0 target_1"))
      << readGcp("sfm_georef-link_32725.txt").toStdString();
}

TEST_F(CommandLineBuildTest, DtmWithoutCodeSaysHowToNameIt) {
  const QString dtm = dir_.filePath("bare.tif");
  ASSERT_TRUE(QFile::copy(KARTILO_PHOTOGRAMMETRY_DTM, dtm));
  EXPECT_NE(run({"--folder", dir_.filePath("run"), "--in-epsg", "32725", "--out-epsg", "32725",
                 "--dtm", dtm}),
            0);
  // The whole message is compared, including the option that solves the problem, because the user
  // has nothing else to go by.
  EXPECT_EQ(err_,
            "kartilo-photogrammetry: the DTM " + dtm +
                " names no reference system with an EPSG code (nor does a \".prj\" beside it); "
                "give its code with --dtm-epsg CODE\n");
}

// The ESRI projection file kartilo-sift writes (no authority at all) beside the DEM.
TEST_F(CommandLineBuildTest, DtmWithEsriProjectionFileIsIdentified) {
  const QString dtm = dir_.filePath("olinda.tif");
  ASSERT_TRUE(QFile::copy(KARTILO_PHOTOGRAMMETRY_DTM, dtm));
  // The sample is copied under the base name of the DTM, olinda.tif with olinda.prj, which is how
  // the two are paired. With no authority in the file, the code has to be found from the
  // definition itself.
  ASSERT_TRUE(QFile::copy(QStringLiteral(KARTILO_SAMPLES_DIR "/olinda_base.prj"),
                          dir_.filePath("olinda.prj")));
  EXPECT_EQ(dtmProviderEpsg(dtm), QStringLiteral("31985"));
}

TEST_F(CommandLineBuildTest, ElevationServiceBuild) {
  common::testing::LoopbackHttpServer server;
  server.serve("/v1/aster30m", R"({"results":[{"elevation":4.25}]})", "application/json");
  const int status = run({"--folder", dir_.filePath("run"), "--in-epsg", "32725", "--out-epsg",
                          "32725", "--opentopodata"},
                         &server);
  EXPECT_EQ(status, 0) << err_.toStdString();
  // Two targets in two photos are four observations but only two requests: the service is asked
  // once per position.
  EXPECT_EQ(server.requests().size(), 2);
  EXPECT_TRUE(readGcp("sfm_georef-link_32725.txt").contains("288781.25 9120755.75 4.25 target_1"));
}

TEST_F(CommandLineBuildTest, NothingToBuildFails) {
  // SetUp makes "run" but not "run/GCPs", so this folder does not exist. The next two runs use the
  // good folder and fail for a missing DTM and for an output code that no system has.
  const int status = run({"--folder", dir_.filePath("run/GCPs"), "--in-epsg", "32725", "--out-epsg",
                          "32725", "--opentopodata"});
  EXPECT_NE(status, 0);
  EXPECT_FALSE(err_.isEmpty());
  EXPECT_NE(run({"--folder", dir_.filePath("run"), "--in-epsg", "32725", "--out-epsg", "32725",
                 "--dtm", dir_.filePath("missing.tif")}),
            0);
  // 999999 is a number, so the parser accepts it and the build has to refuse it; run() would
  // record a failure of its own if parsing stopped it.
  EXPECT_NE(run({"--folder", dir_.filePath("run"), "--in-epsg", "32725", "--out-epsg", "999999",
                 "--opentopodata"}),
            0);
  EXPECT_TRUE(err_.contains("999999")) << err_.toStdString();
}

TEST(ReferenceCodes, FolderNeedsExactlyOneProjectionFile) {
  QTemporaryDir dir;
  // No ".prj" at all: neither a code nor a text for the input field.
  EXPECT_FALSE(folderReference(dir.path()).code);
  EXPECT_TRUE(folderReference(dir.path()).inEpsgText.isEmpty());
  OGRSpatialReference greekGrid;
  greekGrid.importFromEPSG(2100);
  char* wkt = nullptr;
  greekGrid.exportToWkt(&wkt);
  QFile prj(dir.filePath("base.prj"));
  ASSERT_TRUE(prj.open(QIODevice::WriteOnly));
  prj.write(wkt);
  prj.close();
  CPLFree(wkt);
  EXPECT_EQ(folderReference(dir.path()).code, 2100);
  EXPECT_EQ(folderReference(dir.path()).inEpsgText, QStringLiteral("2100"));
  // A processed folder holds one ".prj" per image; written from one system, they agree.
  ASSERT_TRUE(QFile::copy(dir.filePath("base.prj"), dir.filePath("other.prj")));
  EXPECT_EQ(folderReference(dir.path()).code, 2100);
  // Now two files say 2100 and one says 31985. No majority is taken: the code and the text stay
  // empty, and the failure lists each code once, "2100, 31985".
  ASSERT_TRUE(QFile::copy(QStringLiteral(KARTILO_SAMPLES_DIR "/olinda_base.prj"),
                          dir.filePath("third.prj")));
  EXPECT_FALSE(folderReference(dir.path()).code);
  EXPECT_TRUE(folderReference(dir.path()).inEpsgText.isEmpty());
  EXPECT_TRUE(folderReference(dir.path()).failure.contains("2100, 31985"))
      << folderReference(dir.path()).failure.toStdString();
  // Both copies go, so that base.prj is alone again and the next result depends on its contents
  // only.
  QFile::remove(dir.filePath("other.prj"));
  QFile::remove(dir.filePath("third.prj"));
  QFile garbage(dir.filePath("base.prj"));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("not wkt");
  garbage.close();
  EXPECT_FALSE(folderReference(dir.path()).code);
  // A single file that cannot be read as a system gives the text "None", which differs from the
  // empty text of a folder without a file or with files that disagree.
  EXPECT_EQ(folderReference(dir.path()).inEpsgText, QStringLiteral("None"));
}

}  // namespace
}  // namespace kartilo::photogrammetry

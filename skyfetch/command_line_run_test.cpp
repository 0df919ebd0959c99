// skyfetch started with arguments: a whole grab from a loopback tile server, no window.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"
#include "skyfetch/core/grab_command_line.h"
#include "skyfetch/testing/tile_server.h"

namespace kartilo::skyfetch {
namespace {

class SkyfetchCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.writeDescription(work_.filePath("GDAL"), "_GoogleMap"); }

  common::testing::ProgramRun grab(const QString& epsg, const QString& output,
                                   const QString& source = "_GoogleMap") {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home_.path());
    environment.remove("APPDATA");
    environment.remove("DISPLAY");
    return common::testing::runProgram(
        KARTILO_SKYFETCH_EXE,
        {"--north", "60", "--south", "-60", "--east", "90", "--west", "-90", "--source", source,
         "--epsg", epsg, "--percent", "50", "--output", work_.filePath(output), "--gdal-folder",
         work_.filePath("GDAL")},
        environment);
  }

  testing::LoopbackTileServer server_;
  QTemporaryDir work_;
  QTemporaryDir home_;
};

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

TEST_F(SkyfetchCommandLineTest, OtherCodeAddsAReprojectedCopy) {
  const common::testing::ProgramRun result = grab("4326", "area.tif");
  ASSERT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
  const QStringList files = QDir(work_.path()).entryList(QDir::Files);
  EXPECT_GT(files.filter("4326").size(), 0) << files.join(' ').toStdString();
}

TEST_F(SkyfetchCommandLineTest, FailedGrabAndRefusedRequestsAreNotSuccess) {
  QFile::remove(work_.filePath("GDAL/_GoogleMap.xml"));
  server_.writeDescription(work_.filePath("GDAL"), "_Other");
  const common::testing::ProgramRun missing = grab("3857", "area.tif");
  EXPECT_NE(missing.exitCode, 0);
  // The error box's rich text comes back to the terminal as the plain message.
  const common::testing::ProgramRun marked = grab("3857", "marked.tif", "_<b>x&y");
  EXPECT_NE(marked.exitCode, 0);
  EXPECT_TRUE(marked.errors.contains("_<b>x&y.xml")) << marked.errors.toStdString();

  GrabCommand flipped{"-60", "60", "90", "-90", "_GoogleMap", "3857", 50, "x.tif", {}};
  EXPECT_EQ(frozenAreaForBounds(flipped), "ERROR!");
  const GrabCommandRequest noOutput =
      parseGrabCommandLine({"--north", "1", "--south", "0", "--east", "1", "--west", "0",
                            "--source", "_GoogleMap", "--epsg", "3857"});
  EXPECT_TRUE(noOutput.error.contains("--output"));
  EXPECT_TRUE(grabCommandLineUsage().startsWith("Usage: skyfetch [options]"));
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

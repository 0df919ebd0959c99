// The three programs started from a command line, each installed beside a malformed
// kartilo-toolkit.ini and started from another folder: a message on standard error that names the file, the line and the problem, status 1, nothing
// done. (The windows' box is the shell's, tested with the shell-only program.)
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"

namespace kartilo::common {
namespace {

TEST(MalformedToolkitConfiguration, EveryCommandLineSaysWhereAndStopsCleanly) {
  QTemporaryDir install;
  QTemporaryDir work;
  ASSERT_TRUE(install.isValid() && work.isValid());
  QFile config(install.filePath("kartilo-toolkit.ini"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write("[toolkit]\nmaker_site = https://example.org\n[toolkit]\n");
  config.close();
  ASSERT_TRUE(QDir().mkdir(work.filePath("points")));

  const struct {
    const char* program;
    QStringList arguments;
  } cases[] = {
      {KARTILO_SIFT_EXE,
       {"--base", work.filePath("base.tif"), "--dataset", work.filePath("photo.jpg"), "--output",
        work.path()}},
      {SKYFETCH_EXE,
       {"--north", "1", "--south", "0", "--east", "1", "--west", "0", "--source", "_GoogleMap",
        "--epsg", "3857", "--output", work.filePath("grab.tif")}},
      {PHOTOGRAMMETRY_EXE,
       {"--folder", work.filePath("points"), "--in-epsg", "4326", "--out-epsg", "4326",
        "--opentopodata"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.program);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", work.path());
    environment.remove("APPDATA");
    // The configuration is read beside the program's own file, so the program is put there.
    const QString installed = install.filePath(QFileInfo(test.program).fileName());
    ASSERT_TRUE(QFile::copy(test.program, installed));
    const testing::ProgramRun run =
        testing::runProgram(installed, test.arguments, environment, work.path(), 30000);
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString() << run.errors.toStdString();
    for (const QString& part : {config.fileName(), QString("Line 3 (\"[toolkit]\")"),
                                QString("the section occurs twice")}) {
      EXPECT_TRUE(run.errors.contains(part)) << run.errors.toStdString();
    }
    EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"points"});
  }
}

}  // namespace
}  // namespace kartilo::common

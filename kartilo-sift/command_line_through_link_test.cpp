// kartilo-sift started as an installed command is: through a link in another folder (as
// /usr/bin/kartilo-sift), from the caller's own folder, with paths relative to that folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

TEST(CommandLineThroughLink, FindsTheEngineBesideItsFileAndTakesPathsFromTheCallersFolder) {
  // The link's folder holds no engine: only the real file's folder does.
  QTemporaryDir commands;
  const QString link = commands.filePath("kartilo-sift");
  ASSERT_TRUE(QFile::link(KARTILO_SIFT_EXE, link));
  QTemporaryDir caller;
  for (const char* name :
       {"olinda_base.tif", "olinda_base.tfw", "olinda_base.prj", "olinda_photo.jpg"}) {
    ASSERT_TRUE(QFile::copy(QString(KARTILO_SAMPLES_DIR) + "/" + name, caller.filePath(name)));
  }
  ASSERT_TRUE(QDir(caller.path()).mkdir("out"));
  QTemporaryDir home;
  const QProcessEnvironment environment = common::testing::headlessEnvironment(home.path());

  const common::testing::ProgramRun result = common::testing::runProgram(
      link, {"--base", "olinda_base.tif", "--dataset", "olinda_photo.jpg", "--output", "out"},
      environment, caller.path());

  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
  for (const char* made : {"SCALED_olinda_photo.tif.points", "olinda_photo_footprint.kml"}) {
    EXPECT_TRUE(QFile::exists(caller.filePath(QString("out/") + made))) << made;
  }
  EXPECT_EQ(QDir(commands.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
            QStringList{"kartilo-sift"});
}

}  // namespace
}  // namespace kartilo::sift

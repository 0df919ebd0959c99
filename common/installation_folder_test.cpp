// A program started through a link, from a folder that has a configuration of its own, finds its
// installation beside its real file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"

namespace kartilo::common {
namespace {

void writeConfig(const QString& folder, const QString& supportMail) {
  QFile file(QDir(folder).filePath("kartilo-toolkit.ini"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[toolkit]\nsupport_mail = " + supportMail.toUtf8() + "\n");
}

TEST(InstallationFolder, IsTheRealFilesFolderForConfigurationAndWorkingDirectory) {
  QTemporaryDir installation;
  const QString program = installation.filePath("program");
  ASSERT_TRUE(QFile::copy(KARTILO_INSTALLATION_FOLDER_PROGRAM, program));
  writeConfig(installation.path(), "installed@example.org");
  QTemporaryDir commands;
  const QString link = commands.filePath("program");
  ASSERT_TRUE(QFile::link(program, link));
  QTemporaryDir caller;
  writeConfig(caller.path(), "caller@example.org");

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("KARTILO_SUPPORT_MAIL");
  const testing::ProgramRun run = testing::runProgram(link, {}, environment, caller.path());

  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  EXPECT_EQ(run.output.split('\n'),
            QStringList({"installed@example.org", QDir(installation.path()).canonicalPath(), ""}));
}

}  // namespace
}  // namespace kartilo::common

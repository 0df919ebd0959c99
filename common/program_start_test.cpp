// Whole windowed-program processes built on the shell: what a start leaves behind, a failure
// during start-up, and Close.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <iterator>

#include "common/atomic_file.h"
#include "common/settings_store.h"
#include "common/testing/full_disk_run.h"
#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"

namespace kartilo::common {
namespace {

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFile::copy(QString(KARTILO_COMMON_TESTING_DIR) + "/shell_test_window.ui",
                            installDir_.filePath("Test.ui")));
    // Installed like a real program: its configuration is read beside its own file.
    ASSERT_TRUE(QFile::copy(KARTILO_SHELL_PROGRAM, program()));
  }

  QString program() const { return installDir_.filePath("shell_test_program"); }

  testing::ProgramRun start(const QString& mode) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APPDATA", appData_.path());
    environment.insert("KARTILO_TEST_START", mode);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    environment.insert("KARTILO_PROBE_HOST", "127.0.0.1:1");
    const testing::ProgramRun run =
        testing::runProgram(program(), {}, environment, installDir_.path(), 30000);
    EXPECT_FALSE(run.timedOut) << "the program did not end";
    return run;
  }

  QString appDataFile(const QString& name) const {
    return QDir(appData_.path()).filePath("Kartilo-T/" + name);
  }

  QTemporaryDir installDir_;
  QTemporaryDir appData_;
};

TEST_F(ProgramStartTest, FirstStartCreatesTheSettingsAndCloseEndsWithZero) {
  const testing::ProgramRun run = start("close");
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  EXPECT_TRUE(QFile::exists(appDataFile("settings.ini")));
  EXPECT_TRUE(QDir(appDataFile("WMS_OrthoPhotos")).exists());
  EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();  // no box on a first start
}

TEST_F(ProgramStartTest, FailureDuringStartUpIsReportedAndEndsTheProgram) {
  const testing::ProgramRun run = start("fail");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(run.output.contains("box: Kartilo-Test - Error")) << run.output.toStdString();
  QFile log(appDataFile("Kartilo-Test.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromLocal8Bit(log.readAll());
  EXPECT_TRUE(text.startsWith("Test v.5.0\n"));
  EXPECT_TRUE(text.contains("std::runtime_error: \nthe form is missing a widget\n"));
  EXPECT_TRUE(text.contains("failDuringStart")) << text.toStdString();
}

TEST_F(ProgramStartTest, MissingFormIsAFailureDuringStartUp) {
  QFile::remove(installDir_.filePath("Test.ui"));
  const testing::ProgramRun run = start("close");
  EXPECT_NE(run.exitCode, 0);
  QFile log(appDataFile("Kartilo-Test.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromLocal8Bit(log.readAll()).contains("cannot open the form"));
}

// Before a window is made: --help and --version answer on standard output, and a start without
// a display says why instead of Qt's abort; none of them touches the settings folder.
TEST_F(ProgramStartTest, HelpVersionAndNoDisplayAnswerWithoutAWindow) {
  const struct {
    const char* name;
    QStringList arguments;
    int status;
    QString output;
    QString errors;
  } cases[] = {
      {"help", {"--help"}, 0, "Usage: shell_test_program\n\nOpens the window of Kartilo-Test.", ""},
      {"version", {"--version"}, 0, "shell_test_program 5.0\n", ""},
      {"no display",
       {},
       1,
       "",
       "shell_test_program: no display to open the window on (neither DISPLAY nor "
       "WAYLAND_DISPLAY is set)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment environment = testing::headlessEnvironment(appData_.path());
    environment.insert("APPDATA", appData_.path());
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("WAYLAND_DISPLAY");
    const testing::ProgramRun run =
        testing::runProgram(program(), c.arguments, environment, installDir_.path(), 30000);
    EXPECT_EQ(run.exitCode, c.status) << run.errors.toStdString();
    // left() rather than startsWith(): an empty stream reads as a null string.
    EXPECT_EQ(run.output.left(c.output.size()), c.output) << run.output.toStdString();
    EXPECT_EQ(run.errors.left(c.errors.size()), c.errors) << run.errors.toStdString();
    EXPECT_FALSE(QDir(appDataFile("")).exists());
  }
}

// The file users edit for their keys: a slip in it is a box that says where, and a clean stop.
TEST_F(ProgramStartTest, MalformedToolkitConfigurationIsABoxNamingTheLine) {
  QFile config(installDir_.filePath("kartilo-toolkit.ini"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write("[toolkit]\nmap_page_api_key: abc\nelevation_page_api_key\n");
  config.close();

  const testing::ProgramRun run = start("close");

  EXPECT_EQ(run.exitCode, 1) << run.output.toStdString() << run.errors.toStdString();
  EXPECT_TRUE(run.output.contains("box: Kartilo-Test - Configuration")) << run.output.toStdString();
  for (const QString& part : {config.fileName(), QString("Line 3 (\"elevation_page_api_key\")"),
                              QString("neither a section nor a key")}) {
    EXPECT_TRUE(run.output.contains(part)) << run.output.toStdString();
    EXPECT_TRUE(run.errors.contains(part)) << run.errors.toStdString();
  }
  EXPECT_FALSE(QFile::exists(appDataFile("Kartilo-Test.log")));  // no crash report
}

// A start whose settings folder is on a full disk: the date of the first update check cannot be
// stored. The program still opens, says why, and settings.ini keeps every byte.
TEST_F(ProgramStartTest, AFullDiskAtStartLeavesTheSettingsAsTheyWereAndSaysWhy) {
  namespace fs = std::filesystem;
  const fs::path folder = toFsPath(appData_.path()) / "Kartilo-T";
  fs::create_directories(folder);
  QByteArray text = defaultSettingsText().toUtf8();
  text.replace("last_input1 = ROMEsample01.jpg", "last_input1 = /photos/base.tif");
  const auto outcome = testing::runOnFullDisk(
      folder,
      [&] {
        fs::create_directory(folder / "WMS_OrthoPhotos");
        writeFileAtomically(folder / "settings.ini", std::string(text.constData(), text.size()));
      },
      [&]() -> std::string {
        ::setenv("APPDATA", appData_.path().toLocal8Bit().constData(), 1);
        ::setenv("KARTILO_TEST_START", "close", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        ::setenv("KARTILO_PROBE_HOST", "127.0.0.1:1", 1);
        const testing::ChildProgramRun run =
            testing::runChildProgram({KARTILO_SHELL_PROGRAM}, toFsPath(installDir_.path()));
        if (run.status != 0) return "status " + std::to_string(run.status) + ": " + run.output;
        if (run.output.find("box: Kartilo-Test - Settings") == std::string::npos ||
            run.output.find("No space left on device") == std::string::npos ||
            run.output.find("settings.ini") == std::string::npos) {
          return "no box that says why: " + run.output;
        }
        std::ifstream in(folder / "settings.ini", std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), {});
        if (now != std::string(text.constData(), text.size())) return "settings.ini changed";
        for (const auto& entry : fs::directory_iterator(folder)) {
          const std::string name = entry.path().filename();
          if (name != ".filler" && name != "settings.ini" && name != "WMS_OrthoPhotos")
            return "left " + name;
        }
        return {};
      });
  if (outcome.refused) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(outcome.failure, "");
}

}  // namespace
}  // namespace kartilo::common

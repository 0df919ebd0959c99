// kartilo-sift started with arguments: a whole run without a window or a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include "common/atomic_file.h"
#include "common/testing/full_disk_run.h"
#include "common/testing/program_run.h"
#include "common/testing/progress_lines.h"
#include "common/testing/qt_printers.h"
#include "kartilo-sift/testing/test_rasters.h"

namespace kartilo::sift {
namespace {

class CommandLineRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"olinda_base.tif", "olinda_base.tfw", "olinda_base.prj", "olinda_photo.jpg"}) {
      ASSERT_TRUE(QFile::copy(QString(KARTILO_SAMPLES_DIR) + "/" + name, inputs_.filePath(name)));
    }
  }

  common::testing::ProgramRun run(const QStringList& arguments) {
    // The settings folder must stay empty.
    const common::testing::ProgramRun result = common::testing::runProgram(
        KARTILO_SIFT_EXE, arguments, common::testing::headlessEnvironment(home_.path()));
    EXPECT_FALSE(result.timedOut) << "kartilo-sift did not end";
    return result;
  }

  QTemporaryDir inputs_;
  QTemporaryDir output_;
  QTemporaryDir home_;
};

TEST_F(CommandLineRunTest, GeoreferencesTheSamplePair) {
  const common::testing::ProgramRun result =
      run({"--base", inputs_.filePath("olinda_base.tif"), "--dataset",
           inputs_.filePath("olinda_photo.jpg"), "--output", output_.path()});
  EXPECT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
  EXPECT_TRUE(result.output.contains("EPSG 31985"));
  EXPECT_TRUE(result.output.contains("PROCESS COMPLETED!!"));
  EXPECT_FALSE(result.output.contains("Progress:"));
  for (const char* made : {"SCALED_olinda_photo.tif.points", "SCALED_olinda_photo_HOM.jpg",
                           "olinda_photo_footprint.kml"}) {
    EXPECT_TRUE(QFile::exists(output_.filePath(made))) << made;
  }
  EXPECT_TRUE(QDir(home_.path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                  .isEmpty());
}

// What a calling program (the QGIS provider) follows: whole lines, never going back, up to 100.
TEST_F(CommandLineRunTest, ProgressLinesWhenAskedFor) {
  ASSERT_TRUE(QFile::copy(inputs_.filePath("olinda_photo.jpg"), inputs_.filePath("second.jpg")));
  const common::testing::ProgramRun result =
      run({"--base", inputs_.filePath("olinda_base.tif"), "--dataset",
           inputs_.filePath("olinda_photo.jpg"), "--dataset", inputs_.filePath("second.jpg"),
           "--output", output_.path(), "--jobs", "2", "--progress"});
  EXPECT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
  bool broken = false;
  const QList<int> percents = common::testing::progressPercents(result.output, &broken);
  EXPECT_FALSE(broken) << result.output.toStdString();
  ASSERT_GE(percents.size(), 4);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(result.output.contains("PROCESS COMPLETED!!"));
}

TEST_F(CommandLineRunTest, GeoTiffOfThePhotoWhenAskedFor) {
  const common::testing::ProgramRun result =
      run({"--base", inputs_.filePath("olinda_base.tif"), "--dataset",
           inputs_.filePath("olinda_photo.jpg"), "--output", output_.path(), "--geotiff"});
  EXPECT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
  EXPECT_TRUE(result.output.contains("olinda_photo_geo.tif -> OK!"));
  for (const char* made : {"olinda_photo_geo.tif", "olinda_photo_overlay.jpg"}) {
    EXPECT_TRUE(QFile::exists(output_.filePath(made))) << made;
  }
  QFile footprint(output_.filePath("olinda_photo_footprint.kml"));
  ASSERT_TRUE(footprint.open(QIODevice::ReadOnly));
  EXPECT_TRUE(footprint.readAll().contains("<href>olinda_photo_overlay.jpg</href>"));
}

TEST_F(CommandLineRunTest, AnImageWithoutMatchIsAFailedRun) {
  ASSERT_TRUE(QFile::copy(QString(KARTILO_FEATMATCH_TESTDATA_DIR) + "/aero1.jpg",
                          inputs_.filePath("elsewhere.jpg")));
  const common::testing::ProgramRun result =
      run({"--base", inputs_.filePath("olinda_base.tif"), "--dataset",
           inputs_.filePath("olinda_photo.jpg"), "--dataset", inputs_.filePath("elsewhere.jpg"),
           "--output", output_.path()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.output.contains("did not match with the base image"));
}

TEST_F(CommandLineRunTest, MistakesGiveUsageAndStatusTwo) {
  const common::testing::ProgramRun missing = run({"--base", inputs_.filePath("olinda_base.tif")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(missing.errors.contains("Missing option --dataset"));
  EXPECT_TRUE(missing.errors.contains("Usage: kartilo-sift"));

  const common::testing::ProgramRun noFolder =
      run({"--base", inputs_.filePath("olinda_base.tif"), "--dataset",
           inputs_.filePath("olinda_photo.jpg"), "--output", output_.filePath("gone")});
  EXPECT_EQ(noFolder.exitCode, 2);
  EXPECT_EQ(noFolder.errors,
            "kartilo-sift: the output folder does not exist: " + output_.filePath("gone") + "\n");

  const common::testing::ProgramRun misspelt = run(
      {"--base", inputs_.filePath("olinda_base.tif"), "--dataset",
       inputs_.filePath("olinda_photo.jpg"), "--output", output_.path(), "--detector", "SIFFT"});
  EXPECT_EQ(misspelt.exitCode, 2);
  EXPECT_TRUE(misspelt.errors.contains("unknown detector \"SIFFT\"; the accepted values are SIFT"))
      << misspelt.errors.toStdString();
  EXPECT_EQ(misspelt.output, "");

  const common::testing::ProgramRun help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.output.contains("--full-resolution"));
}

// Inputs that would hang the run (a named pipe waits for a writer) or make it allocate
// gigabytes (a header that declares 65500 x 65500 pixels) end it at once with a message.
TEST_F(CommandLineRunTest, ImagesThatAreNoFilesOrTooLargeEndTheRunAtOnce) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(inputs_.filePath("pipe.jpg")).constData(), 0600), 0);
  QFile bomb(inputs_.filePath("bomb.jpg"));
  ASSERT_TRUE(bomb.open(QIODevice::WriteOnly));
  bomb.write(testing::jpegDeclaring(65500, 65500));
  bomb.close();
  const struct {
    const char* name;
    QString base;
    QString dataset;
    const char* message;
  } cases[] = {
      {"pipe as base", inputs_.filePath("pipe.jpg"), inputs_.filePath("olinda_photo.jpg"),
       "pipe.jpg\" is a named pipe, not an image file"},
      {"pipe as dataset", inputs_.filePath("olinda_base.tif"), inputs_.filePath("pipe.jpg"),
       "pipe.jpg\" is a named pipe, not an image file"},
      {"header bomb as dataset", inputs_.filePath("olinda_base.tif"), inputs_.filePath("bomb.jpg"),
       "bomb.jpg\" declares 65500 x 65500 pixels, more than the 1073741824 pixels"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const common::testing::ProgramRun result =
        run({"--base", test.base, "--dataset", test.dataset, "--output", output_.path()});
    EXPECT_EQ(result.exitCode, 1) << result.output.toStdString() << result.errors.toStdString();
    EXPECT_TRUE(result.errors.contains(test.message)) << result.errors.toStdString();
    EXPECT_FALSE(result.output.contains("PROCESS COMPLETED")) << result.output.toStdString();
  }
}

// The output folder on a full disk: the run names the file and the system's reason, never
// "Unknown error.", and the files of an earlier run keep their bytes.
TEST_F(CommandLineRunTest, AFullDiskEndsTheRunSayingWhyAndKeepsEarlierFiles) {
  namespace fs = std::filesystem;
  const fs::path output = common::toFsPath(output_.path());
  const std::vector<std::string> earlier = {
      "SCALED_olinda_photo.tif.points", "SCALED_olinda_photo_arcgis.txt",
      "ORIGINAL_olinda_photo.tif.points", "olinda_photo_footprint.kml"};
  const auto outcome = common::testing::runOnFullDisk(
      output,
      [&] {
        for (const std::string& name : earlier) {
          common::writeFileAtomically(output / name, "earlier " + name);
        }
      },
      [&]() -> std::string {
        ::setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        ::unsetenv("APPDATA");
        ::unsetenv("DISPLAY");
        const common::testing::ChildProgramRun result = common::testing::runChildProgram(
            {KARTILO_SIFT_EXE, "--base", inputs_.filePath("olinda_base.tif").toStdString(),
             "--dataset", inputs_.filePath("olinda_photo.jpg").toStdString(), "--output",
             output.string(), "--save-original"},
            fs::temp_directory_path());
        if (result.status != 1) return "status " + std::to_string(result.status) + result.output;
        if (result.output.find("No space left on device") == std::string::npos ||
            result.output.find(output.string() + "/") == std::string::npos ||
            result.output.find("Unknown error") != std::string::npos ||
            result.output.find("PROCESS COMPLETED") != std::string::npos) {
          return "output: " + result.output;
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(output)) {
          names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = earlier;
        expected.push_back(".filler");
        std::sort(expected.begin(), expected.end());
        if (names != expected) return "files left: " + std::to_string(names.size());
        for (const std::string& name : earlier) {
          std::ifstream in(output / name, std::ios::binary);
          const std::string now((std::istreambuf_iterator<char>(in)), {});
          if (now != "earlier " + name) return name + " changed";
        }
        return {};
      });
  if (outcome.refused) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(outcome.failure, "");
}

}  // namespace
}  // namespace kartilo::sift

// kartilo-sift started with arguments: a whole run without a window or a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "common/atomic_file.h"
#include "common/lossless_text.h"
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

  // `addressSpaceKb` above 0 caps the program's memory as "ulimit -v" does.
  common::testing::ProgramRun run(const QStringList& arguments, int addressSpaceKb = 0) {
    const QStringList capped = {
        "-c", QString("ulimit -v %1 && exec \"$0\" \"$@\"").arg(addressSpaceKb), KARTILO_SIFT_EXE};
    // The settings folder must stay empty.
    const common::testing::ProgramRun result =
        common::testing::runProgram(addressSpaceKb > 0 ? "/bin/sh" : KARTILO_SIFT_EXE,
                                    addressSpaceKb > 0 ? capped + arguments : arguments,
                                    common::testing::headlessEnvironment(home_.path()));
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

// The log's last lines, the run report and the exit status tell the same story whether all,
// some or none of the photos matched.
TEST_F(CommandLineRunTest, LastLinesReportAndStatusAgreeWithWhatMatched) {
  ASSERT_TRUE(QFile::copy(QString(KARTILO_FEATMATCH_TESTDATA_DIR) + "/aero1.jpg",
                          inputs_.filePath("elsewhere.jpg")));
  const struct {
    const char* name;
    QStringList photos;
    int status;
    QString lastLines;
    QString reportMatchedColumn;
  } cases[] = {
      {"all",
       {"olinda_photo.jpg"},
       0,
       "All images have been correctly processed.\n\n\nPROCESS COMPLETED!!",
       "1"},
      {"some",
       {"olinda_photo.jpg", "elsewhere.jpg"},
       1,
       "1 of 2 images did not match the base image (listed above).\nChange settings or scaling "
       "and try again.\n\nPROCESS ENDED: 1 OF 2 IMAGES MATCHED.",
       "10"},
      {"none",
       {"elsewhere.jpg"},
       1,
       "The image did not match the base image (see above).\nChange settings or scaling and "
       "try again.\n\nPROCESS ENDED: NO IMAGE MATCHED.",
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output folder does not exist yet: the run makes it inside one that does.
    QTemporaryDir parent;
    const QDir output(parent.filePath("out"));
    QStringList arguments{"--base", inputs_.filePath("olinda_base.tif"), "--output", output.path()};
    for (const QString& photo : c.photos) arguments << "--dataset" << inputs_.filePath(photo);
    const common::testing::ProgramRun result = run(arguments);
    EXPECT_EQ(result.exitCode, c.status) << result.output.toStdString();
    EXPECT_TRUE(result.output.endsWith(c.lastLines + "\n")) << result.output.toStdString();
    QFile report(output.filePath("run_report.csv"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    QString matchedColumn;
    for (const QByteArray& row : report.readAll().split('\n').mid(1)) {
      if (!row.isEmpty()) matchedColumn += row.split(',').value(1);
    }
    EXPECT_EQ(matchedColumn, c.reportMatchedColumn);
  }
}

TEST_F(CommandLineRunTest, MistakesGiveUsageAndStatusTwo) {
  const common::testing::ProgramRun missing = run({"--base", inputs_.filePath("olinda_base.tif")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(missing.errors.contains("Missing option --dataset"));
  EXPECT_TRUE(missing.errors.contains("Usage: kartilo-sift"));

  const common::testing::ProgramRun noFolder =
      run({"--base", inputs_.filePath("olinda_base.tif"), "--dataset",
           inputs_.filePath("olinda_photo.jpg"), "--output", output_.filePath("gone/out")});
  EXPECT_EQ(noFolder.exitCode, 2);
  EXPECT_EQ(noFolder.errors,
            "kartilo-sift: neither the output folder nor the folder that would hold it exists: " +
                output_.filePath("gone/out") + "\n");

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
  EXPECT_TRUE(help.output.simplified().contains("made when the folder that would hold it exists"));

  const common::testing::ProgramRun version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "kartilo-sift 5.0\n");
}

// Inputs that would hang the run (a named pipe waits for a writer) end it at once with a
// message; a photo whose header declares 65500 x 65500 pixels (gigabytes to decode) fails alone
// with its reason, before anything is decoded.
TEST_F(CommandLineRunTest, ImagesThatAreNoFilesOrTooLargeAreRefusedWithTheirReason) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(inputs_.filePath("pipe.jpg")).constData(), 0600), 0);
  QFile bomb(inputs_.filePath("bomb.jpg"));
  ASSERT_TRUE(bomb.open(QIODevice::WriteOnly));
  bomb.write(testing::jpegDeclaring(65500, 65500));
  bomb.close();
  QFile huge(inputs_.filePath("huge.jpg"));
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  huge.write(testing::jpegDeclaring(30000, 30000));
  huge.close();
  const struct {
    const char* name;
    QString base;
    QString dataset;
    std::string message;
    bool atOnce;  // the run ends before any work; otherwise the photo fails alone
    int addressSpaceKb = 0;
  } cases[] = {
      {"pipe as base", inputs_.filePath("pipe.jpg"), inputs_.filePath("olinda_photo.jpg"),
       "pipe.jpg\" is a named pipe, not an image file", true},
      {"pipe as dataset", inputs_.filePath("olinda_base.tif"), inputs_.filePath("pipe.jpg"),
       "pipe.jpg\" is a named pipe, not an image file", true},
      {"header bomb as dataset", inputs_.filePath("olinda_base.tif"), inputs_.filePath("bomb.jpg"),
       "bomb.jpg\" declares 65500 x 65500 pixels, more than the 1073741824 pixels", false},
      // Within the pixel limit, but the 3.6 GB it decodes into are more than the program may
      // have: Qt's null image is a reason, not a photo that passes for prepared.
      {"too large for memory as dataset", inputs_.filePath("olinda_base.tif"),
       inputs_.filePath("huge.jpg"),
       "Not enough memory to decode the image \"" + inputs_.filePath("huge.jpg").toStdString() +
           "\" (30000 x 30000 pixels).",
       false, 1500 * 1024},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const common::testing::ProgramRun result =
        run({"--base", test.base, "--dataset", test.dataset, "--output", output_.path()},
            test.addressSpaceKb);
    EXPECT_EQ(result.exitCode, 1) << result.output.toStdString() << result.errors.toStdString();
    EXPECT_TRUE((test.atOnce ? result.errors : result.output).contains(test.message.c_str()))
        << result.output.toStdString() << result.errors.toStdString();
    EXPECT_FALSE(result.output.contains("Dataset image: correctly processed"))
        << result.output.toStdString();
    EXPECT_FALSE(result.output.contains("PROCESS COMPLETED")) << result.output.toStdString();
    EXPECT_EQ(result.output.contains("PROCESS ENDED: NO IMAGE MATCHED."), !test.atOnce)
        << result.output.toStdString();
  }
}

// The output folder on a full disk: the run names the file and the system's reason, never
// "Unknown error.", and the files of an earlier run keep their bytes.
// The matchers still running with a file of `folder` in their arguments.
QStringList processesNaming(const QString& folder) {
  QStringList found;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile commandLine("/proc/" + pid + "/cmdline");
    if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(folder.toUtf8())) {
      found << pid;
    }
  }
  return found;
}

// SIGINT or SIGTERM part way through a batch, with one or two images worked on at once: the
// run stops with status 130, the photos finished before keep complete files, the others have
// none, no matcher is left running, and what was finished is carried over by --skip-done.
TEST_F(CommandLineRunTest, ASignalStopsTheBatchKeepingTheFinishedPhotos) {
  constexpr int kPhotos = 5;
  QStringList photos;
  for (int i = 1; i <= kPhotos; ++i) {
    photos << inputs_.filePath(QString("IMG_%1.jpg").arg(i));
    ASSERT_TRUE(QFile::copy(inputs_.filePath("olinda_photo.jpg"), photos.back()));
  }
  const struct {
    const char* name;
    int signal;
    const char* jobs;
  } cases[] = {{"SIGINT", SIGINT, "1"}, {"SIGTERM, two at once", SIGTERM, "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir output;
    QStringList arguments{
        "--base", inputs_.filePath("olinda_base.tif"), "--output", output.path(), "--jobs", c.jobs};
    for (const QString& photo : photos) arguments << "--dataset" << photo;
    QProcess process;
    process.setProcessEnvironment(common::testing::headlessEnvironment(home_.path()));
    process.start(KARTILO_SIFT_EXE, arguments);
    ASSERT_TRUE(process.waitForStarted());
    // Once the first photo's record vouches for its files, the next one is being worked on.
    QElapsedTimer waited;
    waited.start();
    while (QDir(output.path()).entryList({"*_done.json"}, QDir::Files).isEmpty() &&
           process.state() == QProcess::Running && waited.elapsed() < 300000) {
      QThread::msleep(5);
    }
    ASSERT_EQ(::kill(pid_t(process.processId()), c.signal), 0);
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.startsWith("kartilo-sift: Stopped by the user at \"")) << err.toStdString();
    EXPECT_TRUE(out.trimmed().endsWith("PROCESS STOPPED BY THE USER.")) << out.toStdString();
    EXPECT_TRUE(processesNaming(output.path()).isEmpty());

    // A row per photo: those finished, then the one stopped, then those not worked on.
    QFile report(output.filePath("run_report.csv"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(report.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), kPhotos + 1);
    int finished = 0;
    while (finished < kPhotos && rows[finished + 1].contains(",1,")) ++finished;
    ASSERT_GE(finished, 1);
    ASSERT_LT(finished, kPhotos) << "the run ended before the signal";
    EXPECT_TRUE(rows[finished + 1].contains(",0,Stopped by the user,"))
        << rows[finished + 1].toStdString();
    const QDir folder(output.path());
    const auto filesOf = [&folder](int photo) {
      const QString stem = QString("IMG_%1").arg(photo);
      QStringList files =
          folder.entryList({"*" + stem + "[._]*"}, QDir::Files | QDir::Hidden, QDir::Name);
      // Named alike, so that photos compare.
      return files.replaceInStrings(stem, "IMG");
    };
    std::vector<QStringList> filesWhenStopped{{}};
    for (int i = 1; i <= kPhotos; ++i) {
      filesWhenStopped.push_back(filesOf(i));
      if (i > finished) {
        EXPECT_TRUE(filesWhenStopped[i].isEmpty()) << filesWhenStopped[i].join(", ").toStdString();
      }
      if (i > finished + 1) {
        EXPECT_TRUE(rows[i].contains(",0,\"not worked on: the run stopped at")) << i;
      }
    }
    EXPECT_TRUE(folder.entryList({".*"}, QDir::Files | QDir::Hidden).isEmpty());

    const common::testing::ProgramRun resumed = run(arguments + QStringList{"--skip-done"});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.errors.toStdString();
    EXPECT_EQ(resumed.output.count("BaseImage & Image #"), kPhotos - finished);
    // The finished photos had every file a whole run leaves.
    for (int i = 1; i <= finished; ++i) EXPECT_EQ(filesWhenStopped[i], filesOf(kPhotos)) << i;
  }
}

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

// A disk that runs full while a photo's files are made, at several points of the work: the run
// stops saying "No space left on device", the photo keeps its earlier set byte for byte, and
// no half-written or kept-aside file is left.
TEST_F(CommandLineRunTest, ADiskThatRunsFullOnAPhotoKeepsItsEarlierSetWhole) {
  namespace fs = std::filesystem;
  const fs::path output = common::toFsPath(output_.path());
  const auto runInChild = [&] {
    ::setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
    ::unsetenv("APPDATA");
    ::unsetenv("DISPLAY");
    return common::testing::runChildProgram(
        {KARTILO_SIFT_EXE, "--base", inputs_.filePath("olinda_base.tif").toStdString(), "--dataset",
         inputs_.filePath("olinda_photo.jpg").toStdString(), "--output", output.string(),
         "--geotiff", "--save-original"},
        fs::temp_directory_path());
  };
  const auto photoFiles = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(output)) {
      const std::string name = entry.path().filename();
      // The photo's record goes before its files are touched, so that a later run takes it up.
      if (name.find("olinda_photo") == std::string::npos || name.ends_with("_done.json")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[name] = std::string((std::istreambuf_iterator<char>(in)), {});
    }
    return files;
  };
  for (const std::uintmax_t leftFree : {150u << 10, 300u << 10, 450u << 10, 600u << 10}) {
    SCOPED_TRACE(leftFree);
    std::map<std::string, std::string> earlier;
    const auto outcome = common::testing::runOnFullDisk(
        output,
        [&] {
          const common::testing::ChildProgramRun first = runInChild();
          if (first.status != 0) throw std::runtime_error("first run: " + first.output);
          earlier = photoFiles();
        },
        [&]() -> std::string {
          const common::testing::ChildProgramRun result = runInChild();
          if (result.status == 0) return "finished on a full disk: " + result.output;
          if (result.output.find("No space left on device") == std::string::npos) {
            return "no reason: " + result.output;
          }
          if (result.output.find("PROCESS COMPLETED") != std::string::npos) {
            return "completed: " + result.output;
          }
          if (photoFiles() != earlier) return "the photo's earlier set changed";
          for (const auto& entry : fs::directory_iterator(output)) {
            const std::string name = entry.path().filename();
            if (name[0] == '.' && name != ".filler") return "left behind: " + name;
          }
          return {};
        },
        "4m", leftFree);
    if (outcome.refused) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(outcome.failure, "");
  }
}

// Every file under `folder` with its bytes.
QMap<QString, QByteArray> folderBytes(const QString& folder) {
  QMap<QString, QByteArray> files;
  for (const QFileInfo& entry :
       QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    QFile file(entry.filePath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    files.insert(entry.fileName(), file.readAll());
  }
  return files;
}

// What a hostile user tries, case by case: the exit status, the message, and the output folder
// (untouched by a refusal, byte for byte).
TEST_F(CommandLineRunTest, HostileInputsGetTheirOwnAnswer) {
  ASSERT_TRUE(
      QFile::copy(inputs_.filePath("olinda_photo.jpg"), inputs_.filePath("back\\slash.jpg")));
  {
    QFile notes(inputs_.filePath("notes.jpg"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("Meeting notes, not a picture.\n");
  }
  // A name in Latin-1 from an old archive: bytes that are not UTF-8, passed on as they are.
  common::useLosslessLocaleEncoding();
  const QByteArray latin1Name = QFile::encodeName(inputs_.path()) + "/caf\xe9.jpg";
  std::filesystem::copy_file(QFile::encodeName(inputs_.filePath("olinda_photo.jpg")).constData(),
                             latin1Name.constData());
  const QString base = inputs_.filePath("olinda_base.tif");
  const QString photo = inputs_.filePath("olinda_photo.jpg");
  const struct {
    const char* name;
    QStringList arguments;  // besides --base, --output
    int status;
    const char* message;  // in what the run printed
    bool refused;         // nothing written
  } cases[] = {
      {"a geographic code forced on a base in metres",
       {"--dataset", photo, "--epsg", "4326"},
       1,
       "The base image's reference system EPSG:4326 \"WGS 84\" is geographic, but the image "
       "lies at x 288776.25",
       true},
      {"a vertical datum as the base's code",
       {"--dataset", photo, "--epsg", "5773"},
       1,
       "EPSG:5773 \"EGM96 height\" is a vertical reference system (heights); it must be a "
       "projected or geographic system",
       true},
      {"a vertical datum as the output",
       {"--dataset", photo, "--output-epsg", "5773"},
       1,
       "The output reference system EPSG:5773 \"EGM96 height\" is a vertical reference system",
       true},
      {"a backslash in a photo's name",
       {"--dataset", inputs_.filePath("back\\slash.jpg")},
       0,
       "PROCESS COMPLETED!!",
       false},
      {"a file name that is not UTF-8",
       {"--dataset", QFile::decodeName(latin1Name)},
       0,
       "PROCESS COMPLETED!!",
       false},
      {"a text file named .jpg among photos",
       {"--dataset", inputs_.filePath("notes.jpg"), "--dataset", photo},
       1,
       "Neither the image library nor GDAL can read the dataset image \"",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir output;
    const auto before = folderBytes(output.path());
    const common::testing::ProgramRun result =
        run(QStringList{"--base", base, "--output", output.path()} + c.arguments);
    EXPECT_EQ(result.exitCode, c.status)
        << result.output.toStdString() << result.errors.toStdString();
    EXPECT_TRUE((result.output + result.errors).contains(c.message))
        << result.output.toStdString() << result.errors.toStdString();
    if (c.refused) {
      EXPECT_EQ(folderBytes(output.path()), before);
      EXPECT_FALSE(result.output.contains("PROCESS COMPLETED"));
    }
  }
  EXPECT_TRUE(QFile::exists(inputs_.filePath("back\\slash.jpg")));
}

}  // namespace
}  // namespace kartilo::sift

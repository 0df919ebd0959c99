/*
 * Checks run_featmatch with real child processes in a temporary folder. The fixture writes small
 * shell scripts that play the matcher and record their arguments; a test names one in options_,
 * builds a base copy and a photo, runs the match and compares the returned MatchRun, the recorded
 * arguments, the log and the files beside the images. The runs of one test share log_ and the
 * argument record, so loops that read log_ clear it first. The last two tests start the engine at
 * KARTILO_FEATMATCH_EXE instead of a script.
 */
#include "kartilo-sift/core/engine_invocation.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <memory>

#include "common/testing/qt_printers.h"
#include "kartilo-sift/testing/test_rasters.h"

namespace kartilo::sift {
namespace {

const QByteArray kWorld = "28.5\n0\n0\n-28.5\n288790.5\n9120746.5\n";
// Differs from kWorld, so that a comparison tells which of two world files was copied.
const QByteArray kOtherWorld = "30\n0\n0\n-30\n288000\n9120000\n";
const QByteArray kProjection = "PROJCS[\"SIRGAS_2000_UTM_Zone_25S\"]";

// A matcher stand-in: records its arguments one per line, then writes the three files of a
// match of a 40 x 30 image beside the dataset working copy (its second argument).
const QString kMatchingEngine = R"(
w="${2%????}"
printf '1  2  3  4  1\n' > "$w.txt"
printf '0,0\n40,0\n40,30\n0,30\n0,0\n' > "${w}_corners.txt"
printf 'jpeg' > "${w}_HOM.jpg"
printf 'DONE!\n'
)";
// Leaves no corners file and exits by itself, so the run counts as Finished but not matched,
// despite the status 255.
const QString kFailingEngine = "printf 'Not enough matches have been found\\n'\nexit 255\n";

// An absent file reads as "(missing)" and an empty one as no bytes, so expected values can state
// that a file must not exist.
QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

class EngineInvocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Blanks everywhere: each path must reach the child as one argument.
    for (const char* folder : {"in put", "out folder", "stand ins"}) {
      ASSERT_TRUE(QDir(dir_.path()).mkpath(folder));
    }
    // An empty name gives the folder itself, which becomes gluematch's --input_dir.
    options_.preparation.outputFolder = out("");
    options_.matcher = "FLANNBASED";
    options_.featmatchProgram = dir_.filePath("stand ins/no featmatch");
    options_.gluematchProgram = dir_.filePath("stand ins/no gluematch");
    // Only a ceiling: the wait ends as soon as the child does. The tests for the timeout and the
    // stop set their own value.
    options_.waitMs = 20000;
  }

  QString in(const QString& name) const { return QDir(dir_.filePath("in put")).filePath(name); }
  QString out(const QString& name) const {
    return QDir(dir_.filePath("out folder")).absoluteFilePath(name);
  }
  QString arguments() const { return dir_.filePath("arguments.txt"); }

  // An executable shell script that first records the arguments it was given.
  QString standIn(const QString& name, const QString& body) {
    const QString path = dir_.filePath("stand ins/" + name);
    // The record is cut to zero by each start, so it holds the arguments of the last child only.
    // The single quotes keep a path with blanks in one piece for the shell.
    writeFile(path, ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments() + "'\n" + body).toUtf8());
    // Without the owner's execute permission the script could not be started.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  QStringList recordedArguments() const {
    // Skipping empty parts drops the piece after the last line feed; an empty argument would
    // vanish from the list in the same way.
    return QString::fromUtf8(contents(arguments())).split('\n', Qt::SkipEmptyParts);
  }

  // A textured dataset image; plain grey when `flat`.
  QString dataset(bool flat = false) {
    QImage image(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        // The product term disturbs an otherwise regular ramp. At x = 100, y = 50 the sum is 700 +
        // 650 + 9 = 1359, which gives 79 for red and green and 176 for blue.
        const int v = flat ? 128 : (x * 7 + y * 13 + (x * y) % 31) % 256;
        image.setPixel(x, y, qRgb(v, v, 255 - v));
      }
    }
    // The path is fixed, so a second call in the same test replaces the first photo.
    const QString path = in("photo one.jpg");
    EXPECT_TRUE(image.save(path, "jpeg"));
    return path;
  }

  // A base working copy with the given files beside it (".wld", ".tfw", ".prj").
  QString baseCopy(const QMap<QString, QByteArray>& beside = {}) {
    const QString path = out("SCALED_base.png");
    QImage image(200, 150, QImage::Format_Grayscale8);
    image.fill(90);
    EXPECT_TRUE(image.save(path, "png"));
    // Keys carry their dot: ".wld" becomes "SCALED_base.wld". Side files left by an earlier call
    // stay unless they are named again.
    for (auto file = beside.begin(); file != beside.end(); ++file) {
      writeFile(out("SCALED_base" + file.key()), file.value());
    }
    return path;
  }

  MatchRun run(const QString& base, const QString& datasetPath) {
    return run_featmatch(base, datasetPath, options_, [this](const QString& entry) {
      log_ << entry;
      // Gives the entry at the same index in log_ its time, as long as both lists are cleared
      // together. The times mean something only once clock_ has been started.
      logTimes_ << clock_.elapsed();
    });
  }

  MatchRun runOnWorker(const QString& base, const QString& datasetPath) {
    MatchRun result;
    std::unique_ptr<QThread> worker(QThread::create([&] { result = run(base, datasetPath); }));
    worker->start();
    // The lambda holds references to locals of this function, so the thread must have ended before
    // it returns; after the wait, result and log_ can be read here.
    worker->wait();
    return result;
  }

  QTemporaryDir dir_;
  EngineOptions options_;
  QStringList log_;
  QVector<qint64> logTimes_;
  QElapsedTimer clock_;
};

const QString kFine = "Matching with image \nSCALED_photo one\nseems fine!\n";
// An engine that ended by itself without corners: it found too few matches (or refused the
// images), and said so above.
const QString kNoMatch =
    "No match with the base image: the matching engine found too few matching points or "
    "refused the images (its messages are above).\n";

TEST_F(EngineInvocationTest, EngineGetsBothCopiesDetectorAndMatcherNumberWhole) {
  struct Case {
    const char* detector;
    const char* matcher;
    const char* number;
  };
  const QString base = baseCopy();
  const QString photo = dataset();
  options_.featmatchProgram = standIn("featmatch stand-in", kMatchingEngine);
  // The second case has an empty matcher name, which is in no list and so falls back to "7".
  for (const Case& c : {Case{"ORB", "BRUTEFORCE_HAMMINGLUT", "5"}, Case{"FAST-FREAK", "", "7"}}) {
    SCOPED_TRACE(c.detector);
    options_.preparation.detector = c.detector;
    options_.matcher = c.matcher;
    log_.clear();

    const MatchRun result = run(base, photo);

    EXPECT_EQ(result.datasetCopy.path, out("SCALED_photo one.jpg"));
    // Comparing the whole list also shows that neither --base-index nor --no-warped-copy is passed
    // with the default options.
    EXPECT_EQ(recordedArguments(),
              QStringList({base, out("SCALED_photo one.jpg"), c.detector, c.number}));
    EXPECT_EQ(result.childEnd, ChildEnd::Finished);
    EXPECT_TRUE(result.matched);
    EXPECT_TRUE(log_.contains("DONE!\n"));
    ASSERT_FALSE(log_.isEmpty());
    EXPECT_EQ(log_.back(), kFine);
  }
}

TEST_F(EngineInvocationTest, SuperGlueStartsGluematchWithItsOwnCommandLine) {
  options_.preparation.detector = "SuperGLUE";
  options_.matcher = "SINKHORN (SuperGLUE)";
  // Takes the photo's name and folder from the options, as gluematch gets no full paths. It writes
  // to both output streams and exits with 3 after leaving its corners: the match must count all
  // the same, because the corners file decides and not the exit status.
  options_.gluematchProgram = standIn("gluematch", R"(
for a in "$@"; do
  case "$a" in
    --img2=*) img2="${a#--img2=}" ;;
    --input_dir=*) dir="${a#--input_dir=}" ;;
  esac
done
w="$dir/${img2%????}"
printf '1  2  3  4  1\n' > "$w.txt"
printf '0,0\n40,0\n40,30\n0,30\n0,0\n' > "${w}_corners.txt"
printf 'jpeg' > "${w}_HOM.jpg"
printf 'matched\n'
printf 'model warning\n' >&2
exit 3
)");
  const QString base = baseCopy({{".wld", kWorld}});

  const MatchRun result = run(base, dataset());

  // The folder goes over exactly as the window holds it, without a trailing separator.
  EXPECT_EQ(recordedArguments(),
            QStringList({"--img1=SCALED_base.png", "--img2=SCALED_photo one.jpg",
                         "--input_dir=" + options_.preparation.outputFolder}));
  EXPECT_TRUE(result.matched);
  EXPECT_TRUE(log_.contains("matched\n"));
  EXPECT_TRUE(log_.contains("model warning\n"));
  EXPECT_EQ(log_.back(), kFine);
  EXPECT_EQ(contents(out("SCALED_photo one_HOM.jpw")), kWorld);
}

TEST_F(EngineInvocationTest, WarpedImageTakesTheBaseWorldAndProjectionFiles) {
  struct Case {
    const char* name;
    QMap<QString, QByteArray> beside;
    bool engineMatches;
    QByteArray jpw;  // "(missing)" for none
    QByteArray prj;
    // The base's ".tfw" after the run. A ".wld" is copied to it even when nothing matched, hence
    // kWorld in the last case, whereas the warped image gets side files only if it exists.
    QByteArray baseTfw;
  };
  const QByteArray none = "(missing)";
  const Case cases[] = {
      {"georeferenced PNG base",
       {{".wld", kWorld}, {".prj", kProjection}},
       true,
       kWorld,
       kProjection,
       kWorld},
      {"reprojected GeoTIFF base",
       {{".tfw", kOtherWorld}, {".prj", kProjection}},
       true,
       kOtherWorld,
       kProjection,
       kOtherWorld},
      // After a first image of a PNG base both exist; the ".wld" is copied last and wins.
      {"both world files", {{".wld", kWorld}, {".tfw", kOtherWorld}}, true, kWorld, none, kWorld},
      {"base without reference system", {}, true, none, none, none},
      {"no match", {{".wld", kWorld}, {".prj", kProjection}}, false, none, none, kWorld},
  };
  const QString photo = dataset();
  const QString matching = standIn("matching", kMatchingEngine);
  const QString failing = standIn("failing", kFailingEngine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // baseCopy writes only the files a case lists. The ".prj" of the second case, for one, would
    // otherwise still be there for the base without a reference system.
    for (const char* suffix : {".wld", ".tfw", ".prj"}) QFile::remove(out("SCALED_base") + suffix);
    options_.featmatchProgram = c.engineMatches ? matching : failing;
    log_.clear();

    // The warped image's own files from the previous case need no clearing here, since
    // run_featmatch removes them before it starts the matcher.
    const MatchRun result = run(baseCopy(c.beside), photo);

    EXPECT_EQ(result.matched, c.engineMatches);
    EXPECT_EQ(log_.back(), c.engineMatches ? kFine : kNoMatch);
    EXPECT_EQ(contents(out("SCALED_photo one_HOM.jpw")), c.jpw);
    EXPECT_EQ(contents(out("SCALED_photo one_HOM.prj")), c.prj);
    EXPECT_EQ(contents(out("SCALED_base.tfw")), c.baseTfw);
  }
}

// A corners file left by an earlier run must not pass for a match of this one.
TEST_F(EngineInvocationTest, EarlierOutputsOfTheImageAreRemovedBeforeTheMatcherRuns) {
  const QStringList earlier = {"SCALED_photo one.txt",     "SCALED_photo one_corners.txt",
                               "SCALED_photo one_HOM.jpg", "SCALED_photo one_HOM.jpw",
                               "SCALED_photo one_HOM.prj", "SCALED_photo one.jpg.aux.xml"};
  // Each file gets the bytes of plausible corners, so a "_corners.txt" that survived would be
  // taken for a match.
  for (const QString& name : earlier) writeFile(out(name), "0,0\n40,0\n40,30\n0,30\n");
  options_.featmatchProgram = standIn("failing", kFailingEngine);

  // The base has side files to give away: if the old warped image were still there, its ".jpw" and
  // ".prj" would be written anew and the check below would fail.
  const MatchRun result = run(baseCopy({{".wld", kWorld}, {".prj", kProjection}}), dataset());

  EXPECT_FALSE(result.matched);
  EXPECT_EQ(log_.back(), kNoMatch);
  for (const QString& name : earlier) EXPECT_FALSE(QFile::exists(out(name))) << name.toStdString();
}

TEST_F(EngineInvocationTest, MatcherThatCannotStartIsLoggedAsSuch) {
  const QString notExecutable = dir_.filePath("stand ins/featmatch");
  // writeFile grants no execute permission, so this script exists but cannot be started, unlike
  // the missing one.
  writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
  const QString base = baseCopy();
  const QString photo = dataset();
  for (const QString& program : {dir_.filePath("stand ins/missing"), notExecutable}) {
    SCOPED_TRACE(program.toStdString());
    options_.featmatchProgram = program;
    log_.clear();

    const MatchRun result = run(base, photo);

    EXPECT_EQ(result.childEnd, ChildEnd::FailedToStart);
    EXPECT_FALSE(result.matched);
    EXPECT_EQ(log_.back(), "The matching engine \"" + program +
                               "\" could not be started: it is missing or not executable.\n");
  }
}

// The child's output reaches the log while it runs, and the child is gone (reaped) afterwards.
// A corners file written before the wait ran out still counts. The same on a worker thread,
// where the wait blocks instead of running an event loop.
TEST_F(EngineInvocationTest, MatcherStillRunningAtTheEndOfTheWaitIsKilled) {
  const QString base = baseCopy();
  const QString photo = dataset();
  const QString pidFile = dir_.filePath("pid");
  options_.waitMs = 1500;
  for (const bool onWorker : {false, true}) {
    for (const bool cornersFirst : {false, true}) {
      SCOPED_TRACE(onWorker ? "on a worker thread" : "on the application thread");
      SCOPED_TRACE(cornersFirst ? "corners written first" : "nothing written");
      const QString corners =
          cornersFirst ? "printf '0,0\\n40,0\\n40,30\\n0,30\\n' > \"${2%????}_corners.txt\"\n" : "";
      // exec turns the shell into the sleep under the same process id, so the id in the file is
      // that of the process to be killed. A sleep started as the shell's own child would outlive
      // the shell.
      options_.featmatchProgram = standIn(
          "sleeper", corners + "printf 'started\\n'\necho $$ > '" + pidFile + "'\nexec sleep 60\n");
      log_.clear();
      // Cleared together with log_, because the two lists are read by a common index below.
      logTimes_.clear();
      clock_.start();

      const MatchRun result = onWorker ? runOnWorker(base, photo) : run(base, photo);

      const qint64 total = clock_.elapsed();
      EXPECT_EQ(result.childEnd, ChildEnd::TimedOut);
      EXPECT_EQ(result.matched, cornersFirst);
      EXPECT_EQ(log_.back(), cornersFirst
                                 ? kFine
                                 : QString("The matching engine took longer than 1.5 s and was "
                                           "stopped.\n"));
      const int started = log_.indexOf("started\n");
      ASSERT_NE(started, -1);
      // The first entry comes soon after the start and the verdict after the 1500 ms wait. Had the
      // output been held back until the child's end, the two times would nearly coincide.
      EXPECT_GT(logTimes_.back() - logTimes_[started], 1000);
      EXPECT_LT(total, 10000);
      const pid_t pid = contents(pidFile).trimmed().toInt();
      // An unreadable file converts to 0, and kill with 0 would address the test's own process
      // group and succeed.
      ASSERT_GT(pid, 0);
      // Signal 0 only asks whether the process exists. A child that ended but was not reaped would
      // still be found, so ESRCH shows that it was reaped too.
      EXPECT_EQ(kill(pid, 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
}

// A stop asked while the matcher runs ends it at once by its process id (SIGTERM, then SIGKILL
// for one that ignores it) and stops the image's run; the wait does not go on to its end.
TEST_F(EngineInvocationTest, MatcherRunningWhenAStopIsAskedIsEnded) {
  const QString base = baseCopy();
  const QString photo = dataset();
  const QString pidFile = dir_.filePath("pid");
  options_.waitMs = 60000;
  const struct {
    const char* name;
    // An ignored signal stays ignored across exec, so in the second case the sleep itself ignores
    // SIGTERM and only the SIGKILL after the 2000 ms grace ends it.
    QString ending;
  } cases[] = {{"ends on SIGTERM", ""}, {"ignores SIGTERM", "trap '' TERM\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the previous case would end the polling below at once, with the id of a process
    // already gone.
    QFile::remove(pidFile);
    // The id is written under another name and then renamed, so once the polled file exists it is
    // complete. The trap comes before it, so the stop cannot arrive while SIGTERM still works.
    options_.featmatchProgram =
        standIn("sleeper", c.ending + "echo $$ > '" + pidFile + ".part'\nmv '" + pidFile +
                               ".part' '" + pidFile + "'\nexec sleep 60\n");
    common::StopRequest stop;
    bool stopped = false;
    clock_.start();
    std::unique_ptr<QThread> worker(QThread::create([&] {
      try {
        // Called directly because run() passes no stop request. The exception has to be caught on
        // the worker, as it cannot pass from there to the test's thread.
        run_featmatch(base, photo, options_, {}, &stop);
      } catch (const common::StoppedByUserError&) {
        stopped = true;
      }
    }));
    worker->start();
    while (!QFile::exists(pidFile) && clock_.elapsed() < 30000) QThread::msleep(5);
    const pid_t pid = contents(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    // The worker's wait looks at the request about every 100 ms, so even the stubborn child should
    // be gone a little over 2 s later.
    stop.request();
    ASSERT_TRUE(worker->wait(20000));
    EXPECT_TRUE(stopped);
    // The matcher's wait and the sleep both last 60 s, so an end within 20 s can only come from
    // the request.
    EXPECT_LT(clock_.elapsed(), 20000);
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// An engine killed by a signal (a crash, the out-of-memory killer) is told apart from one that
// found too few matches; on a worker thread too.
TEST_F(EngineInvocationTest, MatcherEndedBySignalIsLoggedAsAbnormalEnd) {
  const QString base = baseCopy();
  const QString photo = dataset();
  // A death by signal is what QProcess reports as CrashExit and endOf turns into Crashed; a plain
  // exit with a non-zero status stays Finished.
  options_.featmatchProgram = standIn("crasher", "printf 'working\\n'\nkill -KILL $$\n");
  for (const bool onWorker : {false, true}) {
    SCOPED_TRACE(onWorker ? "on a worker thread" : "on the application thread");
    log_.clear();

    const MatchRun result = onWorker ? runOnWorker(base, photo) : run(base, photo);

    EXPECT_EQ(result.childEnd, ChildEnd::Crashed);
    EXPECT_FALSE(result.matched);
    EXPECT_TRUE(log_.contains("working\n"));
    EXPECT_EQ(log_.back(),
              "The matching engine ended abnormally (it crashed or ran out of memory).\n");
  }
}

TEST_F(EngineInvocationTest, DefaultMatcherIsFeatmatchInTheWorkingDirectory) {
  const QString before = QDir::currentPath();
  // installedProgram resolves names against the current directory, so the script folder plays the
  // installation folder here.
  ASSERT_TRUE(QDir::setCurrent(dir_.filePath("stand ins")));
  const QString installed = installedProgram("featmatch");
  options_.featmatchProgram.clear();
  standIn("featmatch", kMatchingEngine);

  const MatchRun result = run(baseCopy(), dataset());

  // The current directory belongs to the whole process, and this one disappears with the fixture,
  // so it is put back before the checks.
  QDir::setCurrent(before);
  EXPECT_EQ(installed, QDir(dir_.path()).absoluteFilePath("stand ins/featmatch"));
  EXPECT_TRUE(result.matched);
  // The third argument is the detector. The test sets none, so this is the default of
  // PreparationOptions.
  EXPECT_EQ(recordedArguments().value(2), "SIFT");
}

// The real engine on the sample pair: a photo of part of the base, turned by 25 degrees.
TEST_F(EngineInvocationTest, EngineMatchesTheSamplePair) {
  const QString samples = testing::samplesDir();
  const QString base = out("SCALED_olinda_base.png");
  // The base copy is made by hand, since run_featmatch prepares only the dataset image and takes
  // the base as it finds it.
  ASSERT_TRUE(QImage(samples + "/olinda_base.tif")
                  .convertToFormat(QImage::Format_Grayscale8)
                  .save(base, "png"));
  writeFile(out("SCALED_olinda_base.wld"), kWorld);
  writeFile(out("SCALED_olinda_base.prj"), kProjection);
  ASSERT_TRUE(QFile::copy(samples + "/olinda_photo.jpg", in("olinda_photo.jpg")));
  options_.featmatchProgram = KARTILO_FEATMATCH_EXE;

  const MatchRun result = run(base, in("olinda_photo.jpg"));

  EXPECT_EQ(result.childEnd, ChildEnd::Finished);
  EXPECT_TRUE(result.matched);
  // The engine's text may reach the log split at any point, so phrases are looked for in the
  // joined entries rather than in single ones.
  const QString engineText = log_.join("");
  EXPECT_TRUE(engineText.contains("SIFT processing...\n"));
  EXPECT_TRUE(engineText.contains("### Matching time:    "));
  EXPECT_TRUE(engineText.contains("DONE!\n"));
  EXPECT_EQ(log_.back(), "Matching with image \nSCALED_olinda_photo\nseems fine!\n");
  const QString w = out("SCALED_olinda_photo");
  EXPECT_TRUE(QFile::exists(w + ".txt"));
  EXPECT_TRUE(QFile::exists(w + "_HOM.jpg"));
  EXPECT_EQ(contents(w + "_HOM.jpw"), kWorld);
  EXPECT_EQ(contents(w + "_HOM.prj"), kProjection);
  EXPECT_EQ(contents(out("SCALED_olinda_base.tfw")), kWorld);
}

TEST_F(EngineInvocationTest, EngineFindsNoMatchOnAFeaturelessImage) {
  const QString base = out("SCALED_olinda_base.png");
  ASSERT_TRUE(QImage(testing::samplesDir() + "/olinda_base.tif")
                  .convertToFormat(QImage::Format_Grayscale8)
                  .save(base, "png"));
  writeFile(out("SCALED_olinda_base.wld"), kWorld);
  options_.featmatchProgram = KARTILO_FEATMATCH_EXE;

  // The flat photo is one uniform colour, which leaves the engine no features to match.
  const MatchRun result = run(base, dataset(/*flat=*/true));

  EXPECT_EQ(result.childEnd, ChildEnd::Finished);
  EXPECT_FALSE(result.matched);
  EXPECT_TRUE(log_.join("").contains("Not enough matches have been found"));
  EXPECT_EQ(log_.back(), kNoMatch);
  // The base does have a ".wld", so the absent ".jpw" is due to the missing warped image and not
  // to a lack of something to copy.
  EXPECT_FALSE(QFile::exists(out("SCALED_photo one_HOM.jpw")));
}

}  // namespace
}  // namespace kartilo::sift

// Long lists through the real program: parts of a list, a run resumed after kill -9, and the
// parts put together again.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"
#include "kartilo-sift/testing/footprint_features.h"

namespace kartilo::sift {
namespace {

QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int recordCount(const QString& folder) {
  return int(QDir(folder).entryList({"*_done.json"}, QDir::Files).size());
}

class ShardsRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"olinda_base.tif", "olinda_base.tfw", "olinda_base.prj"}) {
      ASSERT_TRUE(QFile::copy(QString(KARTILO_SAMPLES_DIR) + "/" + name, inputs_.filePath(name)));
    }
  }

  // `count` photos, the sample photo under other names, and aero1.jpg (of other ground) at
  // position `foreign` (1-based; 0 for none); the list file names them.
  QString photoList(int count, int foreign = 0) {
    QStringList photos;
    for (int i = 1; i <= count; ++i) {
      const QString photo = inputs_.filePath(QStringLiteral("IMG_%1.jpg").arg(i));
      const QString source = i == foreign ? QString(KARTILO_FEATMATCH_TESTDATA_DIR) + "/aero1.jpg"
                                          : QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg";
      if (!QFileInfo::exists(photo)) {
        EXPECT_TRUE(QFile::copy(source, photo));
      }
      photos << photo;
    }
    const QString list = inputs_.filePath("photos.txt");
    QFile file(list);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(photos.join('\n').toUtf8() + '\n');
    return list;
  }

  QString folder(const QString& name) {
    const QString path = work_.filePath(name);
    QDir().mkpath(path);
    return path;
  }

  QStringList runArguments(const QString& list, const QString& output,
                           const QStringList& more = {}) {
    return QStringList{"--base",       inputs_.filePath("olinda_base.tif"),
                       "--photo-list", list,
                       "--output",     output,
                       "--jobs",       "1"} +
           more;
  }

  common::testing::ProgramRun run(const QStringList& arguments) {
    const common::testing::ProgramRun result = common::testing::runProgram(
        KARTILO_SIFT_EXE, arguments, common::testing::headlessEnvironment(home_.path()), QString(),
        180000);
    EXPECT_FALSE(result.timedOut) << "kartilo-sift did not end";
    return result;
  }

  QTemporaryDir inputs_;
  QTemporaryDir work_;
  QTemporaryDir home_;
};

TEST_F(ShardsRunTest, PartsMergedEqualOneRun) {
  // Three parts of five photos, one of which does not match: 1, 2-3 (the foreign one), 4-5.
  const QString list = photoList(5, 3);
  const QString whole = folder("whole");
  EXPECT_EQ(run(runArguments(list, whole)).exitCode, 1);

  QStringList merge;
  for (int k = 1; k <= 3; ++k) {
    const QString part = folder(QStringLiteral("part-%1").arg(k));
    const common::testing::ProgramRun result =
        run(runArguments(list, part, {"--shard", QStringLiteral("%1/3").arg(k)}));
    EXPECT_TRUE(result.output.contains(QStringLiteral("Part %1/3 of the image list: %2")
                                           .arg(k)
                                           .arg(k == 1 ? "1 image\n" : "2 images\n")))
        << result.output.toStdString();
    EXPECT_EQ(result.exitCode, k == 2 ? 1 : 0) << result.errors.toStdString();
    merge << "--merge-from" << part;
  }
  const QString merged = folder("merged");
  const common::testing::ProgramRun result = run(merge + QStringList{"--output", merged});
  EXPECT_EQ(result.exitCode, 1) << result.errors.toStdString();
  EXPECT_TRUE(result.output.contains("Merged 3 runs: 4 of 5 images matched."))
      << result.output.toStdString();
  EXPECT_TRUE(result.output.contains("Not matched: " + inputs_.filePath("IMG_3.jpg")));

  const QByteArray report = contentOf(whole + "/run_report.csv");
  EXPECT_EQ(report.count("\r\n"), 6);
  EXPECT_EQ(contentOf(merged + "/run_report.csv"), report);
  const QStringList footprints = testing::footprintFeatures(whole + "/footprints.gpkg");
  EXPECT_EQ(footprints.size(), 4);
  EXPECT_EQ(testing::footprintFeatures(merged + "/footprints.gpkg"), footprints);
  EXPECT_TRUE(QFileInfo(merged + "/overview.png").size() > 0);

  // A merge is a finished run of its own, and merges again.
  const QString again = folder("again");
  EXPECT_EQ(run({"--merge-from", merged, "--output", again}).exitCode, 1);
  EXPECT_EQ(contentOf(again + "/run_report.csv"), report);
}

TEST_F(ShardsRunTest, AnEmptyPartIsAFinishedRunOfNoImage) {
  const QString list = photoList(2);
  QStringList merge;
  for (int k = 1; k <= 3; ++k) {
    const QString part = folder(QStringLiteral("part-%1").arg(k));
    const common::testing::ProgramRun result =
        run(runArguments(list, part, {"--shard", QStringLiteral("%1/3").arg(k)}));
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString() << result.errors.toStdString();
    merge << "--merge-from" << part;
  }
  // The first part is the empty one.
  EXPECT_EQ(contentOf(work_.filePath("part-1/run_report.csv")).count("\r\n"), 1);
  const QString merged = folder("merged");
  EXPECT_EQ(run(merge + QStringList{"--output", merged}).exitCode, 0);
  EXPECT_EQ(contentOf(merged + "/run_report.csv").count("\r\n"), 3);
  EXPECT_EQ(testing::footprintFeatures(merged + "/footprints.gpkg").size(), 2);
}

TEST_F(ShardsRunTest, MergeRefusesRunsThatDoNotBelongTogether) {
  const QString list = photoList(2);
  const QString first = folder("first");
  ASSERT_EQ(run(runArguments(list, first, {"--shard", "1/2"})).exitCode, 0);
  ASSERT_TRUE(QFile::copy(inputs_.filePath("olinda_base.tif"), inputs_.filePath("other.tif")));
  ASSERT_TRUE(QFile::copy(inputs_.filePath("olinda_base.tfw"), inputs_.filePath("other.tfw")));
  ASSERT_TRUE(QFile::copy(inputs_.filePath("olinda_base.prj"), inputs_.filePath("other.prj")));

  struct Case {
    const char* name;
    QStringList arguments;  // of the second part's run; empty: no run in its folder
    const char* refusal;
  };
  const Case cases[] = {
      {"other base",
       {"--base", inputs_.filePath("other.tif"), "--photo-list", list, "--shard", "2/2"},
       "were made against different base images"},
      {"other settings",
       {"--base", inputs_.filePath("olinda_base.tif"), "--photo-list", list, "--shard", "2/2",
        "--no-kml"},
       "were made with different settings (kml yes and no)"},
      {"same part twice",
       {"--base", inputs_.filePath("olinda_base.tif"), "--photo-list", list, "--shard", "1/2"},
       "both hold results of \"IMG_1\""},
      {"no finished run", {}, "holds no finished run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString second = folder(c.name);
    if (!c.arguments.isEmpty()) {
      ASSERT_EQ(run(c.arguments + QStringList{"--output", second, "--jobs", "1"}).exitCode, 0);
    }
    const QString merged = folder(QStringLiteral("merged %1").arg(c.name));
    const common::testing::ProgramRun result =
        run({"--merge-from", first, "--merge-from", second, "--output", merged});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.errors.contains(c.refusal)) << result.errors.toStdString();
    EXPECT_TRUE(result.errors.contains(c.arguments.isEmpty() ? second : first))
        << result.errors.toStdString();
    EXPECT_TRUE(QDir(merged).isEmpty());
  }
  // Nor may the merge write over a run it reads.
  const common::testing::ProgramRun over = run({"--merge-from", first, "--output", first});
  EXPECT_EQ(over.exitCode, 1);
  EXPECT_TRUE(over.errors.contains("would be written over")) << over.errors.toStdString();
}

TEST_F(ShardsRunTest, SkipDoneResumesAfterKillAndRedoesWhatChanged) {
  const int photos = 8;
  const QString list = photoList(photos);
  const QString reference = folder("reference");
  ASSERT_EQ(run(runArguments(list, reference)).exitCode, 0);

  // kill -9 once a few photos are done and before the last.
  const QString output = folder("resumed");
  QProcess process;
  process.setProcessEnvironment(common::testing::headlessEnvironment(home_.path()));
  process.start(KARTILO_SIFT_EXE, runArguments(list, output, {"--skip-done"}));
  ASSERT_TRUE(process.waitForStarted());
  QElapsedTimer waited;
  waited.start();
  while (recordCount(output) < 2 && waited.elapsed() < 120000) QThread::msleep(2);
  process.kill();
  ASSERT_TRUE(process.waitForFinished());
  const int done = recordCount(output);
  ASSERT_GE(done, 2);
  ASSERT_LT(done, photos) << "the run ended before it could be killed";
  EXPECT_FALSE(QFileInfo::exists(output + "/run_record.json"));

  common::testing::ProgramRun resumed = run(runArguments(list, output, {"--skip-done"}));
  EXPECT_EQ(resumed.exitCode, 0) << resumed.errors.toStdString();
  EXPECT_TRUE(
      resumed.output.contains(QStringLiteral("%1 of %2 images are done").arg(done).arg(photos)))
      << resumed.output.toStdString();
  EXPECT_EQ(resumed.output.count("BaseImage & Image #"), photos - done);
  EXPECT_EQ(contentOf(output + "/run_report.csv"), contentOf(reference + "/run_report.csv"));
  EXPECT_EQ(testing::footprintFeatures(output + "/footprints.gpkg"),
            testing::footprintFeatures(reference + "/footprints.gpkg"));

  // What no longer stands as it was is matched again; the rest is carried over.
  struct Change {
    const char* what;
    std::function<void()> make;
    QStringList options;
    int matchedAgain;
  };
  const QString footprint = output + "/IMG_2_footprint.kml";
  const Change changes[] = {
      {"nothing", [] {}, {}, 0},
      {"an output cut short", [&] { QFile(footprint).resize(10); }, {}, 1},
      {"a photo replaced",
       [&] {
         QFile photo(inputs_.filePath("IMG_4.jpg"));
         ASSERT_TRUE(photo.open(QIODevice::Append));
         photo.write("x");
       },
       {},
       1},
      {"another setting", [] {}, {"--no-kml"}, photos},
      {"the base changed",
       [&] {
         QFile base(inputs_.filePath("olinda_base.tif"));
         ASSERT_TRUE(base.open(QIODevice::ReadWrite));
         base.setFileTime(QDateTime::currentDateTime().addSecs(60),
                          QFileDevice::FileModificationTime);
       },
       {"--no-kml"},
       photos},
      // Results placed without a terrain model are not those a run with one would make.
      {"a terrain model",
       [] {},
       {"--no-kml", "--dtm", QString(KARTILO_SAMPLES_DIR) + "/olinda_dem_utm25s.tif"},
       photos},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    const common::testing::ProgramRun again =
        run(runArguments(list, output, QStringList{"--skip-done"} + change.options));
    EXPECT_EQ(again.exitCode, 0) << again.errors.toStdString();
    EXPECT_EQ(again.output.count("BaseImage & Image #"), change.matchedAgain)
        << again.output.toStdString();
  }
}

}  // namespace
}  // namespace kartilo::sift

// The command line's run through its function, with the real engine as the child process.
#include "kartilo-sift/core/headless_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTransform>
#include <cmath>
#include <sstream>

#include "common/testing/qt_printers.h"
#include "kartilo-sift/testing/footprint_features.h"

namespace kartilo::sift {
namespace {

struct Outcome {
  int status = -1;
  QString out;
  QString err;
};

class HeadlessRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString samples = KARTILO_SAMPLES_DIR;
    for (const char* name :
         {"olinda_base.tif", "olinda_base.tfw", "olinda_base.prj", "olinda_photo.jpg"}) {
      ASSERT_TRUE(QFile::copy(samples + "/" + name, in(name)));
    }
  }

  QString in(const QString& name) const { return inputs_.filePath(name); }

  CommandLineRun options(const QStringList& datasets, const QString& output) const {
    CommandLineRun run;
    run.options.basePath = in("olinda_base.tif");
    for (const QString& name : datasets) run.options.datasetPaths << in(name);
    run.options.outputFolder = output;
    run.options.detector = "SIFT";
    run.options.subsampling = 500;
    run.subsamplingGiven = true;
    return run;
  }

  static Outcome run(const CommandLineRun& options) {
    HeadlessSetup setup;
    setup.featmatchProgram = KARTILO_FEATMATCH_EXE;
    setup.gluematchProgram = "/nonexistent/gluematch";
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    outcome.status = runHeadless(options, setup, out, err);
    outcome.out = QString::fromStdString(out.str());
    outcome.err = QString::fromStdString(err.str());
    return outcome;
  }

  static QStringList filesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
  }

  QTemporaryDir inputs_;
  QTemporaryDir output_;
};

// Options refused before any work: status 2, one line on the error stream, nothing on the
// log and nothing in the output folder.
TEST_F(HeadlessRunTest, OptionsAreCheckedBeforeAnyWork) {
  struct Case {
    const char* name;
    std::function<void(CommandLineRun&)> change;
    QString message;
  };
  const QString base = in("olinda_base.tif");
  const QString photo = in("olinda_photo.jpg");
  const QString detectors = "SIFT, ASIFT, SURF, KAZE, AKAZE, ORB, BRISK, FAST-FREAK, SuperGLUE";
  const QString matchers =
      "FLANNBASED, BRUTEFORCE, BRUTEFORCE_L1, BRUTEFORCE_HAMMING, BRUTEFORCE_HAMMINGLUT, "
      "BRUTEFORCE_SL2";
  const Case cases[] = {
      {"misspelt detector", [](CommandLineRun& r) { r.options.detector = "SIFFT"; },
       "unknown detector \"SIFFT\"; the accepted values are " + detectors},
      {"misspelt matcher", [](CommandLineRun& r) { r.options.matcher = "FLANN"; },
       "unknown matcher \"FLANN\"; the accepted values are " + matchers},
      {"matcher that cannot compare the descriptors",
       [](CommandLineRun& r) {
         r.options.detector = "orb";
         r.options.matcher = "flannbased";
       },
       "the matcher FLANNBASED does not suit the descriptors of ORB; the accepted values for ORB "
       "are BRUTEFORCE, BRUTEFORCE_HAMMING, BRUTEFORCE_HAMMINGLUT, BRUTEFORCE_L1, BRUTEFORCE_SL2"},
      {"missing base", [this](CommandLineRun& r) { r.options.basePath = in("gone.tif"); },
       "file not found: " + in("gone.tif")},
      {"missing photo after a present one",
       [&](CommandLineRun& r) {
         r.options.datasetPaths = QStringList{photo, in("gone.jpg")};
       },
       "file not found: " + in("gone.jpg")},
      {"output folder inside a missing folder",
       [this](CommandLineRun& r) { r.options.outputFolder = output_.filePath("gone/out"); },
       "neither the output folder nor the folder that would hold it exists: " +
           output_.filePath("gone/out")},
      {"SuperGLUE without its runner", [](CommandLineRun& r) { r.options.detector = "superglue"; },
       "the detector SuperGLUE needs its runner \"/nonexistent/gluematch\", which is not "
       "installed; choose another detector"},
      {"output folder that is a file", [&](CommandLineRun& r) { r.options.outputFolder = photo; },
       "the output path is not a folder: " + photo},
      {"subsampling 0", [](CommandLineRun& r) { r.options.subsampling = 0; },
       "--subsampling takes a whole number from 1 to 65500 (the most pixels a side of a JPEG "
       "working copy), not \"0\""},
      // Refused at once, not after minutes of resampling to a size JPEG cannot hold.
      {"subsampling 65501", [](CommandLineRun& r) { r.options.subsampling = 65501; },
       "--subsampling takes a whole number from 1 to 65500 (the most pixels a side of a JPEG "
       "working copy), not \"65501\""},
      {"no jobs", [](CommandLineRun& r) { r.options.jobs = 0; },
       "--jobs takes a whole number of 1 or more, not 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLineRun options = this->options({"olinda_photo.jpg"}, output_.path());
    c.change(options);

    const Outcome outcome = run(options);

    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "kartilo-sift: " + c.message + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(filesIn(output_.path()), QStringList());
  }
}

// Names in any case; a binary detector without a matcher gets Hamming distance, with which
// ORB matches the sample (FLANN's trees cannot compare its bit strings).
TEST_F(HeadlessRunTest, BinaryDetectorWithoutMatcherRunsWithHamming) {
  CommandLineRun options = this->options({"olinda_photo.jpg"}, output_.path());
  options.options.detector = "orb";
  options.options.subsampling = 800;

  const Outcome outcome = run(options);

  EXPECT_EQ(outcome.status, 0) << outcome.out.toStdString() << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.contains("ORB processing...")) << outcome.out.toStdString();
  EXPECT_TRUE(outcome.out.contains("seems fine!"));
  EXPECT_TRUE(QFile::exists(output_.filePath("SCALED_olinda_photo.tif.points")));
}

// Without --subsampling the working copies are no larger than the base, as the window's slider
// allows: the 349 x 352 sample base is not enlarged to 500 pixels.
TEST_F(HeadlessRunTest, DefaultSubsamplingNeverEnlargesTheBase) {
  CommandLineRun options = this->options({"olinda_photo.jpg"}, output_.path());
  options.subsamplingGiven = false;

  const Outcome outcome = run(options);

  EXPECT_EQ(outcome.status, 0) << outcome.out.toStdString() << outcome.err.toStdString();
  EXPECT_EQ(QImage(output_.filePath("SCALED_olinda_base.png")).size(), QSize(349, 352));
  EXPECT_LE(std::max(QImage(output_.filePath("SCALED_olinda_photo.jpg")).width(),
                     QImage(output_.filePath("SCALED_olinda_photo.jpg")).height()),
            352);
}

// The log without what differs from run to run whatever the jobs: the engine's timings, and
// the blank lines that come from where its output was cut into entries as it was read.
QStringList comparableLog(const QString& out) {
  static const QRegularExpression digits("\\d+");
  QStringList lines;
  for (QString line : out.split('\n', Qt::SkipEmptyParts)) {
    if (line.contains("time", Qt::CaseInsensitive)) line.replace(digits, "#");
    lines << line;
  }
  return lines;
}

// Images matched two at a time give what one at a time gives: the same files with the same
// bytes and the same log in the same order.
TEST_F(HeadlessRunTest, TwoJobsGiveTheOutputsAndLogOfOne) {
  QImage photo(in("olinda_photo.jpg"));
  ASSERT_TRUE(photo.transformed(QTransform().rotate(90)).save(in("turned.jpg")));
  ASSERT_TRUE(photo.mirrored(true, false).save(in("mirrored.jpg")));
  ASSERT_TRUE(
      QFile::copy(QString(KARTILO_FEATMATCH_TESTDATA_DIR) + "/aero1.jpg", in("elsewhere.jpg")));
  const QStringList batch = {"olinda_photo.jpg", "elsewhere.jpg", "turned.jpg", "mirrored.jpg"};
  QTemporaryDir oneJob;
  QTemporaryDir twoJobs;
  CommandLineRun options = this->options(batch, oneJob.path());
  options.options.jobs = 1;
  const Outcome one = run(options);
  options.options.outputFolder = twoJobs.path();
  options.options.jobs = 2;
  const Outcome two = run(options);

  EXPECT_EQ(one.status, 1) << one.err.toStdString();
  EXPECT_EQ(two.status, 1) << two.err.toStdString();
  EXPECT_EQ(one.err, two.err);
  EXPECT_TRUE(one.out.contains("BaseImage & Image #4"));
  EXPECT_EQ(comparableLog(two.out), comparableLog(one.out));
  const QStringList files = filesIn(oneJob.path());
  EXPECT_TRUE(files.contains("SCALED_turned.tif.points"));
  ASSERT_EQ(filesIn(twoJobs.path()), files);
  // The GeoPackage stores when it was written; its features must be the same.
  EXPECT_EQ(testing::footprintFeatures(oneJob.filePath("footprints.gpkg")),
            testing::footprintFeatures(twoJobs.filePath("footprints.gpkg")));
  for (const QString& name : files) {
    if (name == "footprints.gpkg") continue;
    SCOPED_TRACE(name.toStdString());
    QFile a(QDir(oneJob.path()).filePath(name));
    QFile b(QDir(twoJobs.path()).filePath(name));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll());
  }
}

}  // namespace

QList<QStringList> csvRows(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QStringList> rows;
  // The test's paths hold no comma or quote, so a plain split reads them.
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.trimmed().isEmpty()) rows << QString::fromUtf8(line.trimmed()).split(',');
  }
  return rows;
}

// What a user checks after a batch: one report row per photo with the reason for a refusal,
// a residual table per matched photo whose inliers give the report's RMSE, and an overview of
// the base working copy's size; the run fails because one photo did not match.
TEST_F(HeadlessRunTest, ABatchLeavesItsReportResidualsAndOverview) {
  QImage photo(in("olinda_photo.jpg"));
  const QImage turned = photo.transformed(QTransform().rotate(30), Qt::SmoothTransformation);
  ASSERT_TRUE(turned.copy(turned.rect().adjusted(turned.width() / 8, turned.height() / 8,
                                                  -turned.width() / 8, -turned.height() / 8))
                  .save(in("turned_cropped.jpg")));
  ASSERT_TRUE(
      QFile::copy(QString(KARTILO_FEATMATCH_TESTDATA_DIR) + "/aero1.jpg", in("elsewhere.jpg")));
  CommandLineRun options =
      this->options({"olinda_photo.jpg", "turned_cropped.jpg", "elsewhere.jpg"}, output_.path());
  options.options.jobs = 1;

  const Outcome outcome = run(options);

  EXPECT_EQ(outcome.status, 1) << outcome.err.toStdString();
  const QList<QStringList> report = csvRows(output_.filePath("run_report.csv"));
  ASSERT_EQ(report.size(), 4) << outcome.out.toStdString();
  const QStringList header = report[0];
  const int matched = int(header.indexOf("matched"));
  const int reason = int(header.indexOf("reason"));
  const int rmse = int(header.indexOf("rmse_px"));
  ASSERT_GE(matched, 0);
  ASSERT_GE(reason, 0);
  ASSERT_GE(rmse, 0);
  const QStringList stems = {"olinda_photo", "turned_cropped", "elsewhere"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(stems[i].toStdString());
    const QStringList& row = report[i + 1];
    EXPECT_TRUE(row[0].endsWith(stems[i] + ".jpg")) << row[0].toStdString();
    const QString residuals = output_.filePath(stems[i] + "_residuals.csv");
    if (i == 2) {
      EXPECT_EQ(row[matched], "0");
      EXPECT_FALSE(row[reason].isEmpty());
      EXPECT_FALSE(QFile::exists(residuals));
      continue;
    }
    EXPECT_EQ(row[matched], "1");
    const QList<QStringList> table = csvRows(residuals);
    ASSERT_GT(table.size(), 5);
    const int residualPx = int(table[0].indexOf("residual_px"));
    const int inlier = int(table[0].indexOf("inlier"));
    double sum = 0;
    int inliers = 0;
    for (int r = 1; r < table.size(); ++r) {
      if (table[r][inlier] != "1") continue;
      const double e = table[r][residualPx].toDouble();
      sum += e * e;
      ++inliers;
    }
    ASSERT_GT(inliers, 0);
    EXPECT_NEAR(row[rmse].toDouble(), std::sqrt(sum / inliers), 1e-9);
    EXPECT_LT(row[rmse].toDouble(), 3.0);
  }
  const QImage overview(output_.filePath("overview.png"));
  const QStringList baseCopies =
      QDir(output_.path()).entryList({"SCALED_olinda_base.png", "SCALED_olinda_base.tif"});
  ASSERT_EQ(baseCopies.size(), 1);
  EXPECT_EQ(overview.size(), QImage(output_.filePath(baseCopies[0])).size());
  EXPECT_FALSE(overview.isNull());
  EXPECT_TRUE(outcome.out.contains("Matched 2 of 3 images.")) << outcome.out.toStdString();
}

}  // namespace kartilo::sift

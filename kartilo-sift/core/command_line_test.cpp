/*
 * Runs parseCommandLine() on argument lists and checks the request that comes back, without
 * starting a run. The first test takes the shortest valid command for its defaults and then adds
 * options to see which ones switch others on. The second covers a part of a list and a merge. The
 * last goes through a table of wrong commands, each with a fragment that the error must contain,
 * and ends with the usage text.
 */
#include "kartilo-sift/core/command_line.h"

#include <gtest/gtest.h>

#include <QThread>
#include <algorithm>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

TEST(CommandLine, DefaultsAndEveryOption) {
  const CommandLineRequest plain =
      parseCommandLine({"--base", "b.tif", "--dataset", "a.jpg", "--output", "out"});
  // ASSERT rather than EXPECT, because the lines below dereference run; on failure the parser's
  // own message is printed.
  ASSERT_TRUE(plain.run) << plain.error.toStdString();
  EXPECT_EQ(plain.run->options.detector, "SIFT");
  // The run picks the matcher that suits the detector.
  EXPECT_EQ(plain.run->options.matcher, "");
  // The same formula as defaultJobs(), so the test does not depend on the number of cores. The
  // value has been to text and back: it is declared as a string and parsed like a typed number.
  EXPECT_EQ(plain.run->options.jobs, std::max(1, QThread::idealThreadCount()));
  EXPECT_EQ(plain.run->options.subsampling, 500);
  EXPECT_EQ(plain.run->options.rotation, 0);
  EXPECT_TRUE(plain.run->options.kml);
  EXPECT_FALSE(plain.run->epsgGiven);
  // With nothing asked for, the derived switches are off. This is the baseline for the cases
  // below, where --refine, --full-resolution or --warp tps turns saveOriginal or geotiff on.
  EXPECT_FALSE(plain.run->options.saveOriginal);
  EXPECT_FALSE(plain.run->options.geotiff);
  EXPECT_EQ(plain.run->options.warp, PhotoWarp::Homography);
  EXPECT_FALSE(plain.run->options.refine);

  // A spline is a way of writing the GeoTIFF: asking for it writes one.
  struct WarpCase {
    QStringList options;
    PhotoWarp warp;
    bool geotiff;
  };
  // The rows cover both sides of the rule: tps gives a GeoTIFF with or without --geotiff,
  // homography only with it. They also vary upper and lower case, and the value comes both after a
  // blank and after "=".
  const WarpCase warps[] = {
      {{"--warp", "tps"}, PhotoWarp::ThinPlateSpline, true},
      {{"--warp=TPS", "--geotiff"}, PhotoWarp::ThinPlateSpline, true},
      {{"--warp", "homography"}, PhotoWarp::Homography, false},
      {{"--warp", "Homography", "--geotiff"}, PhotoWarp::Homography, true},
  };
  for (const WarpCase& c : warps) {
    SCOPED_TRACE(c.options.join(' ').toStdString());
    // The row's options follow a command that was accepted above, so a failure here comes from
    // them.
    const CommandLineRequest warped = parseCommandLine(
        QStringList{"--base", "b.tif", "--dataset", "a.jpg", "--output", "out"} + c.options);
    ASSERT_TRUE(warped.run) << warped.error.toStdString();
    EXPECT_EQ(warped.run->options.warp, c.warp);
    EXPECT_EQ(warped.run->options.geotiff, c.geotiff);
  }

  // Refined full-size points are full-size points: asking for them writes them.
  const CommandLineRequest refined =
      parseCommandLine({"--base", "b.tif", "--dataset", "a.jpg", "--output", "out", "--refine"});
  ASSERT_TRUE(refined.run) << refined.error.toStdString();
  EXPECT_TRUE(refined.run->options.refine);
  EXPECT_TRUE(refined.run->options.saveOriginal);

  // Gives many options a value other than their default, so one that is not carried over shows up.
  // --subsampling is left out because it is refused together with --full-resolution.
  const CommandLineRequest full = parseCommandLine({"--base",
                                                    "b.tif",
                                                    "--dataset",
                                                    "a.jpg",
                                                    "--dataset",
                                                    "c d.jpg",
                                                    "--output",
                                                    "out",
                                                    "--detector",
                                                    "ORB",
                                                    "--matcher",
                                                    "BRUTEFORCE_HAMMING",
                                                    "--full-resolution",
                                                    "--rotate",
                                                    "90",
                                                    "--epsg",
                                                    "3857",
                                                    "--output-epsg",
                                                    "4326",
                                                    "--no-kml",
                                                    "--jobs",
                                                    "3",
                                                    "--geotiff",
                                                    "--dtm",
                                                    "dem.tif",
                                                    "--dtm-epsg",
                                                    "31985",
                                                    "--positions",
                                                    "flight index.csv",
                                                    "--positions-epsg",
                                                    "4326",
                                                    "--base-index",
                                                    "index"});
  ASSERT_TRUE(full.run) << full.error.toStdString();
  // Repeated --dataset options keep their order, and the blank in "c d.jpg" does not split the
  // path.
  EXPECT_EQ(full.run->options.datasetPaths, QStringList({"a.jpg", "c d.jpg"}));
  EXPECT_EQ(full.run->options.detector, "ORB");
  EXPECT_EQ(full.run->options.matcher, "BRUTEFORCE_HAMMING");
  EXPECT_TRUE(full.run->options.fullResolution);
  // --save-original was not given; --full-resolution alone switches this on.
  EXPECT_TRUE(full.run->options.saveOriginal);
  EXPECT_EQ(full.run->options.rotation, 90);
  EXPECT_TRUE(full.run->epsgGiven);
  // An empty optional is unequal to a plain number, so this also fails when no code was stored,
  // and presence needs no check of its own.
  EXPECT_EQ(full.run->options.baseEpsg, 3857);
  EXPECT_EQ(full.run->options.outputEpsg, 4326);
  EXPECT_FALSE(full.run->options.kml);
  EXPECT_EQ(full.run->options.jobs, 3);
  EXPECT_TRUE(full.run->options.geotiff);
  EXPECT_EQ(full.run->options.dtmPath, "dem.tif");
  EXPECT_EQ(full.run->options.dtmEpsg, 31985);
  EXPECT_EQ(full.run->options.positionsPath, "flight index.csv");
  EXPECT_EQ(full.run->options.positionsEpsg, 4326);
  EXPECT_EQ(full.run->options.baseIndexFolder, "index");

  // Scripts that spell the options with one dash keep working.
  const CommandLineRequest singleDash =
      parseCommandLine({"-base", "b.tif", "-dataset", "a.jpg", "-output", "out", "-no-kml"});
  ASSERT_TRUE(singleDash.run) << singleDash.error.toStdString();
  EXPECT_EQ(singleDash.run->options.basePath, "b.tif");
  EXPECT_EQ(singleDash.run->options.datasetPaths, QStringList({"a.jpg"}));
  // "-no-kml" has to be read as one long name, which singleDashLongOptions in commandLineSpec()
  // asks for.
  EXPECT_FALSE(singleDash.run->options.kml);

  // A comma, with or without a blank after it, belongs to the file name.
  const CommandLineRequest commas =
      parseCommandLine({"--base", "b.tif", "--dataset", "olinda, photo.jpg", "--dataset",
                        "olinda,photo.jpg", "--output", "out", "--epsg", "00000"});
  ASSERT_TRUE(commas.run) << commas.error.toStdString();
  EXPECT_EQ(commas.run->options.datasetPaths,
            QStringList({"olinda, photo.jpg", "olinda,photo.jpg"}));
  // "00000" parses to 0: the option counts as given, yet no code is passed on. Without --epsg
  // there is no code either, and epsgGiven is what tells the two apart.
  EXPECT_TRUE(commas.run->epsgGiven);
  EXPECT_FALSE(commas.run->options.baseEpsg);
}

TEST(CommandLine, PartsOfAListAndMerges) {
  // --photo-list stands in for --dataset here. Parsing keeps the name photos.txt without reading
  // the file, so datasetPaths stays empty.
  const CommandLineRequest part =
      parseCommandLine({"--base", "b.tif", "--photo-list", "photos.txt", "--shard", "2/16",
                        "--skip-done", "--output", "part-2"});
  ASSERT_TRUE(part.run) << part.error.toStdString();
  EXPECT_EQ(part.run->photoList, "photos.txt");
  EXPECT_TRUE(part.run->options.datasetPaths.isEmpty());
  ASSERT_TRUE(part.run->shard);
  // index keeps the 1-based K as typed: 2/16 gives 2 and 16, not 1 and 16.
  EXPECT_EQ(part.run->shard->index, 2);
  EXPECT_EQ(part.run->shard->count, 16);
  EXPECT_TRUE(part.run->options.skipDone);
  EXPECT_TRUE(part.run->mergeFrom.isEmpty());

  // Neither --base nor images are given, which an ordinary run would refuse. The folders come back
  // in the order typed.
  const CommandLineRequest merge = parseCommandLine(
      {"--merge-from", "part-1", "--merge-from", "part-2", "--output", "campaign"});
  ASSERT_TRUE(merge.run) << merge.error.toStdString();
  EXPECT_EQ(merge.run->mergeFrom, QStringList({"part-1", "part-2"}));
  EXPECT_EQ(merge.run->options.outputFolder, "campaign");
}

TEST(CommandLine, MistakesAreNamed) {
  struct Case {
    QStringList arguments;
    // A fragment of the expected message, looked up with contains(), so the text around it can
    // change without breaking the row.
    const char* error;
  };
  // A row must be free of earlier mistakes, because parsing stops at the first one and would hide
  // the one meant. The rows with --colour and extra are caught by common::parseOptions() before
  // the required options are checked: --colour red has no --base either, and still the message is
  // about the unknown option. The long row of nines does not fit an int and must be refused just
  // like "12a".
  const Case cases[] = {
      {{"--dataset", "a.jpg", "--output", "out"}, "Missing option --base"},
      {{"--base", "b.tif", "--output", "out"}, "Missing option --dataset"},
      {{"--base", "b.tif", "--dataset", "a.jpg"}, "Missing option --output"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--rotate", "left"},
       "--rotate takes whole degrees"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--subsampling", "800",
        "--full-resolution"},
       "either --subsampling or --full-resolution"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--subsampling", "12a"},
       "--subsampling takes a whole number of pixels"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--subsampling",
        "99999999999999999999999"},
       "--subsampling takes a whole number of pixels"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--epsg", "utm"},
       "--epsg takes an EPSG code"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--jobs", "two"},
       "--jobs takes a whole number, not \"two\""},
      {{"--base", "b.tif", "--photo-list", "l.txt", "--output", "o", "--shard", "5/4"},
       "--shard takes K/N, the K-th of N parts with 1 <= K <= N, not \"5/4\""},
      {{"--merge-from", "part-1", "--base", "b.tif", "--output", "o"},
       "--merge-from puts finished runs together and takes only --output, not --base"},
      {{"--merge-from", "part-1"}, "Missing option --output"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--warp", "spline"},
       "--warp takes homography or tps, not \"spline\""},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--warp"}, "--warp"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--dtm-epsg", "31985"},
       "--dtm-epsg goes with --dtm"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--dtm", "d.tif", "--dtm-epsg",
        "utm"},
       "--dtm-epsg takes an EPSG code"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--dtm", " "},
       "--dtm needs a file"},
      {{"--merge-from", "part-1", "--dtm", "d.tif", "--output", "o"}, "not --dtm"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--positions-epsg", "4326"},
       "--positions-epsg goes with --positions"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--positions", "p.csv",
        "--positions-epsg", "wgs84"},
       "--positions-epsg takes an EPSG code"},
      {{"--merge-from", "part-1", "--base-index", "i", "--output", "o"}, "not --base-index"},
      {{"--colour", "red"}, "Unknown option"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "extra"}, "Unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const CommandLineRequest request = parseCommandLine(c.arguments);
    // A mistake must leave run empty as well as fill in error, so a caller that tests only run
    // does not start one.
    EXPECT_FALSE(request.run);
    EXPECT_TRUE(request.error.contains(c.error)) << request.error.toStdString();
  }
  // --help comes without the required options and must not be answered with a missing --base.
  EXPECT_TRUE(parseCommandLine({"--help"}).help);
  const QString usage = commandLineUsage();
  EXPECT_TRUE(usage.startsWith("Usage: kartilo-sift [options]"));
  // The manual page is made from the usage: it names every exit status.
  EXPECT_TRUE(usage.simplified().contains(
      "3 when every image matched but the ground under one is not flat"));
  // --help is not declared in commandLineSpec(), so common::usageText() has to supply it. The
  // other names come from the table there.
  for (const char* option :
       {"--base", "--dataset", "--output", "--detector", "--matcher", "--subsampling",
        "--full-resolution", "--rotate", "--epsg", "--output-epsg", "--no-kml", "--save-original",
        "--jobs", "--geotiff", "--warp", "--refine", "--dtm", "--dtm-epsg", "--positions",
        "--positions-epsg", "--base-index", "--help"}) {
    EXPECT_TRUE(usage.contains(option)) << option;
  }
}

}  // namespace
}  // namespace kartilo::sift

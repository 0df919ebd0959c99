#include "kartilo-sift/core/command_line.h"

#include <gtest/gtest.h>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

TEST(CommandLine, DefaultsAndEveryOption) {
  const CommandLineRequest plain =
      parseCommandLine({"--base", "b.tif", "--dataset", "a.jpg", "--output", "out"});
  ASSERT_TRUE(plain.run) << plain.error.toStdString();
  EXPECT_EQ(plain.run->inputs.detector, "SIFT");
  EXPECT_EQ(plain.run->matcher, "FLANNBASED");
  EXPECT_EQ(plain.run->inputs.subsampling, "500");
  EXPECT_EQ(plain.run->rotation, 0);
  EXPECT_TRUE(plain.run->kml);
  EXPECT_FALSE(plain.run->epsgGiven);
  EXPECT_FALSE(plain.run->saveOriginal);
  EXPECT_FALSE(plain.run->refine);

  // Refined full-size points are full-size points: asking for them writes them.
  const CommandLineRequest refined =
      parseCommandLine({"--base", "b.tif", "--dataset", "a.jpg", "--output", "out", "--refine"});
  ASSERT_TRUE(refined.run) << refined.error.toStdString();
  EXPECT_TRUE(refined.run->refine);
  EXPECT_TRUE(refined.run->saveOriginal);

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
                                                    "--no-kml"});
  ASSERT_TRUE(full.run) << full.error.toStdString();
  EXPECT_EQ(full.run->inputs.datasetFiles, "a.jpg, c d.jpg");
  EXPECT_EQ(full.run->inputs.detector, "ORB");
  EXPECT_EQ(full.run->matcher, "BRUTEFORCE_HAMMING");
  EXPECT_TRUE(full.run->inputs.fullResolution);
  EXPECT_TRUE(full.run->saveOriginal);
  EXPECT_EQ(full.run->rotation, 90);
  EXPECT_TRUE(full.run->epsgGiven);
  EXPECT_EQ(full.run->inputs.recognizedEpsg, "3857");
  EXPECT_EQ(full.run->inputs.outputEpsg, "4326");
  EXPECT_FALSE(full.run->kml);
}

TEST(CommandLine, MistakesAreNamed) {
  struct Case {
    QStringList arguments;
    const char* error;
  };
  const Case cases[] = {
      {{"--dataset", "a.jpg", "--output", "out"}, "Missing option --base"},
      {{"--base", "b.tif", "--output", "out"}, "Missing option --dataset"},
      {{"--base", "b.tif", "--dataset", "a.jpg"}, "Missing option --output"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--rotate", "left"},
       "--rotate takes whole degrees"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "--subsampling", "800",
        "--full-resolution"},
       "either --subsampling or --full-resolution"},
      {{"--colour", "red"}, "Unknown option"},
      {{"--base", "b.tif", "--dataset", "a.jpg", "--output", "o", "extra"}, "Unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const CommandLineRequest request = parseCommandLine(c.arguments);
    EXPECT_FALSE(request.run);
    EXPECT_TRUE(request.error.contains(c.error)) << request.error.toStdString();
  }
  EXPECT_TRUE(parseCommandLine({"--help"}).help);
  const QString usage = commandLineUsage();
  EXPECT_TRUE(usage.startsWith("Usage: kartilo-sift [options]"));
  for (const char* option :
       {"--base", "--dataset", "--output", "--detector", "--matcher", "--subsampling",
        "--full-resolution", "--rotate", "--epsg", "--output-epsg", "--no-kml", "--save-original",
        "--refine", "--help"}) {
    EXPECT_TRUE(usage.contains(option)) << option;
  }
}

}  // namespace
}  // namespace kartilo::sift

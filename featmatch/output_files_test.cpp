#include "featmatch/output_files.h"

#include <gtest/gtest.h>

#include "test_images.h"

namespace kartilo::featmatch {
namespace {

TEST(OutputFiles, NamesDeriveFromTheDatasetPath) {
  struct Case {
    const char* dataset;
    OutputPaths expected;
  };
  const Case cases[] = {
      {"run/view.png", {"run/view.txt", "run/view_corners.txt", "run/view_HOM.jpg"}},
      // The two rules part ways on a four-letter extension...
      {"view.tiff", {"view.txt", "view_corners.txt", "view._HOM.jpg"}},
      // ...and on a name without a dot.
      {"run/photo", {"run/photo.txt", "run/photo_corners.txt", "run/p_HOM.jpg"}},
      // A dot in a folder name is no extension: the outputs stay beside the image.
      {"a.b/img", {"a.b/img.txt", "a.b/img_corners.txt", "a.b/img_HOM.jpg"}},
      {"x/ab", {"x/ab.txt", "x/ab_corners.txt", "x/ab_HOM.jpg"}},
      // A backslash is a character of a Linux file name, never a separator to rewrite.
      {"data\\run1\\view.png",
       {"data\\run1\\view.txt", "data\\run1\\view_corners.txt", "data\\run1\\view_HOM.jpg"}},
      {"sub/..\\notes.jpg", {"sub/..\\notes.txt", "sub/..\\notes_corners.txt", "sub/..\\notes_HOM.jpg"}},
      {"ab", {"ab.txt", "ab_corners.txt", "ab_HOM.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataset);
    const OutputPaths paths = outputPathsFor(c.dataset);
    EXPECT_EQ(paths.matchingPoints, c.expected.matchingPoints);
    EXPECT_EQ(paths.corners, c.expected.corners);
    EXPECT_EQ(paths.warpedImage, c.expected.warpedImage);
  }
}

TEST(OutputFiles, NumbersReadAsPrintfGeneralFormat) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {512.5f, "512.5"},
      {88.25f, "88.25"},
      {0.0f, "0"},
      {-3.5f, "-3.5"},
      {100000.0f, "100000"},
      {1234567.0f, "1.23457e+06"},
      {1e6f, "1e+06"},
      {999999.5f, "1e+06"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-05"},
      {-0.000012345f, "-1.2345e-05"},
      {1.0f / 3.0f, "0.333333"},
      {123.456789f, "123.457"},
      {2048.0f, "2048"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatNumber(c.value), c.text);
    char printed[32];
    std::snprintf(printed, sizeof printed, "%g", static_cast<double>(c.value));
    EXPECT_EQ(formatNumber(c.value), printed);
  }
}

TEST(OutputFiles, MatchingPointsLinesHoldFiveFieldsAndNoTrailingLineEnd) {
  const std::string text =
      matchingPointsText({{512.5f, 88.25f}, {1.5e6f, 0.f}}, {{130.5f, 77.75f}, {2.f, 3.f}}, {1, 0});
  EXPECT_EQ(text, "512.5  88.25  130.5  77.75  1\n1.5e+06  0  2  3  0");
}

TEST(OutputFiles, CornersCloseTheRing) {
  const cv::Mat shiftAndScale = (cv::Mat_<double>(3, 3) << 2, 0, 10, 0, 2, -5, 0, 0, 1);
  const std::vector<cv::Point2f> corners = projectCorners(shiftAndScale, cv::Size(100, 50));
  EXPECT_EQ(cornersText(corners), "10,-5\n210,-5\n210,95\n10,95\n10,-5\n");
}

TEST(OutputFiles, WriteFailuresNameTheFile) {
  testing::TempDir dir;
  const std::string written = dir.file("out.txt");
  writeTextFile(written, "a\nb");
  EXPECT_EQ(testing::readFile(written), "a\nb");

  const std::string inMissingFolder = dir.file("missing/out.txt");
  try {
    writeTextFile(inMissingFolder, "x");
    FAIL() << "no error for a file in a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(inMissingFolder), std::string::npos);
    // The system's reason, which tells a full disk from a missing folder.
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace kartilo::featmatch

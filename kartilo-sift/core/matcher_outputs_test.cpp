#include "kartilo-sift/core/matcher_outputs.h"

#include <gtest/gtest.h>

#include "common/testing/qt_printers.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/testing/scratch_folder.h"

namespace kartilo::sift {
namespace {

class MatcherOutputsTest : public testing::ScratchFolderTest {
 protected:
  // `call` on the file holding `text`; the message of the RunFileError it throws, or "no error".
  template <typename Read>
  std::string failureOf(Read call, const QByteArray& text) {
    write("file.txt", text);
    try {
      call(path("file.txt"));
    } catch (const RunFileError& error) {
      return error.what();
    }
    return "no error";
  }
};

TEST_F(MatcherOutputsTest, ReadsMatchesWhateverTheLineEnds) {
  // The engine writes no line end after the last match; files from Windows end lines in CR LF.
  for (const char* text : {"120.5  80  30  40  1\n0  0  7.25  0.5  0",
                           "120.5  80  30  40  1\r\n0  0  7.25  0.5  0\r\n"}) {
    SCOPED_TRACE(text);
    write("SCALED_site.txt", text);
    const std::vector<Match> matches = readMatches(path("SCALED_site.txt"));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].base, QPointF(120.5, 80));
    EXPECT_EQ(matches[0].dataset, QPointF(30, 40));
    EXPECT_EQ(matches[0].flag, 1);
    EXPECT_EQ(matches[1].base, QPointF(0, 0));
    EXPECT_EQ(matches[1].dataset, QPointF(7.25, 0.5));
    EXPECT_EQ(matches[1].flag, 0);
  }
}

TEST_F(MatcherOutputsTest, ABrokenMatchLineEndsTheRun) {
  const struct {
    const char* label;
    QByteArray text;
    const char* inMessage;
  } cases[] = {
      {"match line of four fields", "120.5  80  30  40  1\n1  2  3  4\n", "Line 2 of"},
      {"match fields split by one blank", "120.5 80 30 40 1\n", "Line 1 of"},
      {"empty line between matches", "120.5  80  30  40  1\n\n1  2  3  4  1\n", "Line 2 of"},
      {"inlier flag that is no whole number", "120.5  80  30  40  1.0\n", "Line 1 of"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    const std::string message = failureOf(readMatches, test.text);
    EXPECT_NE(message.find(test.inMessage), std::string::npos) << message;
  }
}

TEST_F(MatcherOutputsTest, CornersAreTheFirstFourLines) {
  // The engine closes the outline with the first corner again.
  write("site_corners.txt", "0,0\n40.5,0\n40.5,20\n0,20\n0,0\n");
  const std::array<QPointF, 4> corners = readCorners(path("site_corners.txt"));
  EXPECT_EQ(corners[1], QPointF(40.5, 0));
  EXPECT_EQ(corners[3], QPointF(0, 20));

  const struct {
    const char* label;
    QByteArray text;
    const char* inMessage;
  } broken[] = {
      {"three corners", "0,0\n1,0\n1,1\n", "3 lines instead of four"},
      {"a corner without comma", "0,0\n1 0\n1,1\n0,1\n", "Line 2 of"},
      {"a corner that is no number", "0,0\n1,0\n1,x\n0,1\n", "\"x\" is not a number"},
  };
  for (const auto& test : broken) {
    SCOPED_TRACE(test.label);
    const std::string message = failureOf(readCorners, test.text);
    EXPECT_NE(message.find(test.inMessage), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace kartilo::sift

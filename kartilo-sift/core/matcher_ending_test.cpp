#include "kartilo-sift/core/matcher_ending.h"

#include <gtest/gtest.h>

#include <QDir>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

// The run report and the window say in short what the log says in full: the log's sentence
// holds the reason's words after "the matcher".
TEST(MatcherEnding, ReasonAndLogSayTheSame) {
  const QString program = QStringLiteral("/opt/kartilo/featmatch %2");
  const struct {
    ChildEnd end;
    const char* reason;
  } cases[] = {
      {ChildEnd::FailedToStart, "the matcher could not be started"},
      {ChildEnd::Crashed, "the matcher ended abnormally (it crashed or ran out of memory)"},
      {ChildEnd::TimedOut, "the matcher took longer than 1.5 s and was stopped"},
      {ChildEnd::Finished, "the matcher found too few matching points or refused the images"},
  };
  for (const auto& c : cases) {
    const QString reason = matcherEndingReason(c.end, 1500);
    const QString entry = matcherEndingLogEntry(c.end, program, 1500);
    SCOPED_TRACE(entry.toStdString());
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(entry.contains(reason.mid(QStringLiteral("the matcher ").size())));
    EXPECT_TRUE(entry.endsWith(".\n"));
    // Only a program that could not be started is named, and its name is kept as it is.
    EXPECT_EQ(entry.contains("\"" + QDir::toNativeSeparators(program) + "\""),
              c.end == ChildEnd::FailedToStart);
  }
}

// The engine's own last word is the reason: a refused image is not "too few matching points".
TEST(MatcherEnding, TheEnginesOwnReasonIsTheReason) {
  const struct {
    const char* printed;
    const char* reason;
  } cases[] = {
      {"Image refused: \"/o/SCALED_b.jpg\" declares 65500 x 65500 pixels\n",
       "the matcher refused the image: \"/o/SCALED_b.jpg\" declares 65500 x 65500 pixels"},
      {"SIFT processing...\nNot enough matches have been found\n",
       "the matcher found too few matching points"},
      {"### Matching points: 112 ###\nNo match: 33 of the 112 matching points agree on a "
       "placement of the image on 420 base pixels\n",
       "the matcher refused the match: 33 of the 112 matching points agree on a placement of the "
       "image on 420 base pixels"},
      {"Standard exception: std::bad_alloc\n", "the matcher failed: std::bad_alloc"},
      {"Could not open or find the image!\nMake sure that both images exist.\n\n",
       "the matcher could not read the images"},
      // The last ending counts; text that holds none gives the general reason.
      {"Not enough matches have been found\nStandard exception: boom\n",
       "the matcher failed: boom"},
      {"something else\n", "the matcher found too few matching points or refused the images"},
      {"", "the matcher found too few matching points or refused the images"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(matcherEndingReason(ChildEnd::Finished, 1500, c.printed), c.reason);
  }
  // A crash is a crash, whatever was printed before it.
  EXPECT_EQ(matcherEndingReason(ChildEnd::Crashed, 1500, "Not enough matches have been found\n"),
            "the matcher ended abnormally (it crashed or ran out of memory)");
}

}  // namespace
}  // namespace kartilo::sift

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

}  // namespace
}  // namespace kartilo::sift

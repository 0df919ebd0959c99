#include "kartilo-sift/core/number_text.h"

#include <gtest/gtest.h>

#include "common/testing/qt_printers.h"
#include "kartilo-sift/core/run_file_error.h"

namespace kartilo::sift {
namespace {

TEST(NumberText, ReadsBackTheSameDouble) {
  for (double value : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-7, 6378137.0 * 3.14159, 9007199254740993.0,
                       -123.456e20, 4.9406564584124654e-324}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parseNumber(numberText(value), "test"), value);
  }
}

TEST(ParseNumber, TakesWhatWorldAndMatchFilesHold) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"120.5", 120.5}, {" 80\r", 80.0}, {"+0.5", 0.5}, {"-0.5", -0.5},
      {"1e-05", 1e-05}, {"1E+16", 1e16}, {".25", 0.25}, {"7.", 7.0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(parseNumber(test.text, "test"), test.value);
  }
}

TEST(ParseNumber, RefusesTextThatIsNoNumberAndSaysWhere) {
  for (const char* text : {"", "  ", "1,5", "12a", "0x10", "+-1", "1 000", "1e999", "–1"}) {
    SCOPED_TRACE(text);
    try {
      parseNumber(QString::fromUtf8(text), "Line 4 of \"x.tfw\"");
      ADD_FAILURE() << "no error";
    } catch (const RunFileError& error) {
      EXPECT_TRUE(QString(error.what()).startsWith("Line 4 of \"x.tfw\": ")) << error.what();
    }
  }
}

}  // namespace
}  // namespace kartilo::sift

#include "common/number_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/testing/qt_printers.h"

namespace kartilo::common {
namespace {

TEST(NumberText, WritesTheShortestTextInPythonsFloatForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {30.0, "30.0"},
      {0.25, "0.25"},
      {70.75, "70.75"},
      {-40.0, "-40.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-34.8711436631, "-34.8711436631"},
      // Notation changes at the decimal exponents -5 and 16.
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.000015, "-1.5e-05"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(numberText(test.value), QString(test.text));
  }
}

}  // namespace
}  // namespace kartilo::common

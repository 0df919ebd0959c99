/*
 * Checks which inputs let a grab run and how the message about the failed ones is worded. The
 * first test starts from inputs that pass, lets a table row change them and compares the list of
 * failed items, with one row that breaks all four conditions to fix their order. The overview goes
 * in as text through parseOverview, so a damaged one is tested by the missing area it leads to.
 * The second test feeds item texts straight to the wording functions.
 */
#include "skyfetch/core/run_validation.h"

#include <gtest/gtest.h>

#include "skyfetch/core/area_overview.h"

namespace kartilo::skyfetch {
namespace {

// The centre is the middle of the corners: (10 + 9) / 2 = 9.5 and (20 + 21) / 2 = 20.5. The order
// matters, because the duplicate-key case overwrites index 4, the A line, with a second Z.
const QStringList kFrozen = {"TL=10.000000000,20.000000000", "BR=9.000000000,21.000000000", "Z=8",
                             "C=9.500000000,20.500000000", "A=109.000 x 110.000 km"};

// The inputs as the window holds them: the overview's lines as text.
struct WindowInputs {
  QStringList areaLines;
  QString epsg;
  QString filename;
  int percentage = 0;
};

WindowInputs goodInputs() { return {kFrozen, "4326", "/tmp/out.tif", 50}; }

RunCheck check(const WindowInputs& in) {
  // Text that does not parse as a frozen area gives an empty optional, which checkRun reports as
  // "Area not frozen".
  return checkRun({parseOverview(in.areaLines.join('\n')), in.epsg, in.filename, in.percentage});
}

TEST(CheckRun, EachConditionOnItsOwn) {
  struct Case {
    const char* label;
    std::function<void(WindowInputs&)> change;
    // Empty when the changed inputs should still pass, as with "04326" or the ending ".Tif".
    QStringList failed;
  };
  const std::vector<Case> cases = {
      {"all good", [](WindowInputs&) {}, {}},
      {"error overview",
       [](WindowInputs& in) { in.areaLines = QStringList{"ERROR!"}; },
       {"Area not frozen"}},
      {"empty overview",
       [](WindowInputs& in) { in.areaLines = QStringList{""}; },
       {"Area not frozen"}},
      {"duplicate key", [](WindowInputs& in) { in.areaLines[4] = "Z=9"; }, {"Area not frozen"}},
      {"trailing blank", [](WindowInputs& in) { in.epsg = "4326 "; }, {"EPSG value"}},
      {"minus sign", [](WindowInputs& in) { in.epsg = "-4326"; }, {"EPSG value"}},
      {"empty epsg", [](WindowInputs& in) { in.epsg = ""; }, {"EPSG value"}},
      {"leading zero", [](WindowInputs& in) { in.epsg = "04326"; }, {}},
      {"mixed case", [](WindowInputs& in) { in.filename = "/tmp/a.Tif"; }, {}},
      {"tiff", [](WindowInputs& in) { in.filename = "/tmp/a.tiff"; }, {"No filename selected"}},
      {"no file", [](WindowInputs& in) { in.filename = ""; }, {"No filename selected"}},
      {"zero percent", [](WindowInputs& in) { in.percentage = 0; }, {"No resolution selected"}},
      {"all bad",
       [](WindowInputs& in) {
         in = WindowInputs{{"ERROR!"}, "x", "", 0};
       },
       {"Area not frozen", "EPSG value", "No filename selected", "No resolution selected"}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so one row's damage cannot reach the next.
    WindowInputs inputs = goodInputs();
    c.change(inputs);
    const RunCheck result = check(inputs);
    EXPECT_EQ(result.failedItems(), c.failed) << c.label;
    // ok() and failedItems() must agree: no failed items means the run may start.
    EXPECT_EQ(result.ok(), c.failed.isEmpty()) << c.label;
  }
}

TEST(MissingInformation, SingularAndPluralWording) {
  const QString pad = QString("&nbsp;").repeated(10);
  EXPECT_EQ(missingInformationText({"EPSG value"}),
            "The following parameter is <b>not correct</b>:" + pad + "<i><br>- EPSG value</i>");
  // Both items share one pair of italic tags, and each has its own line break in front.
  EXPECT_EQ(missingInformationText({"EPSG value", "No resolution selected"}),
            "The following parameters are <b>not correct</b>:" + pad +
                "<i><br>- EPSG value<br>- No resolution selected</i>");
  const QStringList details = missingInformationDetails("epsg.example").split('\n');
  // Stops the test here on a wrong line count, since the indexes 3 and 6 below would otherwise be
  // out of range for a short list.
  ASSERT_EQ(details.size(), 8);
  EXPECT_EQ(details[3], "2. A FILE NAME for the orthophoto too be saved ");
  EXPECT_EQ(details[6], "[visit epsg.example for more information on EPSG numbers];");
}

}  // namespace
}  // namespace kartilo::skyfetch

#include "common/option_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/testing/qt_printers.h"
#include "common/version_info.h"

namespace kartilo::common {
namespace {

CommandLineSpec exampleSpec() {
  CommandLineSpec form;
  form.program = "example";
  form.synopses = QStringList{"--input FILE... --output FILE [--fast]", "--list"};
  form.description =
      "Reads every input and writes one output; the description is long enough to be wrapped "
      "at the width of a terminal.";
  form.options = {
      {"input", "FILE", "An image to read; give it once per image.", {}, true},
      {"output", "FILE", "Where the result goes.", "out.tif"},
      {"fast", "", "Trades accuracy for speed."},
      {"list", "", ""},
  };
  return form;
}

TEST(OptionParser, ReadsValuesFlagsAndRepeatedOptions) {
  const OptionParse parse = parseOptions(
      exampleSpec(),
      {"--input", "a.tif", "--fast", "--input=b c.tif", "--output", "o.tif", "--output", "p.tif"});
  ASSERT_EQ(parse.error, "");
  EXPECT_FALSE(parse.help);
  EXPECT_EQ(parse.options.values("input"), (QStringList{"a.tif", "b c.tif"}));
  EXPECT_EQ(parse.options.value("input"), "b c.tif");
  EXPECT_EQ(parse.options.value("output"), "p.tif");  // the last one given
  EXPECT_TRUE(parse.options.isSet("fast"));
  EXPECT_FALSE(parse.options.isSet("list"));
  EXPECT_EQ(parse.options.value("list"), "");
  EXPECT_TRUE(parse.options.values("list").isEmpty());
  const OptionParse least = parseOptions(exampleSpec(), {"--input", "a"});
  EXPECT_EQ(least.options.value("output"), "out.tif");  // the declared default
  EXPECT_FALSE(least.options.isSet("output"));
  EXPECT_TRUE(least.options.values("output").isEmpty());
  // A name the declaration lacks is the calling code's fault, not the user's.
  EXPECT_THROW(parse.options.value("inptu"), std::logic_error);
}

TEST(OptionParser, HelpWinsOverEverythingElse) {
  for (const QStringList& arguments :
       {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--output", "o.tif", "--help"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const OptionParse parse = parseOptions(exampleSpec(), arguments);
    EXPECT_TRUE(parse.help);
    EXPECT_EQ(parse.error, "");
  }
}

TEST(OptionParser, VersionAnswersAloneAndHelpWins) {
  const struct {
    QStringList arguments;
    bool help;
    bool version;
  } cases[] = {
      {{"--version"}, false, true},
      {{"--output", "o.tif", "--version"}, false, true},
      {{"--version", "--help"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const OptionParse parse = parseOptions(exampleSpec(), c.arguments);
    EXPECT_EQ(parse.help, c.help);
    EXPECT_EQ(parse.version, c.version);
    EXPECT_EQ(parse.error, "");
  }
  EXPECT_EQ(versionLine("example"), QString("example ") + VERSION + "\n");
}

TEST(OptionParser, NamesWhatIsWrong) {
  const struct {
    QStringList arguments;
    const char* error;
  } cases[] = {
      {{"--input", "a", "--colour"}, "Unknown option 'colour'."},
      {{"--input"}, "Missing value after '--input'."},
      {{"--input", "a", "--fast=yes"}, "Unexpected value after '--fast'."},
      {{"--input", "a", "stray"}, "Unexpected argument: stray"},
      {{"--output", "o.tif"}, "Missing option --input"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.arguments.join(' ').toStdString());
    const OptionParse parse = parseOptions(exampleSpec(), test.arguments);
    EXPECT_FALSE(parse.help);
    EXPECT_EQ(parse.error, test.error);
  }
}

TEST(OptionParser, SingleDashLongOptionsOnlyWhenDeclared) {
  const QStringList arguments{"-input", "a.tif", "-fast"};
  EXPECT_EQ(parseOptions(exampleSpec(), arguments).error,
            "Unknown options: i, n, p, u, t, f, a, s, t.");
  CommandLineSpec form = exampleSpec();
  form.singleDashLongOptions = true;
  const OptionParse parse = parseOptions(form, arguments);
  ASSERT_EQ(parse.error, "");
  EXPECT_EQ(parse.options.value("input"), "a.tif");
  EXPECT_TRUE(parse.options.isSet("fast"));
}

// The layout help2man reads for the manual pages: every synopsis on a line of its own that
// starts with "Usage:" or "or:", the option names in one column, nothing wider than 79.
TEST(UsageText, OneLayoutForEveryProgram) {
  EXPECT_EQ(usageText(exampleSpec()).toStdString(),
            "Usage: example --input FILE... --output FILE [--fast]\n"
            "  or:  example --list\n"
            "\n"
            "Reads every input and writes one output; the description is long enough to be\n"
            "wrapped at the width of a terminal.\n"
            "\n"
            "Options:\n"
            "  --input FILE     An image to read; give it once per image.\n"
            "  --output FILE    Where the result goes.\n"
            "  --fast           Trades accuracy for speed.\n"
            "  --list\n"
            "  -h, --help       Show this help.\n"
            "  --version        Show the version.\n");

  CommandLineSpec wide = exampleSpec();
  wide.options.front().help = QString("A help text that goes on and on. ").repeated(6);
  int continued = 0;
  for (const QString& line : usageText(wide).split('\n')) {
    EXPECT_LE(line.size(), 79) << line.toStdString();
    // Continuation lines of a help text start in the help column.
    if (line.startsWith(QString(19, ' '))) {
      ++continued;
      EXPECT_NE(line[19], ' ') << line.toStdString();
    }
  }
  EXPECT_EQ(continued, 3) << usageText(wide).toStdString();
}

TEST(AnswerWithoutRun, HelpOnOutputAndErrorsWithTheUsageOnStandardError) {
  QString out;
  QString err;
  QTextStream outStream(&out);
  QTextStream errStream(&err);

  EXPECT_EQ(answerWithoutRun(exampleSpec(), true, false, "", outStream, errStream), 0);
  EXPECT_EQ(out, usageText(exampleSpec()));
  EXPECT_EQ(err, "");

  out.clear();
  EXPECT_EQ(
      answerWithoutRun(exampleSpec(), false, false, "Missing option --input", outStream, errStream),
      2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "example: Missing option --input\n\n" + usageText(exampleSpec()));
}

}  // namespace
}  // namespace kartilo::common

#include "common/version_info.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

// Readable failure messages: QString as its text rather than as a list of 2-byte objects.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kartilo::common {
namespace {

// The windows, the crash reports and the update check show VERSION; the packages and manual
// pages take the project's version from the build. A release that raises one must raise both.
TEST(Version, IsFivePointZeroAsThePackagesSay) {
  EXPECT_EQ(std::string_view(VERSION), KARTILO_PROJECT_VERSION);
  EXPECT_EQ(std::string_view(VERSION), "5.0");
}

TEST(Extension, IsTheSecondDotPieceOfTheLastFiveCharacters) {
  struct Case {
    const char* programPath;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Kartilo-T\\kartilo-sift.exe", ".exe"},
      {"kartilo-sift.exe", ".exe"},
      {"SKYFETCH.EXE", ".EXE"},
      {".exe", ".exe"},                      // shorter than five characters
      {"/usr/bin/kartilo-sift", ""},         // no dot in "-sift"
      {"./skyfetch", ""},                    // the dot lies before the last five
      {"/opt/kartilo-5.0/bin/kartilo", ""},  // a dot in the folder only
      {"", ""},
      {"tool.py", ".py"},
      {"app.x", ".x"},          // "pp.x"
      {"prog.", "."},           // "prog." splits into "prog" and ""
      {"x.a.b.c", ".b"},        // ".a.b.c" splits into "", "a", "b", "c"
      {"a.b.c", ".b"},          // the second piece, not the last
      {"setup.tar.gz", ".gz"},  // "ar.gz"
      {"/home/me/a.b/c", ".b/c"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.programPath);
    EXPECT_EQ(EXTENSION(QString::fromUtf8(test.programPath)).toStdString(), test.expected);
  }
}

TEST(Extension, CountsCharactersNotUtf16Units) {
  // Four characters after the dot, one of them outside the Basic Multilingual Plane: the last
  // five characters start at the dot.
  EXPECT_EQ(EXTENSION(QString::fromUtf8("prog.ab\xF0\x9F\x97\xBA"
                                        "c")),
            QString::fromUtf8(".ab\xF0\x9F\x97\xBA"
                              "c"));
}

}  // namespace
}  // namespace kartilo::common

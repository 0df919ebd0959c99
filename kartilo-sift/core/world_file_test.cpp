#include "kartilo-sift/core/world_file.h"

#include <gtest/gtest.h>

#include "common/testing/qt_printers.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/testing/scratch_folder.h"

namespace kartilo::sift {
namespace {

using WorldFileTest = testing::ScratchFolderTest;

TEST_F(WorldFileTest, RotationTermsAreNotRead) {
  // A rotated world file maps as if it were north-up.
  for (const char* text : {"0.5\n0.0\n0.0\n-0.5\n10.5\n90.5\n",
                           "0.5\r\n0.3\r\n-0.2\r\n-0.5\r\n"
                           "10.5\r\n90.5\r\n"}) {
    SCOPED_TRACE(text);
    write("SCALED_base.tfw", text);
    const WorldFile world = readWorldFile(path("SCALED_base.tfw"));
    // Pixel centres at whole numbers, as the engine reports them.
    EXPECT_EQ(world.toMap(0, 0), QPointF(10.5, 90.5));
    EXPECT_EQ(world.toMap(120.5, 80), QPointF(70.75, 50.5));
  }
}

TEST_F(WorldFileTest, ABrokenWorldFileEndsTheRun) {
  const struct {
    const char* label;
    QByteArray text;
    const char* inMessage;
  } cases[] = {
      {"five lines", "0.5\n0\n0\n-0.5\n10.5\n", "5 lines instead of six"},
      {"a term that is no number", "0.5\n0\n0\n-0.5\n10,5\n90.5\n", "Line 5 of the world file"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    write("SCALED_base.tfw", test.text);
    try {
      readWorldFile(path("SCALED_base.tfw"));
      ADD_FAILURE() << "no error";
    } catch (const RunFileError& error) {
      EXPECT_TRUE(QString(error.what()).contains(test.inMessage)) << error.what();
    }
  }
}

}  // namespace
}  // namespace kartilo::sift

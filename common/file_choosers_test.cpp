#include "common/file_choosers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/testing/qt_printers.h"

namespace kartilo::common {
namespace {

// A dialog opens where the user was last, or at home: never at a name that is gone, and never
// in the working directory, which for a windowed program is the installation folder.
TEST(DialogStart, LastPlaceWhenItIsThereElseHome) {
  QTemporaryDir folder;
  const QString photo = folder.filePath("photo.jpg");
  QFile file(photo);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QString home = "/home/someone";
  const struct {
    const char* name;
    QString stored;
    QString start;
  } cases[] = {
      {"nothing stored", "", home},
      {"a file that exists", photo, photo},
      {"a folder", folder.path(), folder.path()},
      {"a file that is gone", folder.filePath("gone.tif"), folder.path()},
      {"a file in a folder that is gone", folder.filePath("gone/base.tif"), home},
      {"a relative default name", "ROMEsample01.jpg", home},
      {"a relative folder", "samples", home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dialogStart(c.stored, home), QDir::cleanPath(c.start));
  }
}

}  // namespace
}  // namespace kartilo::common

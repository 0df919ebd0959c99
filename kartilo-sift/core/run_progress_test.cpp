#include "kartilo-sift/core/run_progress.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

TEST(RunProgress, ValuesOfTheProgressBar) {
  struct Case {
    int images;
    int beforeFirst;
    QList<int> afterEach;
  };
  const Case cases[] = {
      {1, 50, {95}},
      {2, 49, {54, 98}},
      {3, 35, {40, 70, 100}},
      {10, 14, {19, 28, 37, 46, 55, 64, 73, 82, 91, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.images);
    const RunProgress progress = runProgress(c.images);
    EXPECT_EQ(progress.beforeFirst, c.beforeFirst);
    EXPECT_EQ(progress.afterEach, c.afterEach);
  }
}

TEST(RunProgress, FinalCountComparesMatchesWithImages) {
  EXPECT_EQ(finalCountLog(3, 3), QStringList{"All images have been correctly processed.\n"});
  EXPECT_TRUE(finalCountLog(2, 3).back().startsWith("but some files did not match"));
  EXPECT_TRUE(finalCountLog(4, 3).back().startsWith("but some files were probably left"));
}

TEST(RunProgress, CleanUpRemovesOnlyTheEnginesTextFiles) {
  QTemporaryDir folder;
  const QStringList made = {"SCALED_site.txt",     "SCALED_site_corners.txt",
                            "SCALED_site_HOM.jpg", "SCALED_site.tif.points",
                            "site_corners.txt",    "other_corners.txt"};
  for (const QString& name : made) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  cleanwhendone(
      imageOutputNames(folder.path(), "/photos/site.jpg", false, PreparationWay::ImageLibrary));
  QStringList left = QDir(folder.path()).entryList(QDir::Files);
  left.sort();
  EXPECT_EQ(left, QStringList({"SCALED_site.tif.points", "SCALED_site_HOM.jpg", "other_corners.txt",
                               "site_corners.txt"}));
  cleanwhendone(imageOutputNames(folder.path(), "/photos/site.jpg", true, PreparationWay::Gdal));
  EXPECT_FALSE(QFile::exists(folder.filePath("site_corners.txt")));
  EXPECT_TRUE(QFile::exists(folder.filePath("other_corners.txt")));
}

}  // namespace
}  // namespace kartilo::sift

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

// The last lines agree with the outcome: the success lines only when every image matched on
// flat ground.
TEST(RunProgress, FinalLinesSayHowManyImagesMatched) {
  struct Case {
    int matched;
    int images;
    int notFlat;
    QString firstLineStart;
    QString lastLine;
  };
  const Case cases[] = {
      {3, 3, 0, "All images have been correctly processed.\n", "\nPROCESS COMPLETED!!"},
      {1, 1, 0, "All images have been correctly processed.\n", "\nPROCESS COMPLETED!!"},
      {2, 3, 0, "1 of 3 images did not match the base image (listed above).",
       "\nPROCESS ENDED: 2 OF 3 IMAGES MATCHED."},
      {0, 1, 0, "The image did not match the base image (see above).",
       "\nPROCESS ENDED: NO IMAGE MATCHED."},
      {0, 4, 0, "None of the 4 images matched the base image (see above).",
       "\nPROCESS ENDED: NO IMAGE MATCHED."},
      {1, 1, 1, "The image matched. The ground under the image is not flat",
       "\nPROCESS ENDED: 1 OF 1 IMAGE MATCHED ON GROUND THAT IS NOT FLAT."},
      {3, 3, 2, "All 3 images matched. The ground under 2 images is not flat",
       "\nPROCESS ENDED: 2 OF 3 IMAGES MATCHED ON GROUND THAT IS NOT FLAT."},
      {2, 3, 1, "1 of 3 images did not match the base image (listed above). The ground under "
                "one image is not flat",
       "\nPROCESS ENDED: 2 OF 3 IMAGES MATCHED."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1 of %2, %3 not flat").arg(c.matched).arg(c.images).arg(c.notFlat)
                     .toStdString());
    const QStringList lines = finalCountLog(c.matched, c.images, c.notFlat);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.front().startsWith(c.firstLineStart)) << lines.front().toStdString();
    EXPECT_EQ(lines.back(), c.lastLine);
    if (c.matched < c.images || c.notFlat > 0) {
      EXPECT_FALSE(lines.join("\n").contains("correctly processed"));
      EXPECT_FALSE(lines.join("\n").contains("COMPLETED"));
    }
    if (c.matched < c.images) {
      EXPECT_TRUE(lines.front().endsWith("Change settings or scaling and try again."));
    }
    if (c.notFlat > 0) EXPECT_TRUE(lines.front().contains("terrain model"));
  }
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

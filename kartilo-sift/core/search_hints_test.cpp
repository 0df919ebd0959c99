#include "kartilo-sift/core/search_hints.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace kartilo::sift {
namespace {

class SearchHintsTest : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& text) {
    QFile file(folder_.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
  }
  QTemporaryDir folder_;
};

TEST_F(SearchHintsTest, PositionsFileByNameWithOrWithoutRadius) {
  const QString csv = write("positions.csv",
                            "name,x,y,radius\n"
                            "IMG_1.jpg,288790.5,9120746.5\n"
                            "# a comment\n"
                            "IMG_2,290000,9119000,450\n");
  const QHash<QString, SearchHint> positions = readPositionsFile(csv, {}, {});
  ASSERT_EQ(positions.size(), 2);
  const std::optional<SearchHint> first =
      photoSearchHint(folder_.filePath("IMG_1.jpg"), {300, 200}, positions, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->map, QPointF(288790.5, 9120746.5));
  EXPECT_FALSE(first->radius);
  // A line may name the photo without its extension.
  const std::optional<SearchHint> second =
      photoSearchHint(folder_.filePath("IMG_2.tif"), {300, 200}, positions, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->radius, 450);
  EXPECT_FALSE(photoSearchHint(folder_.filePath("IMG_3.jpg"), {300, 200}, positions, {}));
}

TEST_F(SearchHintsTest, PositionsInDegreesAreCarriedIntoTheBaseSystem) {
  const QString csv = write("degrees.csv", "IMG_1.jpg,-34.9,-8.0\n");
  const QHash<QString, SearchHint> positions =
      readPositionsFile(csv, common::ReferenceSystem::fromEpsg(4326),
                        common::ReferenceSystem::fromEpsg(31985));
  // As gdaltransform -s_srs EPSG:4326 -t_srs EPSG:31985 gives it, easting first.
  EXPECT_NEAR(positions.value("IMG_1.jpg").map.x(), 290584.4, 1);
  EXPECT_NEAR(positions.value("IMG_1.jpg").map.y(), 9115218.8, 1);
}

TEST_F(SearchHintsTest, BrokenLinesAreNamed) {
  const struct {
    QByteArray text;
    const char* said;
  } cases[] = {
      {"IMG_1.jpg,1,2\nIMG_2.jpg,1\n", "Line 2"},
      {"IMG_1.jpg,1,north\n", "no number"},
      {"IMG_1.jpg,1,2,-5\n", "radius"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.said);
    const QString csv = write("broken.csv", test.text);
    try {
      readPositionsFile(csv, {}, {});
      ADD_FAILURE() << "accepted";
    } catch (const PositionsFileError& error) {
      EXPECT_TRUE(QString(error.what()).contains(test.said)) << error.what();
    }
  }
}

TEST_F(SearchHintsTest, WorldFileBesideThePhotoGivesItsCentreAndPixel) {
  const QString photo = write("scan.jpg", "not read");
  write("scan.jgw", "2\n0\n0\n-2\n1001\n1999\n");
  const std::optional<SearchHint> hint =
      photoSearchHint(photo, {100, 50}, {}, common::ReferenceSystem::fromEpsg(31985));
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->source, "world file");
  // The upper-left pixel's centre is at 1001, 1999: its corner at 1000, 2000.
  EXPECT_EQ(hint->map, QPointF(1100, 1950));
  EXPECT_EQ(hint->photoPixelSize, 2.0);
}

}  // namespace
}  // namespace kartilo::sift

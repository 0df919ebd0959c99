#include "kartilo-sift/core/residual_table.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "common/testing/qt_printers.h"
#include "kartilo-sift/testing/hand_made_control_points.h"

namespace kartilo::sift {
namespace {

using testing::HandMadeMatch;

const QStringList kHeader{"photo_x", "photo_y",      "original_x",   "original_y",
                          "base_x",  "base_y",       "map_x",        "map_y",
                          "residual_px", "residual_map", "inlier", "model", "height",
                          "consistent"};

// The table as a reader gets it back from disk: records of fields (no field here needs quotes).
std::vector<QStringList> writtenAndReadBack(const HandMadeMatch& match,
                                           const QString& model = "homography") {
  QTemporaryDir dir;
  const QString path = dir.filePath("olinda, photo_residuals.csv");
  ImageQuality quality = imageQuality(match.image);
  quality.model = model;
  writeResidualTable(path, match.image, quality);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.endsWith("\r\n"));
  std::vector<QStringList> records;
  for (const QString& line : QString::fromUtf8(bytes).split("\r\n", Qt::SkipEmptyParts)) {
    records.push_back(line.split(','));
  }
  return records;
}

double number(const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  EXPECT_TRUE(ok) << text.toStdString();
  return value;
}

TEST(ResidualTableTest, RmseRecomputedFromTheFileAgrees) {
  HandMadeMatch match;
  // Consistent or not, whatever the homography says.
  for (std::size_t i = 0; i < match.image.points.size(); ++i) {
    match.image.points[i].consistent = i % 3 != 1;
  }
  const ImageQuality quality = imageQuality(match.image);
  const std::vector<QStringList> records = writtenAndReadBack(match);
  ASSERT_EQ(records.size(), match.placed.size() + 1);
  EXPECT_EQ(records[0], kHeader);

  double pixelSquares = 0.0;
  double mapSquares = 0.0;
  int inliers = 0;
  for (std::size_t i = 1; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const QStringList& r = records[i];
    ASSERT_EQ(r.size(), kHeader.size());
    const ControlPoint& point = match.image.points[i - 1];
    // Shortest round-trip text: every position reads back exactly.
    EXPECT_EQ(QPointF(number(r[0]), number(r[1])), point.photoPixel);
    EXPECT_EQ(QPointF(number(r[2]), number(r[3])), point.originalPixel);
    EXPECT_EQ(QPointF(number(r[4]), number(r[5])), point.basePixel);
    EXPECT_EQ(QPointF(number(r[6]), number(r[7])), *point.map);
    // The residual again, from the file's positions and the homography alone.
    const QPointF off =
        HandMadeMatch::through(match.image.photoToBase, {number(r[0]), number(r[1])}) -
        QPointF(number(r[4]), number(r[5]));
    EXPECT_NEAR(number(r[8]), std::hypot(off.x(), off.y()), 1e-9);
    EXPECT_NEAR(number(r[9]), std::hypot(2.0 * off.x(), 3.0 * off.y()), 1e-9);
    EXPECT_EQ(r[10], match.placed[i - 1].inlier ? "1" : "0");
    EXPECT_EQ(r[11], "homography");
    EXPECT_EQ(r[12], "") << "a height without terrain model";
    EXPECT_EQ(r[13], match.image.points[i - 1].consistent ? "1" : "0");
    if (r[10] == "1") {
      ++inliers;
      pixelSquares += number(r[8]) * number(r[8]);
      mapSquares += number(r[9]) * number(r[9]);
    }
  }
  EXPECT_NEAR(std::sqrt(pixelSquares / inliers), *quality.rmsePixels, 1e-12);
  EXPECT_NEAR(std::sqrt(mapSquares / inliers), *quality.rmseMapUnits, 1e-12);
}

TEST(ResidualTableTest, WithoutWorldFileTheMapFieldsStayEmpty) {
  const std::vector<QStringList> records = writtenAndReadBack(HandMadeMatch(false));
  ASSERT_GT(records.size(), 1u);
  for (std::size_t i = 1; i < records.size(); ++i) {
    ASSERT_EQ(records[i].size(), kHeader.size());
    EXPECT_EQ(records[i][6], "");
    EXPECT_EQ(records[i][7], "");
    EXPECT_FALSE(records[i][8].isEmpty());
    EXPECT_EQ(records[i][9], "");
  }
}

TEST(ResidualTableTest, HeightsAndModelOfACameraOnATerrainModel) {
  HandMadeMatch match;
  for (std::size_t i = 0; i < match.image.points.size(); ++i) {
    // Negative and fractional heights too: the Dead Sea's shore is below sea level.
    match.image.points[i].height = -412.25 + 100.5 * double(i);
  }
  const std::vector<QStringList> records = writtenAndReadBack(match, "camera");
  ASSERT_EQ(records.size(), match.image.points.size() + 1);
  for (std::size_t i = 1; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(records[i].size(), kHeader.size());
    EXPECT_EQ(records[i][11], "camera");
    EXPECT_EQ(number(records[i][12]), *match.image.points[i - 1].height);
  }
}

TEST(ResidualTableTest, RefusesResidualsOfAnotherSet) {
  HandMadeMatch match;
  const ImageQuality quality = imageQuality(match.image);
  match.image.points.pop_back();
  EXPECT_THROW(residualTable(match.image, quality), std::invalid_argument);
}

}  // namespace
}  // namespace kartilo::sift

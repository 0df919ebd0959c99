#include "kartilo-sift/core/overview_picture.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include "common/atomic_file.h"
#include "common/testing/qt_printers.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/testing/hand_made_control_points.h"

namespace kartilo::sift {
namespace {

constexpr int kGrey = 128;

QImage greyBase(int width, int height) {
  QImage base(width, height, QImage::Format_Grayscale8);
  base.fill(kGrey);
  return base;
}

bool untouched(const QImage& picture, int x, int y) {
  return picture.pixel(x, y) == qRgb(kGrey, kGrey, kGrey);
}

bool reddish(const QImage& picture, int x, int y) {
  const QColor c = picture.pixelColor(x, y);
  return c.red() > 180 && c.green() < 90 && c.blue() < 120;
}

TEST(OverviewPictureTest, FootprintsAreDrawnWhereTheyLie) {
  // The first footprint is drawn in red: a rectangle 100..300 x 60..240 of a 400 x 300 base.
  const OverviewFootprint footprint{
      "IMG_1", {QPointF(100, 60), QPointF(300, 60), QPointF(300, 240), QPointF(100, 240)}};
  const QImage picture = overviewPicture(greyBase(400, 300), {footprint}, {});
  ASSERT_EQ(picture.size(), QSize(400, 300));

  // On the outline, on all four sides.
  for (const QPoint p : {QPoint(100, 100), QPoint(299, 200), QPoint(200, 60), QPoint(150, 239)}) {
    SCOPED_TRACE(p.x() * 1000 + p.y());
    EXPECT_TRUE(reddish(picture, p.x(), p.y())) << picture.pixelColor(p).name().toStdString();
  }
  // Lightly tinted inside, away from the label at the centre; untouched outside.
  const QColor inside = picture.pixelColor(120, 80);
  EXPECT_GT(inside.red(), inside.green());
  EXPECT_LT(inside.red(), 200);
  for (const QPoint p : {QPoint(50, 150), QPoint(350, 150), QPoint(200, 20), QPoint(200, 280)}) {
    EXPECT_TRUE(untouched(picture, p.x(), p.y()));
  }
  // The label darkens the centre.
  EXPECT_LT(qGray(picture.pixel(200, 150)), kGrey);
}

TEST(OverviewPictureTest, NotMatchedListInTheTopLeftCorner) {
  const QImage without = overviewPicture(greyBase(400, 300), {}, {});
  EXPECT_TRUE(untouched(without, 5, 5));
  const QImage with = overviewPicture(greyBase(400, 300), {}, {"IMG_2.jpg: no match"});
  EXPECT_NE(with.pixel(5, 5), qRgb(kGrey, kGrey, kGrey));
  EXPECT_TRUE(untouched(with, 395, 295));
  // A list longer than the picture is tall stays inside it.
  QStringList many;
  for (int i = 0; i < 200; ++i) many << QString("IMG_%1.jpg: no match").arg(i);
  const QImage crowded = overviewPicture(greyBase(400, 120), {}, many);
  EXPECT_TRUE(untouched(crowded, 200, 119));
}

TEST(OverviewPictureTest, FootprintsOffThePictureAndOnTheHorizonDoNotBreakIt) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<OverviewFootprint> footprints{
      {"far", {QPointF(5000, 5000), QPointF(6000, 5000), QPointF(6000, 6000), QPointF(5000, 6000)}},
      {"horizon", {QPointF(kInf, 0), QPointF(10, 0), QPointF(10, 10), QPointF(0, 10)}},
  };
  const QImage picture = overviewPicture(greyBase(200, 100), footprints, {});
  EXPECT_EQ(picture.size(), QSize(200, 100));
  // The far one's label is pulled into the bottom-right corner.
  EXPECT_LT(qGray(picture.pixel(195, 95)), kGrey);
}

TEST(OverviewPictureTest, WrittenAsPngOfTheBaseSize) {
  QTemporaryDir dir;
  const QString base = dir.filePath("SCALED_base.png");
  ASSERT_TRUE(greyBase(321, 123).save(base));
  testing::HandMadeMatch match;
  match.image.photo = "/photos/IMG_0001.jpg";
  const OverviewFootprint footprint = overviewFootprint(match.image);
  EXPECT_EQ(footprint.label, "IMG_0001");

  const QString target = dir.filePath("overview.png");
  writeOverview(base, {footprint}, {"IMG_0002.jpg: no match"}, target);
  const QImage written(target, "png");
  EXPECT_EQ(written.size(), QSize(321, 123));
  EXPECT_TRUE(reddish(written, 10, 65));  // the left side of the footprint (x = 10.5)

  EXPECT_THROW(writeOverview(dir.filePath("missing.png"), {}, {}, target), RunFileError);
  EXPECT_THROW(writeOverview(base, {}, {}, dir.filePath("no folder/overview.png")),
               common::FileWriteError);
  // The earlier picture is still there.
  EXPECT_EQ(QImage(target).size(), QSize(321, 123));
}

}  // namespace
}  // namespace kartilo::sift

int main(int argc, char** argv) {
  // Lettering needs the font database of a QGuiApplication; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The overview under the command line's bare QCoreApplication, where Qt has no font database.
#include <gtest/gtest.h>

#include <QImage>

#include "kartilo-sift/core/overview_picture.h"

namespace kartilo::sift {
namespace {

TEST(OverviewPictureHeadlessTest, OutlinesWithoutLettering) {
  QImage base(200, 100, QImage::Format_Grayscale8);
  base.fill(128);
  const OverviewFootprint footprint{
      "IMG_1", {QPointF(50, 20), QPointF(150, 20), QPointF(150, 80), QPointF(50, 80)}};
  const QImage picture = overviewPicture(base, {footprint}, {"IMG_2.jpg: no match"});
  ASSERT_EQ(picture.size(), QSize(200, 100));
  EXPECT_GT(picture.pixelColor(50, 50).red(), 180);     // the outline
  EXPECT_EQ(picture.pixel(5, 5), qRgb(128, 128, 128));  // no list without lettering
}

}  // namespace
}  // namespace kartilo::sift

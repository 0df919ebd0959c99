#include "kartilo-sift/core/preview.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "kartilo-sift/testing/test_rasters.h"

namespace kartilo::sift {
namespace {

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString path(const QString& name) const { return dir_.filePath(name); }
  QString apppath() const { return dir_.filePath("appdata"); }
  QStringList tempFiles() const {
    return QDir(apppath() + "/temp").entryList(QDir::Files | QDir::Hidden);
  }

  QTemporaryDir dir_;
};

int greyAt(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

TEST_F(PreviewTest, ImageLibraryPreviewFitsTheLabelWithoutEnlarging) {
  QImage wide(600, 300, QImage::Format_ARGB32);
  wide.fill(qRgba(0, 0, 0, 0));  // transparent: flattened on white
  ASSERT_TRUE(wide.save(path("wide.png")));
  QImage small(100, 50, QImage::Format_RGB32);
  small.fill(qRgb(0, 0, 255));
  ASSERT_TRUE(small.save(path("small.jpg")));
  QImage deep(60, 60, QImage::Format_Grayscale16);
  deep.fill(QColor::fromRgba64(51200, 51200, 51200));  // 200 in its top 8 bits
  ASSERT_TRUE(deep.save(path("deep.tif")));

  const struct {
    const char* name;
    QSize size;
    int grey;
  } cases[] = {
      {"wide.png", {255, 127}, 255},
      {"small.jpg", {100, 50}, qGray(qRgb(0, 0, 255))},
      {"deep.tif", {60, 60}, 200},  // scaled by 1/256, not clipped to 255
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Preview> preview =
        ImglibOrGDAL(path(c.name), PreviewTarget::Dataset, apppath());
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->way, PreparationWay::ImageLibrary);
    EXPECT_EQ(preview->image.size(), c.size);
    EXPECT_NEAR(greyAt(preview->image, c.size.width() / 2, c.size.height() / 2), c.grey, 3);
  }
}

TEST_F(PreviewTest, GdalPreviewGoesThroughTempAndLeavesNothingThere) {
  // Bands vary along x only, so sampled statistics see the whole range.
  testing::writeRaster(path("multi.tif"), "GTiff", 300, 200, 4, GDT_UInt16,
                       [](int band, int x, int) { return double(band * 1000 + x); });
  testing::writeRaster(path("pair.tif"), "GTiff", 200, 400, 2, GDT_UInt16,
                       [](int, int x, int) { return double(5000 + 10 * x); });
  const struct {
    const char* name;
    QSize size;
  } cases[] = {{"multi.tif", {255, 170}}, {"pair.tif", {127, 255}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Preview> preview =
        ImglibOrGDAL(path(c.name), PreviewTarget::Base, apppath());
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->way, PreparationWay::Gdal);
    EXPECT_EQ(preview->image.size(), c.size);
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
  }
  // Two bands: band 1 alone, stretched from its minimum to its maximum.
  const QImage pair = ImglibOrGDAL(path("pair.tif"), PreviewTarget::Dataset, apppath())->image;
  EXPECT_NEAR(greyAt(pair, 0, 100), 0, 2);
  EXPECT_NEAR(greyAt(pair, 126, 100), 255, 2);
}

// The window's base may be a regional orthophoto of more pixels than the toolkit decodes whole;
// it is previewed from a reduced read. A sparse GeoTIFF declares them while storing one tile.
TEST_F(PreviewTest, PictureTooLargeToDecodeWholeIsPreviewedByAReducedRead) {
  testing::writeSparseRegionalBase(path("large.tif"));
  for (PreviewTarget target : {PreviewTarget::Base, PreviewTarget::Dataset}) {
    const std::optional<Preview> preview = ImglibOrGDAL(path("large.tif"), target, apppath());
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->way, PreparationWay::Gdal);
    EXPECT_EQ(preview->image.size(), QSize(255, 226));
    EXPECT_NEAR(greyAt(preview->image, 5, 5), 220, 3);    // the tile written
    EXPECT_NEAR(greyAt(preview->image, 200, 200), 0, 3);  // none written there
  }
  EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(PreviewTest, FileNoWayReadsIsAnError) {
  QFile text(path("notes.png"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture");
  text.close();
  for (PreviewTarget target : {PreviewTarget::Base, PreviewTarget::Dataset}) {
    EXPECT_THROW(ImglibOrGDAL(path("notes.png"), target, apppath()), PreviewError);
  }
  EXPECT_THROW(ImglibOrGDAL(path("missing.png"), PreviewTarget::Base, apppath()), PreviewError);
  EXPECT_TRUE(tempFiles().isEmpty());
}

}  // namespace
}  // namespace kartilo::sift

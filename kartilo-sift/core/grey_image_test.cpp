#include "kartilo-sift/core/grey_image.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kartilo::sift {
namespace {

int greyAt(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

TEST(ToGrey8Test, UsesBt601WeightsNotQtsOwn) {
  const struct {
    QRgb colour;
    int grey;  // (299 R + 587 G + 114 B) / 1000; Qt's qGray differs for all but the last
  } cases[] = {
      {qRgb(255, 0, 0), 76},   {qRgb(0, 255, 0), 149},    {qRgb(0, 0, 255), 29},
      {qRgb(30, 60, 220), 69}, {qRgb(200, 100, 50), 124}, {qRgb(255, 255, 255), 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.colour);
    QImage image(2, 1, QImage::Format_RGB32);
    image.fill(c.colour);
    const QImage grey = toGrey8(image);
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(grey.constScanLine(0)[1], c.grey);
  }
}

TEST(ToGrey8Test, DropsAlphaAndClipsDeepGrey) {
  // A fully transparent pixel keeps its stored colour: composing is flattenOnWhite's job.
  QImage argb(1, 1, QImage::Format_ARGB32);
  argb.setPixel(0, 0, qRgba(255, 0, 0, 0));
  EXPECT_EQ(toGrey8(argb).constScanLine(0)[0], 76);

  QImage deep(4, 1, QImage::Format_Grayscale16);
  const quint16 values[] = {100, 255, 256, 60000};
  for (int x = 0; x < 4; ++x) reinterpret_cast<quint16*>(deep.scanLine(0))[x] = values[x];
  const QImage clipped = toGrey8(deep);
  const uchar* grey = clipped.constScanLine(0);
  EXPECT_EQ(grey[0], 100);
  EXPECT_EQ(grey[1], 255);
  EXPECT_EQ(grey[2], 255);
  EXPECT_EQ(grey[3], 255);
}

TEST(FlattenOnWhiteTest, TransparentPaletteEntriesBecomeWhite) {
  QImage palette(3, 1, QImage::Format_Indexed8);
  palette.setColorTable({qRgba(0, 0, 0, 0), qRgba(0, 0, 255, 128), qRgb(255, 0, 0)});
  for (int x = 0; x < 3; ++x) palette.setPixel(x, 0, uint(x));
  const QImage flat = flattenOnWhite(palette);
  EXPECT_FALSE(flat.hasAlphaChannel());
  EXPECT_EQ(flat.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_NEAR(qRed(flat.pixel(1, 0)), 127, 1);
  EXPECT_EQ(qBlue(flat.pixel(1, 0)), 255);
  EXPECT_EQ(flat.pixel(2, 0), qRgb(255, 0, 0));
}

// 4 x 2 pixels with grey values 10, 20, ... 80, row by row.
QImage numbered() {
  QImage image(4, 2, QImage::Format_Grayscale8);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) image.scanLine(y)[x] = uchar(10 * (y * 4 + x) + 10);
  }
  return image;
}

TEST(RotateTest, QuarterTurnCounterClockwise) {
  // Counter-clockwise: the right column becomes the top row.
  const QImage expanded = rotateExpanded(numbered(), 90);
  ASSERT_EQ(expanded.size(), QSize(2, 4));
  const int expandedRows[4][2] = {{40, 80}, {30, 70}, {20, 60}, {10, 50}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 2; ++x) {
      SCOPED_TRACE(::testing::Message() << "expanded " << x << "," << y);
      EXPECT_EQ(greyAt(expanded, x, y), expandedRows[y][x]);
    }
  }
  // The same turn inside the 4 x 2 canvas: the middle of the turned picture, black beside it.
  const QImage inCanvas = rotateInCanvas(numbered(), 90);
  ASSERT_EQ(inCanvas.size(), QSize(4, 2));
  const int canvasRows[2][4] = {{0, 30, 70, 0}, {0, 20, 60, 0}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(::testing::Message() << "in canvas " << x << "," << y);
      EXPECT_EQ(greyAt(inCanvas, x, y), canvasRows[y][x]);
    }
  }
}

TEST(RotateTest, OddAngleKeepsOrGrowsTheCanvasWithBlackCorners) {
  QImage white(100, 50, QImage::Format_Grayscale8);
  white.fill(255);
  const QImage inCanvas = rotateInCanvas(white, 30);
  EXPECT_EQ(inCanvas.size(), QSize(100, 50));
  EXPECT_EQ(greyAt(inCanvas, 0, 0), 0);
  EXPECT_EQ(greyAt(inCanvas, 50, 25), 255);
  const QImage expanded = rotateExpanded(white, 30);
  EXPECT_GT(expanded.width(), 100);
  EXPECT_GT(expanded.height(), 50);
  EXPECT_EQ(greyAt(expanded, 0, 0), 0);
  EXPECT_FALSE(expanded.hasAlphaChannel());
}

// The maps of the two turns say where every pixel went: a bright 2 x 2 block of the source is
// found in the turned picture where the map sends its centre (a turned block always covers the
// centre of a pixel within one pixel of that point).
TEST(RotateTest, TurnMapsFollowThePixels) {
  const struct {
    QSize size;
    int degrees;
  } cases[] = {{{301, 240}, 33},  {{300, 241}, 90},  {{300, 240}, 180},
               {{301, 241}, 270}, {{240, 301}, -45}, {{300, 240}, 400}};
  const QPoint marks[] = {{20, 30}, {150, 120}, {230, 60}, {90, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1x%2 by %3")
                     .arg(c.size.width())
                     .arg(c.size.height())
                     .arg(c.degrees)
                     .toStdString());
    QImage source(c.size, QImage::Format_Grayscale8);
    source.fill(0);
    for (const QPoint& mark : marks) {
      for (const QPoint& corner : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
        source.setPixelColor(mark + corner, Qt::white);
      }
    }
    const struct {
      const char* name;
      QImage turned;
      QTransform map;
    } turns[] = {
        {"in canvas", toGrey8(rotateInCanvas(source, c.degrees)), inCanvasTurn(c.size, c.degrees)},
        {"expanded", toGrey8(rotateExpanded(source, c.degrees)), expandedTurn(c.size, c.degrees)},
    };
    for (const auto& turn : turns) {
      SCOPED_TRACE(turn.name);
      for (const QPoint& mark : marks) {
        const QPointF centre = turn.map.map(QPointF(mark) + QPointF(1, 1));
        // Turned within its canvas, a block near an edge may leave it.
        if (!QRectF(turn.turned.rect()).adjusted(1, 1, -1, -1).contains(centre)) continue;
        int brightest = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const QPoint at(int(std::floor(centre.x())) + dx, int(std::floor(centre.y())) + dy);
            if (turn.turned.rect().contains(at)) {
              brightest = std::max(brightest, qGray(turn.turned.pixel(at)));
            }
          }
        }
        EXPECT_EQ(brightest, 255) << mark.x() << "," << mark.y() << " -> " << centre.x() << ","
                                  << centre.y();
      }
    }
  }
}

TEST(ShrinkToFitTest, KeepsAspectAndNeverEnlarges) {
  const QImage image = numbered();
  EXPECT_EQ(shrinkToFit(image, {500, 500}).size(), QSize(4, 2));
  EXPECT_EQ(shrinkToFit(image, {2, 2}).size(), QSize(2, 1));
  EXPECT_EQ(fittedSize({600, 300}, {255, 220}), QSize(255, 127));
  EXPECT_EQ(fittedSize({300, 600}, {255, 220}), QSize(110, 220));
}

}  // namespace
}  // namespace kartilo::sift

#include "kartilo-sift/core/grey_image.h"

#include <QPainter>
#include <QTransform>
#include <algorithm>

namespace kartilo::sift {
namespace {

// An opaque copy fit for QPainter (which cannot paint on grey or palette images); grey stays
// grey in it because R = G = B.
QImage paintable(const QImage& image) {
  return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                       : QImage::Format_RGB32);
}

// Qt turns clockwise for positive angles (y points down).
QTransform counterClockwise(int degrees) { return QTransform().rotate(-degrees); }

// The size QImage::transformed() gives an image of `size` turned by `degrees`: the turned
// outline's bounding box grown to whole pixels.
QSize expandedTurnSize(QSize size, int degrees) {
  return counterClockwise(degrees)
      .mapRect(QRectF(0, 0, size.width(), size.height()))
      .toAlignedRect()
      .size();
}

// Where rotateInCanvas puts the turned image: both centres on top of each other, in whole
// pixels (the division truncates, as the drawing offset always did).
QPoint inCanvasOffset(QSize size, QSize turned) {
  return {(size.width() - turned.width()) / 2, (size.height() - turned.height()) / 2};
}

QImage blackCanvas(QSize size) {
  QImage canvas(size, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  return canvas;
}

}  // namespace

QImage toGrey8(const QImage& image) {
  if (image.isNull()) return {};
  if (image.format() == QImage::Format_Grayscale8) return image;
  QImage grey(image.size(), QImage::Format_Grayscale8);
  grey.setDotsPerMeterX(image.dotsPerMeterX());
  grey.setDotsPerMeterY(image.dotsPerMeterY());
  if (image.format() == QImage::Format_Grayscale16) {
    for (int y = 0; y < image.height(); ++y) {
      const auto* in = reinterpret_cast<const quint16*>(image.constScanLine(y));
      uchar* out = grey.scanLine(y);
      for (int x = 0; x < image.width(); ++x) out[x] = uchar(std::min<quint16>(in[x], 255));
    }
    return grey;
  }
  // Non-premultiplied, so that a dropped alpha leaves the stored colour rather than a darkened
  // one.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uchar* out = grey.scanLine(y);
    for (int x = 0; x < argb.width(); ++x) {
      out[x] = uchar((299 * qRed(in[x]) + 587 * qGreen(in[x]) + 114 * qBlue(in[x])) / 1000);
    }
  }
  return grey;
}

QImage flattenOnWhite(const QImage& image) {
  if (!image.hasAlphaChannel()) return image;
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  painter.end();
  return flat;
}

QImage rotateExpanded(const QImage& image, int degrees) {
  const QImage source = paintable(image);
  if (degrees % 360 == 0) return source.convertToFormat(QImage::Format_RGB32);
  // transformed() fits the result to the turned bounding box and leaves the uncovered corners
  // transparent.
  const QImage turned = source.transformed(counterClockwise(degrees), Qt::FastTransformation);
  Q_ASSERT(turned.size() == expandedTurnSize(image.size(), degrees));
  QImage canvas = blackCanvas(turned.size());
  QPainter painter(&canvas);
  painter.drawImage(0, 0, turned);
  painter.end();
  return canvas;
}

QImage rotateInCanvas(const QImage& image, int degrees) {
  const QImage turned = rotateExpanded(image, degrees);
  QImage canvas = blackCanvas(image.size());
  QPainter painter(&canvas);
  painter.drawImage(inCanvasOffset(image.size(), turned.size()), turned);
  painter.end();
  return canvas;
}

QTransform expandedTurn(QSize size, int degrees) {
  if (degrees % 360 == 0) return {};
  return QImage::trueMatrix(counterClockwise(degrees), size.width(), size.height());
}

QTransform inCanvasTurn(QSize size, int degrees) {
  if (degrees % 360 == 0) return {};
  const QPoint offset = inCanvasOffset(size, expandedTurnSize(size, degrees));
  return expandedTurn(size, degrees) * QTransform::fromTranslate(offset.x(), offset.y());
}

QSize fittedSize(QSize size, QSize bounds) {
  if (size.width() <= bounds.width() && size.height() <= bounds.height()) return size;
  const QSize fitted = size.scaled(bounds, Qt::KeepAspectRatio);
  return {std::max(1, fitted.width()), std::max(1, fitted.height())};
}

QImage shrinkToFit(const QImage& image, QSize bounds) {
  const QSize size = fittedSize(image.size(), bounds);
  if (size == image.size()) return image;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace kartilo::sift

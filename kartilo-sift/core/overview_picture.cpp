/*
 * Draws where the matched photos of a run landed on the base and stores the picture as PNG.
 * writeOverview reads the base, hands it to overviewPicture and writes the encoded result in one
 * step at the end. overviewPicture paints in layers: all outlines first, then the labels, then the
 * list of photos that were not matched. The last two need fonts and are left out when the
 * application object cannot provide them. A footprint's place in the list picks its colour in both
 * passes.
 */
#include "kartilo-sift/core/overview_picture.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "common/atomic_file.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

// Colours that stay apart on a grey photo and from each other; neighbours in a batch differ.
const std::array<QColor, 8> kColours{
    QColor(230, 25, 75),  QColor(60, 180, 75),  QColor(255, 225, 25), QColor(67, 99, 216),
    QColor(245, 130, 48), QColor(145, 30, 180), QColor(66, 212, 244), QColor(240, 50, 230)};
const QColor kLabelBackground(0, 0, 0, 170);

// Qt's font database, and with it any lettering, needs a QGuiApplication; under a bare
// QCoreApplication drawing text aborts the program.
bool canLetter() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// One infinite or undefined corner, as a photo reaching the horizon can have, drops the whole
// footprint, outline and label alike.
bool isFinite(const std::array<QPointF, 4>& corners) {
  return std::all_of(corners.begin(), corners.end(),
                     [](const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); });
}

// Text on a dark box, so that it reads on any photo; `anchor` is the box's centre.
void drawLabel(QPainter& painter, const QString& text, QPointF anchor, const QColor& colour,
               const QRectF& within) {
  const QFontMetricsF metrics(painter.font());
  // With a font height of 16 the padding is 4, and the box is 8 wider than the text and 20 high.
  const double pad = metrics.height() / 4.0;
  QRectF box(0.0, 0.0, metrics.horizontalAdvance(text) + 2.0 * pad, metrics.height() + pad);
  box.moveCenter(anchor);
  // Kept whole inside the picture, even for a footprint that lies partly or wholly outside.
  box.moveLeft(
      std::clamp(box.left(), within.left(), std::max(within.left(), within.right() - box.width())));
  // The upper bound is never let fall below the lower one, because std::clamp is undefined for
  // crossed bounds. A box larger than the picture therefore starts at the left or top edge and
  // runs out on the other side.
  box.moveTop(
      std::clamp(box.top(), within.top(), std::max(within.top(), within.bottom() - box.height())));
  painter.setPen(Qt::NoPen);
  painter.setBrush(kLabelBackground);
  painter.drawRoundedRect(box, pad, pad);
  painter.setPen(colour);
  painter.drawText(box, Qt::AlignCenter, text);
}

void drawNotMatched(QPainter& painter, const QStringList& notMatched, const QRectF& within) {
  if (notMatched.isEmpty()) return;
  const QFontMetricsF metrics(painter.font());
  const double pad = metrics.height() / 3.0;
  const double lineHeight = metrics.lineSpacing();
  const double maxWidth = std::max(0.0, within.width() - 2.0 * pad);
  // The number of lines that fit, heading included, and at least one.
  const int room = std::max(1, int((within.height() - 2.0 * pad) / lineHeight));

  QStringList lines{QStringLiteral("Not matched (%1):").arg(notMatched.size())};
  // When the heading and all entries do not fit, two lines are set aside, for the heading and for
  // the closing count. With room for 10 lines, 9 entries are all listed, while 10 entries give 8
  // and "... and 2 more".
  const int shown =
      int(notMatched.size()) + 1 <= room ? int(notMatched.size()) : std::max(0, room - 2);
  for (int i = 0; i < shown; ++i) lines << notMatched[i];
  if (shown < notMatched.size()) {
    lines << QStringLiteral("... and %1 more").arg(notMatched.size() - shown);
  }
  // The width is measured after shortening, so one very long entry cannot push the box past the
  // picture's right edge.
  double width = 0.0;
  for (QString& line : lines) {
    line = metrics.elidedText(line, Qt::ElideMiddle, maxWidth);
    width = std::max(width, metrics.horizontalAdvance(line));
  }
  const QRectF box(within.topLeft(),
                   QSizeF(width + 2.0 * pad, lines.size() * lineHeight + 2.0 * pad));
  painter.setPen(Qt::NoPen);
  painter.setBrush(kLabelBackground);
  painter.drawRect(box);
  painter.setPen(QColor(255, 110, 110));
  for (int i = 0; i < lines.size(); ++i) {
    // Drawing text at a point puts its baseline there, hence the ascent added to the top of the
    // line.
    painter.drawText(QPointF(box.left() + pad, box.top() + pad + i * lineHeight + metrics.ascent()),
                     lines[i]);
  }
}

}  // namespace

OverviewFootprint overviewFootprint(const ImageControlPoints& image) {
  return {fileStem(image.photo), image.corners};
}

QImage overviewPicture(const QImage& base, const std::vector<OverviewFootprint>& footprints,
                       const QStringList& notMatched) {
  // The conversion gives the grey base colour channels to paint in and leaves the caller's image
  // as it was. A null base comes back as a null picture, before a painter is opened on it.
  QImage picture = base.convertToFormat(QImage::Format_RGB32);
  if (picture.isNull()) return picture;
  const double side = std::max(picture.width(), picture.height());
  // Two pixels up to a longer side of 800, then growing: 25 for a side of 10000.
  const double lineWidth = std::max(2.0, side / 400.0);
  QPainter painter(&picture);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  const QRectF within =
      QRectF(picture.rect()).adjusted(lineWidth, lineWidth, -lineWidth, -lineWidth);

  for (std::size_t i = 0; i < footprints.size(); ++i) {
    const OverviewFootprint& footprint = footprints[i];
    if (!isFinite(footprint.corners)) continue;
    const QColor colour = kColours[i % kColours.size()];
    QColor fill = colour;
    fill.setAlpha(40);
    painter.setPen(QPen(colour, lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(fill);
    const QPolygonF outline(QVector<QPointF>(footprint.corners.begin(), footprint.corners.end()));
    painter.drawPolygon(outline);
  }
  // This has to come before the first use of a font or its metrics.
  if (!canLetter()) {
    // Painting is finished before the image is handed back.
    painter.end();
    return picture;
  }
  QFont font;
  // A fortieth of the longer side: 100 pixels for a side of 4000, and the minimum of 13 for any
  // side up to 520.
  font.setPixelSize(int(std::clamp(side / 40.0, 13.0, 500.0)));
  font.setBold(true);
  painter.setFont(font);
  // Labels after every outline, so that no outline crosses a label.
  for (std::size_t i = 0; i < footprints.size(); ++i) {
    const OverviewFootprint& footprint = footprints[i];
    if (!isFinite(footprint.corners)) continue;
    QPointF centre;
    // The mean of the four corners, summed in quarters.
    for (const QPointF& corner : footprint.corners) centre += corner / 4.0;
    drawLabel(painter, footprint.label, centre, kColours[i % kColours.size()].lighter(130), within);
  }
  // Drawn last, so the list covers any label that was pushed into the same corner.
  drawNotMatched(painter, notMatched, within);
  painter.end();
  return picture;
}

void writeOverview(const QString& baseWorkingCopy, const std::vector<OverviewFootprint>& footprints,
                   const QStringList& notMatched, const QString& target) {
  QImageReader reader(baseWorkingCopy);
  // The footprints are in pixels as stored; turning the base by an orientation tag would shift it
  // beneath them.
  reader.setAutoTransform(false);
  const QImage base = reader.read();
  if (base.isNull()) {
    throw RunFileError(QStringLiteral("Cannot read the base working copy %1 for the overview: %2")
                           .arg(baseWorkingCopy, reader.errorString())
                           .toStdString());
  }
  // The PNG is encoded in memory first, so a failure to encode leaves an earlier picture at the
  // target untouched.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  // Qt maps PNG "quality" 80 to zlib level 1: a photo barely compresses further, and the
  // default level takes four times as long for a file some 6 % smaller.
  writer.setQuality(80);
  if (!writer.write(overviewPicture(base, footprints, notMatched))) {
    throw common::FileWriteError(QStringLiteral("Cannot encode the overview %1: %2")
                                     .arg(target, writer.errorString())
                                     .toStdString());
  }
  common::writeFileAtomically(target, bytes);
}

}  // namespace kartilo::sift

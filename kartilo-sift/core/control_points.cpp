#include "kartilo-sift/core/control_points.h"

#include "kartilo-sift/core/number_text.h"
#include "kartilo-sift/core/text_lines.h"

namespace kartilo::sift {
namespace {

const QString kPointsHeader = QStringLiteral("mapX,mapY,pixelX,pixelY,enable");
const QString kMinus = QStringLiteral("-");

// The three tables of one pixel space (the working copy's or the photo's).
struct ControlPointTables {
  ControlPointTables(const QString& points, const QString& links, const QString& inliers)
      : points(points), links(links), inliers(inliers) {
    this->points.writeLine(kPointsHeader);
  }
  void add(const QString& pointsLine, const QString& link, bool inlier) {
    points.writeLine(pointsLine);
    links.writeLine(link);
    if (inlier) inliers.writeLine(link);
  }

  LineWriter points;
  LineWriter links;
  LineWriter inliers;
};

QString joined(std::initializer_list<QString> fields, QChar separator) {
  return QStringList(fields).join(separator);
}

QString flagText(const ControlPoint& point) { return point.inlier ? "1" : "0"; }

// QGIS and ArcGIS place raster rows at negative y, counting downwards from the top.
void addMapped(const ControlPoint& point, ControlPointTables& scaled,
               ControlPointTables* original) {
  const QString mapX = numberText(point.map->x());
  const QString mapY = numberText(point.map->y());
  const QString pixelX = numberText(point.photoPixel.x());
  const QString pixelY = numberText(-point.photoPixel.y());
  scaled.add(joined({mapX, mapY, pixelX, pixelY, flagText(point)}, QLatin1Char(',')),
             joined({pixelX, pixelY, mapX, mapY}, QLatin1Char('\t')), point.inlier);
  if (original == nullptr) return;
  const QString fullX = numberText(point.originalPixel.x());
  const QString fullY = numberText(-point.originalPixel.y());
  // The full-size link tables are separated by commas, unlike the working copy's.
  original->add(joined({mapX, mapY, fullX, fullY, flagText(point)}, QLatin1Char(',')),
                joined({fullX, fullY, mapX, mapY}, QLatin1Char(',')), point.inlier);
}

// Without a world file the base's pixel rows become the negative map y, so that the points
// still lie north-up; the minus is written before the row as a character, and the link tables
// keep the photo's rows positive.
void addUnmapped(const ControlPoint& point, ControlPointTables& scaled,
                 ControlPointTables* original) {
  const QString baseX = numberText(point.basePixel.x());
  const QString baseY = kMinus + numberText(point.basePixel.y());
  const QString pixelX = numberText(point.photoPixel.x());
  const QString pixelY = numberText(point.photoPixel.y());
  scaled.add(joined({baseX, baseY, pixelX, kMinus + pixelY, flagText(point)}, QLatin1Char(',')),
             joined({pixelX, pixelY, baseX, baseY}, QLatin1Char('\t')), point.inlier);
  if (original == nullptr) return;
  const QString fullX = numberText(point.originalPixel.x());
  const QString fullY = numberText(point.originalPixel.y());
  original->add(joined({baseX, baseY, fullX, numberText(-point.originalPixel.y()), flagText(point)},
                       QLatin1Char(',')),
                joined({fullX, fullY, baseX, baseY}, QLatin1Char(',')), point.inlier);
}

// As the scaled full-size tables: commas, and rows counted downwards in the link tables of a
// base without world file.
void addRefined(const RefinedControlPoint& point, ControlPointTables& original) {
  const QString mapX = numberText(point.map ? point.map->x() : point.baseCopyPixel.x());
  const QString mapY =
      point.map ? numberText(point.map->y()) : kMinus + numberText(point.baseCopyPixel.y());
  const QString pixelX = numberText(point.originalPixel.x());
  const QString pixelY = numberText(-point.originalPixel.y());
  const QString enable = point.inlier ? QStringLiteral("1") : QStringLiteral("0");
  const QString linkY = point.map ? pixelY : numberText(point.originalPixel.y());
  original.add(joined({mapX, mapY, pixelX, pixelY, enable}, QLatin1Char(',')),
               joined({pixelX, linkY, mapX, mapY}, QLatin1Char(',')), point.inlier);
}

}  // namespace

void writeControlPoints(const ImageControlPoints& points, const ImageOutputNames& names,
                        bool saveOriginal, const std::vector<RefinedControlPoint>* refined) {
  ControlPointTables scaled(names.points, names.links, names.inlierLinks);
  std::optional<ControlPointTables> original;
  if (saveOriginal && !names.originalPoints.isEmpty()) {
    original.emplace(names.originalPoints, names.originalLinks, names.originalInlierLinks);
  }
  // Points measured again at full size replace the scaled ones in the full-size tables.
  ControlPointTables* full = original && !refined ? &*original : nullptr;
  for (const ControlPoint& point : points.points) {
    if (point.map) {
      addMapped(point, scaled, full);
    } else {
      addUnmapped(point, scaled, full);
    }
  }
  if (original && refined) {
    for (const RefinedControlPoint& point : *refined) addRefined(point, *original);
  }
  if (original) {
    closeTogether({&scaled.points, &scaled.links, &scaled.inliers, &original->points,
                   &original->links, &original->inliers});
  } else {
    closeTogether({&scaled.points, &scaled.links, &scaled.inliers});
  }
}

}  // namespace kartilo::sift

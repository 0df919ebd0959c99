#include "kartilo-sift/core/control_points.h"

#include <QDir>
#include <QFileInfo>

#include "kartilo-sift/core/control_point_model.h"
#include "kartilo-sift/core/kml_footprint.h"
#include "kartilo-sift/core/matcher_outputs.h"
#include "kartilo-sift/core/number_text.h"
#include "kartilo-sift/core/text_lines.h"
#include "kartilo-sift/core/working_copy_names.h"
#include "kartilo-sift/core/world_file.h"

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

ImageOutputNames imageOutputNamesOfWorkingCopy(const QString& datasetWorkingCopy) {
  const QFileInfo copy(datasetWorkingCopy);
  const bool fullResolution = !copy.fileName().startsWith(kSubsampledPrefix);
  QString photo = copy.fileName();
  if (!fullResolution) photo.remove(0, kSubsampledPrefix.size());
  const PreparationWay way = copy.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0
                                 ? PreparationWay::Gdal
                                 : PreparationWay::ImageLibrary;
  return imageOutputNames(copy.absolutePath(), photo, fullResolution, way);
}

void conv_loc2geo(const QString& baseWorkingCopy, const QString& datasetWorkingCopy, double sx,
                  double sy, const ControlPointOptions& options, const PreparationLog& log) {
  const ImageOutputNames names = imageOutputNamesOfWorkingCopy(datasetWorkingCopy);
  const QFileInfo matchFile(names.engineMatches);
  if (!matchFile.exists() || matchFile.size() == 0) return;
  EngineMatch match;
  match.photo = datasetWorkingCopy;
  match.copy.path = datasetWorkingCopy;
  match.copy.sx = sx;
  match.copy.sy = sy;
  match.copy.copyToOriginal = QTransform::fromScale(sx, sy);
  match.matches = readMatches(names.engineMatches);
  const QString worldPath = replaceLastFour(baseWorkingCopy, QStringLiteral(".tfw"));
  if (QFileInfo::exists(worldPath)) match.baseWorld = readWorldFile(worldPath);
  const ImageControlPoints points = buildImageControlPoints(match);
  writeControlPoints(points, names, options.saveOriginal);
  if (!options.kml || !match.baseWorld) return;
  // The footprint's own reader takes the corners file as the engine left it.
  const QString tifName = replaceLastFour(names.workingCopy, QStringLiteral(".tif"));
  if (!options.mapSystem.isNone()) {
    createKML(tifName, *match.baseWorld, options.mapSystem, log);
  } else {
    createKML(tifName, *match.baseWorld, options.recognizedEpsg, log);
  }
}

}  // namespace kartilo::sift

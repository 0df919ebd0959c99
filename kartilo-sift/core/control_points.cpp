#include "kartilo-sift/core/control_points.h"

#include <QDir>
#include <QFileInfo>

#include "kartilo-sift/core/kml_footprint.h"
#include "kartilo-sift/core/matcher_outputs.h"
#include "kartilo-sift/core/number_text.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/text_lines.h"
#include "kartilo-sift/core/working_copy_names.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {
namespace {

const QString kScaledPrefix = QStringLiteral("SCALED_");
const QString kOriginalPrefix = QStringLiteral("ORIGINAL_");
const QString kPointsHeader = QStringLiteral("mapX,mapY,pixelX,pixelY,enable");

// The three control-point files of one dataset working copy. They reach the disk together in
// close(), so a run cut short never leaves a points file without its link tables.
struct ControlPointFiles {
  explicit ControlPointFiles(const QString& stem)
      : points(stem + QStringLiteral(".tif.points")),
        links(stem + QStringLiteral("_arcgis.txt")),
        inliers(stem + QStringLiteral("_arcgis-INLIERS.txt")) {
    points.writeLine(kPointsHeader);
  }
  void close() { closeTogether({&points, &links, &inliers}); }

  LineWriter points;
  LineWriter links;
  LineWriter inliers;
};

// The matcher reports positions with pixel centres at whole numbers; GIS programs (QGIS's
// Georeferencer, ArcGIS link tables, GDAL's control points) count from the image's top-left
// corner, where the first pixel's centre is at 0.5. Written as the matcher reports them, every
// control point would pin the ground half a pixel up and left of where it belongs.
constexpr double kCentreToCorner = 0.5;

QString joined(std::initializer_list<QString> fields, QChar separator) {
  return QStringList(fields).join(separator);
}

void writeMapped(const std::vector<Match>& matches, const WorldFile& world,
                 ControlPointFiles& files) {
  for (const Match& match : matches) {
    const QPointF map = world.toMap(match.base.x(), match.base.y());
    const QString mapX = numberText(map.x());
    const QString mapY = numberText(map.y());
    const QString pixelX = numberText(match.dataset.x() + kCentreToCorner);
    // QGIS and ArcGIS place raster rows at negative y, counting downwards from the top.
    const QString pixelY = numberText(-(match.dataset.y() + kCentreToCorner));
    files.points.writeLine(
        joined({mapX, mapY, pixelX, pixelY, QString::number(match.flag)}, QLatin1Char(',')));
    const QString link = joined({pixelX, pixelY, mapX, mapY}, QLatin1Char('\t'));
    files.links.writeLine(link);
    if (match.flag == 1) files.inliers.writeLine(link);
  }
}

// Without a world file the base's pixel rows become the negative map y, so that the points
// still lie north-up; the minus is written before the row as a character.
void writeUnmapped(const std::vector<Match>& matches, ControlPointFiles& files) {
  const QString minus = QStringLiteral("-");
  for (const Match& match : matches) {
    const QString baseX = numberText(match.base.x() + kCentreToCorner);
    const QString baseY = numberText(match.base.y() + kCentreToCorner);
    const QString pixelX = numberText(match.dataset.x() + kCentreToCorner);
    const QString pixelY = numberText(match.dataset.y() + kCentreToCorner);
    files.points.writeLine(
        joined({baseX, minus + baseY, pixelX, minus + pixelY, QString::number(match.flag)},
               QLatin1Char(',')));
    const QString link = joined({pixelX, pixelY, baseX, minus + baseY}, QLatin1Char('\t'));
    files.links.writeLine(link);
    if (match.flag == 1) files.inliers.writeLine(link);
  }
}

QStringList splitInto(const QString& line, QChar separator, int count, const QString& where) {
  const QStringList fields = line.split(separator);
  if (fields.size() != count) {
    throw RunFileError(QStringLiteral("%1 should hold %2 fields but reads \"%3\".")
                           .arg(where, QString::number(count), line)
                           .toStdString());
  }
  return fields;
}

LineWriter scalePoints(const QString& source, const QString& target, double sx, double sy) {
  const QStringList lines = readTextLines(source);
  LineWriter out(target);
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].contains(QLatin1String("mapX"))) {
      out.writeLine(lines[i]);
      continue;
    }
    const QString where = lineLabel(i, source);
    QStringList f = splitInto(lines[i], QLatin1Char(','), 5, where);
    f[2] = numberText(parseNumber(f[2], where) * sx);
    f[3] = numberText(parseNumber(f[3], where) * sy);
    out.writeLine(f.join(QLatin1Char(',')));
  }
  return out;
}

// The full-size link tables are separated by commas, unlike their sources.
LineWriter scaleLinks(const QString& source, const QString& target, double sx, double sy) {
  const QStringList lines = readTextLines(source);
  LineWriter out(target);
  for (int i = 0; i < lines.size(); ++i) {
    const QString where = lineLabel(i, source);
    QStringList g = splitInto(lines[i], QLatin1Char('\t'), 4, where);
    g[0] = numberText(parseNumber(g[0], where) * sx);
    g[1] = numberText(parseNumber(g[1], where) * sy);
    out.writeLine(g.join(QLatin1Char(',')));
  }
  return out;
}

}  // namespace

void conv_loc2geo(const QString& baseWorkingCopy, const QString& datasetWorkingCopy, double sx,
                  double sy, const ControlPointOptions& options, const PreparationLog& log) {
  const QString stem = replaceLastFour(datasetWorkingCopy, QString());
  const QFileInfo matchFile(stem + QStringLiteral(".txt"));
  if (matchFile.exists() && matchFile.size() > 0) {
    const QString worldPath = replaceLastFour(baseWorkingCopy, QStringLiteral(".tfw"));
    if (QFileInfo::exists(worldPath)) {
      const WorldFile world = readWorldFile(worldPath);
      ControlPointFiles files(stem);
      writeMapped(readMatches(matchFile.filePath()), world, files);
      files.close();
      if (options.kml && !options.mapSystem.isNone()) {
        createKML(stem + QStringLiteral(".tif"), world, options.mapSystem, log);
      } else if (options.kml) {
        createKML(stem + QStringLiteral(".tif"), world, options.recognizedEpsg, log);
      }
    } else {
      ControlPointFiles files(stem);
      writeUnmapped(readMatches(matchFile.filePath()), files);
      files.close();
    }
  }
  if (options.saveOriginal) save_original({sx, sy}, datasetWorkingCopy);
}

namespace {

// The stem of the "ORIGINAL_" files beside a subsampled working copy; empty at full resolution.
QString originalStem(const QString& datasetWorkingCopy) {
  const QFileInfo copy(datasetWorkingCopy);
  if (!copy.fileName().startsWith(kScaledPrefix)) return {};
  const QString scaled = replaceLastFour(datasetWorkingCopy, QString());
  return copy.dir().filePath(kOriginalPrefix +
                             QFileInfo(scaled).fileName().mid(kScaledPrefix.size()));
}

}  // namespace

void save_original(std::pair<double, double> factors, const QString& datasetWorkingCopy) {
  // Only subsampled working copies carry the prefix; at full resolution there is nothing to
  // scale.
  const QString original = originalStem(datasetWorkingCopy);
  if (original.isEmpty()) return;
  const QString scaled = replaceLastFour(datasetWorkingCopy, QString());

  const QString points = QStringLiteral(".tif.points");
  const QString links = QStringLiteral("_arcgis.txt");
  const QString inliers = QStringLiteral("_arcgis-INLIERS.txt");
  for (const QString& suffix : {points, links, inliers}) {
    if (!QFileInfo::exists(scaled + suffix)) return;
  }
  const auto [sx, sy] = factors;
  LineWriter scaledPoints = scalePoints(scaled + points, original + points, sx, sy);
  LineWriter scaledLinks = scaleLinks(scaled + links, original + links, sx, sy);
  LineWriter scaledInliers = scaleLinks(scaled + inliers, original + inliers, sx, sy);
  closeTogether({&scaledPoints, &scaledLinks, &scaledInliers});
}

void saveRefinedOriginal(const QString& datasetWorkingCopy,
                         const std::vector<RefinedControlPoint>& points) {
  const QString original = originalStem(datasetWorkingCopy);
  if (original.isEmpty()) return;
  ControlPointFiles files(original);
  const QString minus = QStringLiteral("-");
  for (const RefinedControlPoint& point : points) {
    const QString mapX = numberText(point.map ? point.map->x() : point.baseCopyPixel.x());
    const QString mapY =
        point.map ? numberText(point.map->y()) : minus + numberText(point.baseCopyPixel.y());
    const QString pixelX = numberText(point.originalPixel.x());
    const QString pixelY = numberText(-point.originalPixel.y());
    const QString enable = point.inlier ? QStringLiteral("1") : QStringLiteral("0");
    files.points.writeLine(joined({mapX, mapY, pixelX, pixelY, enable}, QLatin1Char(',')));
    // As the scaled copies: commas, and rows counted downwards in the link tables of a base
    // without world file.
    const QString linkY = point.map ? pixelY : numberText(point.originalPixel.y());
    const QString link = joined({pixelX, linkY, mapX, mapY}, QLatin1Char(','));
    files.links.writeLine(link);
    if (point.inlier) files.inliers.writeLine(link);
  }
  files.close();
}

}  // namespace kartilo::sift

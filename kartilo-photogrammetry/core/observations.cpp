#include "kartilo-photogrammetry/core/observations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cmath>
#include <optional>

#include "kartilo-photogrammetry/core/easting_first_transform.h"
#include "kartilo-photogrammetry/core/photo_record.h"

namespace kartilo::photogrammetry {
namespace {

double numberField(const QString& text, const QString& file, int lineNumber) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  // Qt refuses a number too large for a double ("1e400") but still gives infinity: such a
  // line is skipped like "inf", not an unreadable file.
  if (!ok && !std::isinf(value)) {
    throw PointFileError(QStringLiteral("%1, line %2: \"%3\" is not a number")
                             .arg(file)
                             .arg(lineNumber)
                             .arg(text)
                             .toStdString());
  }
  return value;
}

}  // namespace

QStringList listPointFiles(const QString& folder) {
  const QDir dir(folder);
  QStringList files;
  for (const QString& name :
       dir.entryList({QStringLiteral("ORIGINAL_*.tif.points")}, QDir::Files, QDir::Name)) {
    files << QFileInfo(dir.absoluteFilePath(name)).absoluteFilePath();
  }
  return files;
}

ImageName imageNameOfPointFile(const QString& pointFile) {
  if (const std::optional<QString> photo = recordedPhotoName(pointFile)) {
    return {*photo, photo->toUpper()};
  }
  QString name = QFileInfo(pointFile).fileName();
  if (name.endsWith(QStringLiteral(".points"))) name.chop(7);
  name = name.toUpper();
  // Metashape knows the photos as "<NAME>.JPG"; the point file names the full-size copy
  // "ORIGINAL_<NAME>.TIF".
  return {name, (name.mid(9, name.size() - 13) + QStringLiteral(".JPG")).toUpper()};
}

ObservationList readObservations(const QStringList& pointFiles, const QString& inEpsg,
                                 const QString& outEpsg) {
  std::optional<EastingFirstTransform> transform;
  if (inEpsg != outEpsg) transform.emplace(inEpsg, outEpsg);

  ObservationList list;
  for (int index = 0; index < pointFiles.size(); ++index) {
    const QString& path = pointFiles[index];
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
      throw PointFileError(
          QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()).toStdString());
    }
    const ImageName image = imageNameOfPointFile(path);
    QTextStream in(&file);
    int lineNumber = 0;
    while (!in.atEnd()) {
      const QString line = in.readLine();
      ++lineNumber;
      if (line.contains(QStringLiteral("mapX")) || line.trimmed().isEmpty()) continue;
      const QStringList fields = line.split(QLatin1Char(','));
      if (fields.size() != 5) {
        throw PointFileError(QStringLiteral("%1, line %2: five fields expected, %3 found")
                                 .arg(path)
                                 .arg(lineNumber)
                                 .arg(fields.size())
                                 .toStdString());
      }
      bool isInteger = false;
      if (fields[4].trimmed().toInt(&isInteger) != 1 || !isInteger) continue;
      Observation observation;
      observation.image = image;
      observation.pointFile = index;
      observation.x = numberField(fields[0], path, lineNumber);
      observation.y = numberField(fields[1], path, lineNumber);
      observation.column = numberField(fields[2], path, lineNumber);
      observation.row = -numberField(fields[3], path, lineNumber);
      // A NaN would also break the ordering of the positions that finds the shared points.
      const auto finite = [&observation] {
        return std::isfinite(observation.x) && std::isfinite(observation.y) &&
               std::isfinite(observation.column) && std::isfinite(observation.row);
      };
      if (finite() && transform) {
        std::tie(observation.x, observation.y) = transform->apply(observation.x, observation.y);
      }
      if (!finite()) {
        list.skipped.push_back({path, lineNumber, line});
        continue;
      }
      list.observations.push_back(observation);
    }
  }
  return list;
}

}  // namespace kartilo::photogrammetry

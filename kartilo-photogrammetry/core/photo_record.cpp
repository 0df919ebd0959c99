#include "kartilo-photogrammetry/core/photo_record.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kartilo::photogrammetry {

QString photoRecordPath(const QString& pointFile) { return pointFile + QStringLiteral(".json"); }

std::optional<QString> recordedPhotoName(const QString& pointFile) {
  QFile file(photoRecordPath(pointFile));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
  const QString photo = record.value(QStringLiteral("photo")).toString();
  const QJsonValue rotation = record.value(QStringLiteral("rotation"));
  if (photo.isEmpty() || !rotation.isDouble() || rotation.toInt(1) % 360 != 0) {
    return std::nullopt;
  }
  const QString name = QFileInfo(photo).fileName();
  if (name.isEmpty()) return std::nullopt;
  return name;
}

std::vector<RecordedHeight> recordedHeights(const QString& pointFile) {
  QFile file(photoRecordPath(pointFile));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
  std::vector<RecordedHeight> heights;
  for (const QJsonValue& entry : record.value(QStringLiteral("heights")).toArray()) {
    const QJsonArray point = entry.toArray();
    if (point.size() != 3 || !point[0].isDouble() || !point[1].isDouble() ||
        !point[2].isDouble()) {
      continue;
    }
    heights.push_back({point[0].toDouble(), point[1].toDouble(), point[2].toDouble()});
  }
  return heights;
}

}  // namespace kartilo::photogrammetry

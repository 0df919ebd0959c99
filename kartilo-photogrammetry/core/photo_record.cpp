#include "kartilo-photogrammetry/core/photo_record.h"

#include <QFile>
#include <QFileInfo>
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

}  // namespace kartilo::photogrammetry

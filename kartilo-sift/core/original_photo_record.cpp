#include "kartilo-sift/core/original_photo_record.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/atomic_file.h"
#include "kartilo-sift/core/run_file_error.h"

namespace kartilo::sift {

void recordOriginalPhoto(const ImageOutputNames& names, const QString& photo, int rotation) {
  recordOriginalPhoto(names, photo, rotation, {}, {});
}

void recordOriginalPhoto(const ImageOutputNames& names, const QString& photo, int rotation,
                         const QString& terrainModel, const std::vector<PointHeight>& heights) {
  if (names.originalPoints.isEmpty() || !QFileInfo::exists(names.originalPoints)) return;
  QJsonObject record{{QStringLiteral("photo"), QFileInfo(photo).absoluteFilePath()},
                     {QStringLiteral("rotation"), rotation}};
  if (!terrainModel.isEmpty()) {
    QJsonArray points;
    for (const PointHeight& point : heights) {
      points.append(QJsonArray{point.mapX, point.mapY, point.height});
    }
    record.insert(QStringLiteral("terrain_model"), QFileInfo(terrainModel).absoluteFilePath());
    record.insert(QStringLiteral("heights"), points);
  }
  try {
    common::writeFileAtomically(names.originalRecord,
                                QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
  } catch (const common::FileWriteError& error) {
    throw RunFileError(error.what());
  }
}

}  // namespace kartilo::sift

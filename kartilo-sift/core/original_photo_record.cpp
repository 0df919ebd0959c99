#include "kartilo-sift/core/original_photo_record.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/atomic_file.h"
#include "kartilo-sift/core/run_file_error.h"

namespace kartilo::sift {

void recordOriginalPhoto(const ImageOutputNames& names, const QString& photo, int rotation) {
  if (names.originalPoints.isEmpty() || !QFileInfo::exists(names.originalPoints)) return;
  const QJsonObject record{{QStringLiteral("photo"), QFileInfo(photo).absoluteFilePath()},
                           {QStringLiteral("rotation"), rotation}};
  try {
    common::writeFileAtomically(names.originalRecord,
                                QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
  } catch (const common::FileWriteError& error) {
    throw RunFileError(error.what());
  }
}

}  // namespace kartilo::sift

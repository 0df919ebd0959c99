#include "kartilo-sift/core/original_photo_record.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/atomic_file.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {

void recordOriginalPhoto(const QString& datasetWorkingCopy, const QString& photo, int rotation) {
  const QString scaledPrefix = QStringLiteral("SCALED_");
  const QFileInfo copy(datasetWorkingCopy);
  if (!copy.fileName().startsWith(scaledPrefix)) return;
  // The name save_original gives the full-size points.
  const QString stem = QFileInfo(replaceLastFour(datasetWorkingCopy, QString())).fileName();
  const QString points = copy.dir().filePath(
      QStringLiteral("ORIGINAL_") + stem.mid(scaledPrefix.size()) + QStringLiteral(".tif.points"));
  if (!QFileInfo::exists(points)) return;
  const QJsonObject record{{QStringLiteral("photo"), QFileInfo(photo).absoluteFilePath()},
                           {QStringLiteral("rotation"), rotation}};
  try {
    common::writeFileAtomically(points + QStringLiteral(".json"),
                                QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
  } catch (const common::FileWriteError& error) {
    throw RunFileError(error.what());
  }
}

}  // namespace kartilo::sift

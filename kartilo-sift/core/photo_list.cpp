/*
 * Reads the list whole and splits it as bytes before decoding, which is sound because a line feed
 * byte never occurs inside a longer UTF-8 character.
 */
#include "kartilo-sift/core/photo_list.h"

#include <QFile>

namespace kartilo::sift {

QStringList readPhotoList(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw PhotoListError(QStringLiteral("cannot read the photo list \"%1\": %2")
                             .arg(path, file.errorString())
                             .toStdString());
  }
  QStringList photos;
  for (QByteArray line : file.readAll().split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (!line.isEmpty()) photos << QString::fromUtf8(line);
  }
  return photos;
}

}  // namespace kartilo::sift

#include "common/file_choosers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kartilo::common {

QString dialogStart(const QString& stored, const QString& home) {
  const QString path = stored.trimmed();
  if (path.isEmpty() || QDir::isRelativePath(path)) return home;
  const QFileInfo place(path);
  if (place.exists()) return place.absoluteFilePath();
  const QFileInfo folder(place.absolutePath());
  return folder.isDir() ? folder.absoluteFilePath() : home;
}

QString FileChoosers::chooseFile(QWidget* parent, const QString& title, const QString& start,
                                 const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, dialogStart(start, QDir::homePath()), filter,
                                      nullptr, QFileDialog::DontUseNativeDialog);
}

QStringList FileChoosers::chooseFiles(QWidget* parent, const QString& title, const QString& start,
                                      const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, dialogStart(start, QDir::homePath()), filter,
                                       nullptr, QFileDialog::DontUseNativeDialog);
}

QString FileChoosers::chooseFolder(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(
      parent, title, dialogStart(start, QDir::homePath()),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

QString FileChoosers::chooseSaveFile(QWidget* parent, const QString& title, const QString& start,
                                     const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, dialogStart(start, QDir::homePath()), filter,
                                      nullptr, QFileDialog::DontUseNativeDialog);
}

}  // namespace kartilo::common

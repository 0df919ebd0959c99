#include "common/file_choosers.h"

#include <QFileDialog>

namespace kartilo::common {

QString FileChoosers::chooseFile(QWidget* parent, const QString& title, const QString& start,
                                 const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, start, filter, nullptr,
                                      QFileDialog::DontUseNativeDialog);
}

QStringList FileChoosers::chooseFiles(QWidget* parent, const QString& title, const QString& start,
                                      const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, start, filter, nullptr,
                                       QFileDialog::DontUseNativeDialog);
}

QString FileChoosers::chooseFolder(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(
      parent, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

QString FileChoosers::chooseSaveFile(QWidget* parent, const QString& title, const QString& start,
                                     const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, start, filter, nullptr,
                                      QFileDialog::DontUseNativeDialog);
}

}  // namespace kartilo::common

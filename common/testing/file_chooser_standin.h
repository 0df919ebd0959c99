#pragma once

#include <QString>
#include <QStringList>

#include "common/file_choosers.h"

namespace kartilo::common::testing {

// Answers every chooser at once with what the test put in, and remembers the titles asked, so
// a window test never opens a dialog. An empty answer is a cancel.
class FileChooserStandIn : public FileChoosers {
 public:
  QString file;  // the open and save choosers' answer
  QStringList files;
  QString folder;
  QStringList titles;

  QString chooseFile(QWidget*, const QString& title, const QString&, const QString&) override {
    titles << title;
    return file;
  }
  QStringList chooseFiles(QWidget*, const QString& title, const QString&, const QString&) override {
    titles << title;
    return files;
  }
  QString chooseFolder(QWidget*, const QString& title, const QString&) override {
    titles << title;
    return folder;
  }
  QString chooseSaveFile(QWidget*, const QString& title, const QString&, const QString&) override {
    titles << title;
    return file;
  }
};

}  // namespace kartilo::common::testing

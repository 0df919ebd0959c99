#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kartilo::common {

// Where a file dialog opens, from the place a program stored last: that file when it exists,
// that folder when it is one, the folder of a file that is gone; `home` for anything else. A
// relative name (the defaults, such as a sample's name) would be read against the working
// directory, the installation folder, where users keep nothing and may not write: home too.
QString dialogStart(const QString& stored, const QString& home);

// The file and folder choosers of the window: the toolkit's own dialogs, never the platform's
// native ones, opened at dialogStart(start, the user's home). Tests put a stand-in that answers
// at once in their place.
class FileChoosers {
 public:
  virtual ~FileChoosers() = default;
  // An empty result means the user cancelled.
  virtual QString chooseFile(QWidget* parent, const QString& title, const QString& start,
                             const QString& filter);
  virtual QStringList chooseFiles(QWidget* parent, const QString& title, const QString& start,
                                  const QString& filter);
  virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& start);
  // A name for a file to be written; the dialog asks before an existing file is replaced.
  virtual QString chooseSaveFile(QWidget* parent, const QString& title, const QString& start,
                                 const QString& filter);
};

}  // namespace kartilo::common

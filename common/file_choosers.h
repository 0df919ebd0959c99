#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kartilo::common {

// The file and folder choosers of the window: the toolkit's own dialogs, never the platform's
// native ones. Tests put a stand-in that answers at once in their place.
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

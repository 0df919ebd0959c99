#include "common/installation_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <ostream>

namespace kartilo::common {

QString installationFolder() {
  // The kernel's own link to the executable: argv[0] may be a bare name found on PATH, or a link.
  const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFileInfo(program).absolutePath();
}

void enterInstallationFolder(std::ostream& report) {
  const QString folder = installationFolder();
  if (!QDir::setCurrent(folder)) {
    report << "Kartilo-Toolkit cannot enter its installation folder "
           << QFile::encodeName(folder).constData() << std::endl;
  }
}

}  // namespace kartilo::common

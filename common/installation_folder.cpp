#include "common/installation_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace kartilo::common {

QString installationFolder() {
  // The kernel's own link to the executable: argv[0] may be a bare name found on PATH, or a link.
  const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFileInfo(program).absolutePath();
}

void enterInstallationFolder() {
  const QString folder = installationFolder();
  if (!QDir::setCurrent(folder)) {
    std::fprintf(stderr, "Kartilo-Toolkit cannot enter its installation folder %s\n",
                 QFile::encodeName(folder).constData());
  }
}

}  // namespace kartilo::common

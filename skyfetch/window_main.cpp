#include <QDir>

#include "common/application_shell.h"
#include "common/gdal_startup.h"
#include "common/installation_folder.h"
#include "common/lossless_text.h"
#include "skyfetch/ui/main_window.h"

// The grabber's window. `skyfetch` without arguments becomes this program, so a grab from the
// command line never loads the window's libraries.
int main(int argc, char** argv) {
  using namespace kartilo;
  common::useLosslessLocaleEncoding();
  common::enterInstallationFolder();
  // Before any GDAL or PROJ work: the installation, the working directory, carries their data.
  common::prepareGdal(QDir::currentPath());
  return common::runWindowedProgram(argc, argv, skyfetch::skyfetchIdentity(),
                                    [](const common::SettingsSnapshot& settings) {
                                      return std::make_unique<skyfetch::MainWindow>(settings);
                                    });
}

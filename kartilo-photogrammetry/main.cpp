#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include "common/application_shell.h"
#include "common/gdal_startup.h"
#include "common/installation_folder.h"
#include "common/toolkit_config.h"
#include "kartilo-photogrammetry/core/command_line.h"
#include "kartilo-photogrammetry/ui/main_window.h"

namespace {

using namespace kartilo;

// The ground-control build without a window: the same builder as the dialog, failures on
// standard error. Returns the exit status.
int runHeadless(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QTextStream out(stdout);
  QTextStream err(stderr);
  const photogrammetry::CommandLineRequest request =
      photogrammetry::parseCommandLine(application.arguments().mid(1));
  if (request.help) {
    out << photogrammetry::commandLineUsage();
    return 0;
  }
  if (!request.build) {
    err << "kartilo-photogrammetry: " << request.error << "\n\n"
        << photogrammetry::commandLineUsage();
    return 2;
  }
  try {
    common::ToolkitConfig::loadCurrent();
  } catch (const common::ToolkitConfigError& error) {
    err << "kartilo-photogrammetry: " << error.what() << "\n";
    return 1;
  }
  common::prepareGdal(QCoreApplication::applicationDirPath());
  const QString makerSite =
      common::ToolkitConfig::current().value(common::ToolkitSetting::MakerSite);
  return photogrammetry::runCommandLineBuild(
      *request.build, photogrammetry::defaultElevationServiceOptions(), makerSite, out, err);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return runHeadless(argc, argv);
  common::enterInstallationFolder();
  return common::runWindowedProgram(argc, argv, photogrammetry::photogrammetryIdentity(),
                                    [](const common::SettingsSnapshot& settings) {
                                      common::prepareGdal(QDir::currentPath());
                                      return std::make_unique<photogrammetry::MainWindow>(settings);
                                    });
}

#include <cpl_error.h>
#include <gdal.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include "common/application_shell.h"
#include "common/bundled_gdal_data.h"
#include "common/toolkit_config.h"
#include "skyfetch/core/grab_command_line.h"
#include "skyfetch/ui/main_window.h"

namespace {

using namespace kartilo;

// Failures are checked at each call and reported there; GDAL's own printing only repeats them.
void prepareGdal(const QString& installationFolder) {
  common::useBundledGdalData(installationFolder);
  CPLSetErrorHandler(CPLQuietErrorHandler);
  GDALAllRegister();
}

// A grab without a window: the same grab as the Run button, its log on standard output.
int runHeadless(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QTextStream out(stdout);
  QTextStream err(stderr);
  const QStringList arguments = application.arguments().mid(1);
  const skyfetch::GrabCommandRequest request = skyfetch::parseGrabCommandLine(arguments);
  if (request.help) {
    out << skyfetch::grabCommandLineUsage();
    return 0;
  }
  if (!request.grab) {
    err << "skyfetch: " << request.error << "\n\n" << skyfetch::grabCommandLineUsage();
    return 2;
  }
  prepareGdal(QCoreApplication::applicationDirPath());
  // The grab's scratch folder; the settings file stays untouched.
  const QTemporaryDir work;
  return skyfetch::runGrabCommand(*request.grab, work.path(), out, err,
                                  common::ToolkitConfig::current());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return runHeadless(argc, argv);
  // The window's installation is its working directory, where its form and sources are.
  prepareGdal(QDir::currentPath());
  return common::runWindowedProgram(argc, argv, skyfetch::skyfetchIdentity(),
                                    [](const common::SettingsSnapshot& settings) {
                                      return std::make_unique<skyfetch::MainWindow>(settings);
                                    });
}

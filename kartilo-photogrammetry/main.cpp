/*
 * Starts the program in one of two ways: with arguments it runs the ground-control build on the
 * console and returns its status, without them it opens the main window. The locale encoding is
 * set first for both. Only the windowed way enters the installation folder; the headless one
 * passes on the folder of the executable.
 */
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include "common/application_shell.h"
#include "common/gdal_startup.h"
#include "common/installation_folder.h"
#include "common/lossless_text.h"
#include "common/option_parser.h"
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
  // Without a build there is help, the version or an error to answer; past this check
  // request.build may be dereferenced.
  if (!request.build) {
    return common::answerWithoutRun(photogrammetry::commandLineSpec(), request.help,
                                    request.version, request.error, out, err);
  }
  return photogrammetry::runHeadlessBuild(*request.build, QCoreApplication::applicationDirPath(),
                                          out, err);
}

}  // namespace

int main(int argc, char** argv) {
  kartilo::common::useLosslessLocaleEncoding();
  if (argc > 1) return runHeadless(argc, argv);
  common::enterInstallationFolder();
  return common::runWindowedProgram(argc, argv, photogrammetry::photogrammetryIdentity(),
                                    [](const common::SettingsSnapshot& settings) {
                                      // The current path is read here, so enterInstallationFolder
                                      // must have run before.
                                      common::prepareGdal(QDir::currentPath());
                                      return std::make_unique<photogrammetry::MainWindow>(settings);
                                    });
}

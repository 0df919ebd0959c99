#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>

#include "common/application_shell.h"
#include "common/coordinate_transform.h"
#include "common/crs_detection.h"
#include "common/gdal_startup.h"
#include "common/installation_folder.h"
#include "common/toolkit_config.h"
#include "common/version_info.h"
#include "kartilo-sift/core/command_line.h"
#include "kartilo-sift/core/georeferencing_run.h"
#include "kartilo-sift/ui/main_window.h"

namespace {

using namespace kartilo;

// A run without a window: the same run as the Run button, its log on standard output. Returns
// the exit status: 0 only when every dataset image matched.
int runHeadless(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const sift::CommandLineRequest request = sift::parseCommandLine(application.arguments().mid(1));
  if (request.help) {
    std::cout << sift::commandLineUsage().toStdString();
    return 0;
  }
  if (!request.run) {
    std::cerr << "kartilo-sift: " << request.error.toStdString() << "\n\n"
              << sift::commandLineUsage().toStdString();
    return 2;
  }
  try {
    common::ToolkitConfig::loadCurrent();
  } catch (const common::ToolkitConfigError& error) {
    std::cerr << "kartilo-sift: " << error.what() << std::endl;
    return 1;
  }
  const QString programFolder = QCoreApplication::applicationDirPath();
  common::prepareGdal(programFolder);

  sift::RunSettings settings;
  settings.inputs = request.run->inputs;
  settings.matcher = request.run->matcher;
  settings.rotation = request.run->rotation;
  settings.kml = request.run->kml;
  settings.saveOriginal = request.run->saveOriginal;
  settings.refine = request.run->refine;
  // Beside this program, wherever it is started from.
  const QString extension = common::EXTENSION(QCoreApplication::applicationFilePath());
  settings.featmatchProgram = QDir(programFolder).filePath("featmatch" + extension);
  settings.gluematchProgram = QDir(programFolder).filePath("gluematch" + extension);
  // The settings file stays untouched; previews have no use here.
  const QTemporaryDir scratch;
  settings.apppath = scratch.path();

  try {
    if (!request.run->epsgGiven) {
      const common::BaseImageReference reference =
          common::detectBaseImageReference(settings.inputs.basePath);
      settings.inputs.recognizedEpsg = reference.codeText();
      std::cout << "Reference system of the base image: EPSG "
                << settings.inputs.recognizedEpsg.toStdString() << std::endl;
      if (!reference.recognized() && reference.georeferenced()) {
        std::cout << "It has no EPSG code; the run works from its own definition ("
                  << common::describe(reference.system).toStdString() << ")." << std::endl;
      }
    }
    const sift::InputCheck check = sift::checkRunInputs(settings.inputs);
    if (!check.accepted) {
      for (const QString& message : check.messages) {
        std::cerr << "kartilo-sift: " << message.toStdString() << "\n";
      }
      return 2;
    }
    sift::RunReporting reporting;
    reporting.log = [](const QString& entry) { std::cout << entry.toStdString() << std::endl; };
    const sift::RunOutcome outcome = sift::runGeoreferencing(settings, reporting);
    return outcome.allMatched() ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "kartilo-sift: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return runHeadless(argc, argv);
  common::enterInstallationFolder();
  return common::runWindowedProgram(argc, argv, sift::siftIdentity(),
                                    [](const common::SettingsSnapshot& settings) {
                                      common::prepareGdal(QDir::currentPath());
                                      return std::make_unique<sift::MainWindow>(settings);
                                    });
}

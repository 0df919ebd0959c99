#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTextStream>
#include <iostream>

#include "common/application_shell.h"
#include "common/gdal_startup.h"
#include "common/installation_folder.h"
#include "common/lossless_text.h"
#include "common/option_parser.h"
#include "common/toolkit_config.h"
#include "common/version_info.h"
#include "kartilo-sift/core/command_line.h"
#include "kartilo-sift/core/headless_run.h"
#include "kartilo-sift/ui/main_window.h"

namespace {

using namespace kartilo;

// Arguments given: a run without a window, its log on standard output.
int runFromCommandLine(int argc, char** argv) {
  // The overview picture's labels need fonts, which only a GUI application has; no window is
  // shown, so no display is needed either. Outside a login session the offscreen platform
  // complains that it has no runtime folder, which it never uses here: that line would only
  // stand between the user and the run's own messages.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static const QtMessageHandler qtDefault = qInstallMessageHandler(nullptr);
  qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
        qtDefault(type, context, text);
      });
  QGuiApplication application(argc, argv);
  const sift::CommandLineRequest request = sift::parseCommandLine(application.arguments().mid(1));
  if (!request.run) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    return common::answerWithoutRun(sift::commandLineSpec(), request.help, request.version,
                                    request.error, out, err);
  }
  try {
    common::ToolkitConfig::loadCurrent();
  } catch (const common::ToolkitConfigError& error) {
    std::cerr << "kartilo-sift: " << error.what() << std::endl;
    return 1;
  }
  const QString programFolder = QCoreApplication::applicationDirPath();
  common::prepareGdal(programFolder);
  // Beside this program, wherever it is started from.
  const QString extension = common::EXTENSION(QCoreApplication::applicationFilePath());
  sift::HeadlessSetup setup;
  setup.featmatchProgram = QDir(programFolder).filePath("featmatch" + extension);
  setup.gluematchProgram = QDir(programFolder).filePath("gluematch" + extension);
  return sift::runHeadless(*request.run, setup, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  kartilo::common::useLosslessLocaleEncoding();
  if (argc > 1) return runFromCommandLine(argc, argv);
  common::enterInstallationFolder();
  return common::runWindowedProgram(argc, argv, sift::siftIdentity(),
                                    [](const common::SettingsSnapshot& settings) {
                                      common::prepareGdal(QDir::currentPath());
                                      return std::make_unique<sift::MainWindow>(settings);
                                    });
}

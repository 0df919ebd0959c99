#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "common/lossless_text.h"
#include "common/option_parser.h"
#include "skyfetch/core/grab_command_line.h"
#include "skyfetch/core/headless_grab.h"

namespace {

using namespace kartilo;

// A grab without a window: the same grab as the Run button, its log on standard output.
int runHeadless(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QTextStream out(stdout);
  QTextStream err(stderr);
  const skyfetch::GrabCommandRequest request =
      skyfetch::parseGrabCommandLine(application.arguments().mid(1));
  if (!request.grab) {
    return common::answerWithoutRun(skyfetch::grabCommandLineSpec(), request.help, request.version,
                                    request.error, out, err);
  }
  return skyfetch::runHeadlessGrab(*request.grab, QCoreApplication::applicationDirPath(), out, err);
}

// The window lives in a program of its own beside this one: with its web engine linked in, every
// command-line grab would spend some 25 ms loading libraries it never uses. Without arguments
// this process becomes that program.
int startWindow(char** argv) {
  const QString self = QFileInfo(QString::fromLocal8Bit("/proc/self/exe")).canonicalFilePath();
  const QByteArray window = QFile::encodeName(QFileInfo(self).dir().filePath("skyfetch-window"));
  execv(window.constData(), argv);
  std::cerr << "skyfetch: cannot start the window program " << window.constData() << ": "
            << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  kartilo::common::useLosslessLocaleEncoding();
  if (argc > 1) return runHeadless(argc, argv);
  return startWindow(argv);
}

#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kartilo::common::testing {

// How a whole program ended; exitCode is -1 when it crashed or had to be killed.
struct ProgramRun {
  int exitCode = -1;
  QString output;
  QString errors;
  bool timedOut = false;
};

// The environment for running one of the toolkit's programs as a test: no display, so nothing
// may open a window, and `home` as the settings folder, so the user's own settings are neither
// read nor changed.
inline QProcessEnvironment headlessEnvironment(const QString& home) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.insert("HOME", home);
  environment.remove("APPDATA");
  return environment;
}

// Runs `program` with `arguments` to its end (killing it after `timeoutMs`).
inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& environment,
                             const QString& workingDirectory = QString(), int timeoutMs = 60000) {
  QProcess process;
  process.setProcessEnvironment(environment);
  if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
  process.start(program, arguments);
  ProgramRun run;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    run.timedOut = true;
  } else if (process.exitStatus() == QProcess::NormalExit) {
    run.exitCode = process.exitCode();
  }
  run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
  run.errors = QString::fromLocal8Bit(process.readAllStandardError());
  return run;
}

}  // namespace kartilo::common::testing

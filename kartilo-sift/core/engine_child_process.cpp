#include "kartilo-sift/core/engine_child_process.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <algorithm>

#include "kartilo-sift/core/engine_output.h"

namespace kartilo::sift {
namespace {

// How often the wait looks at the stop request: a Cancel is answered within about this.
constexpr int kStopCheckMs = 100;
// How long a child asked to end (SIGTERM) has before it is killed.
constexpr int kTerminateGraceMs = 2000;

ChildEnd endOf(QProcess& child, bool stillRunning) {
  const bool crashed = !stillRunning && child.exitStatus() == QProcess::CrashExit;
  // close() kills a child that is still running and waits for it, so none is left behind.
  child.close();
  if (stillRunning) return ChildEnd::TimedOut;
  return crashed ? ChildEnd::Crashed : ChildEnd::Finished;
}

ChildEnd endStopped(QProcess& child) {
  if (child.state() != QProcess::NotRunning) {
    child.terminate();
    if (!child.waitForFinished(kTerminateGraceMs)) child.kill();
  }
  child.close();
  return ChildEnd::Stopped;
}

}  // namespace

ChildEnd runChildProcess(const QString& program, const QStringList& arguments, int waitMs,
                         const PreparationLog& log, const common::StopRequest* stop) {
  QProcess child;
  // The blocking waits below read the child's output and emit these here, on this thread.
  QObject::connect(&child, &QProcess::readyReadStandardError,
                   [&child, &log] { write_process_error(child, log); });
  QObject::connect(&child, &QProcess::readyReadStandardOutput,
                   [&child, &log] { write_process_output(child, log); });

  const QDeadlineTimer deadline(std::max(0, waitMs));
  child.start(program, arguments);
  if (!child.waitForStarted(-1)) return ChildEnd::FailedToStart;
  // A matcher that reads its standard input must not wait for a window that never writes.
  child.closeWriteChannel();
  while (child.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    if (common::stopRequested(stop)) return endStopped(child);
    child.waitForFinished(int(std::min<qint64>(kStopCheckMs, deadline.remainingTime())));
  }
  if (common::stopRequested(stop)) return endStopped(child);
  return endOf(child, child.state() != QProcess::NotRunning);
}

}  // namespace kartilo::sift

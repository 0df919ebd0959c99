#include "kartilo-sift/core/engine_child_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "kartilo-sift/core/engine_output.h"

namespace kartilo::sift {
namespace {

ChildEnd endOf(QProcess& child, bool stillRunning) {
  const bool crashed = !stillRunning && child.exitStatus() == QProcess::CrashExit;
  // close() kills a child that is still running and waits for it, so none is left behind.
  child.close();
  if (stillRunning) return ChildEnd::TimedOut;
  return crashed ? ChildEnd::Crashed : ChildEnd::Finished;
}

// Off the application's thread there is no window to keep painted, and a worker thread may
// run no event loop: the blocking waits read the child's output and emit its signals here.
ChildEnd waitAway(QProcess& child, const QString& program, const QStringList& arguments,
                  int waitMs) {
  const QDeadlineTimer deadline(std::max(0, waitMs));
  child.start(program, arguments);
  if (!child.waitForStarted(-1)) return ChildEnd::FailedToStart;
  child.closeWriteChannel();
  child.waitForFinished(std::max(0, int(deadline.remainingTime())));
  return endOf(child, child.state() != QProcess::NotRunning);
}

}  // namespace

ChildEnd runChildProcess(const QString& program, const QStringList& arguments, int waitMs,
                         const PreparationLog& log) {
  QProcess child;
  QObject::connect(&child, &QProcess::readyReadStandardError,
                   [&child, &log] { write_process_error(child, log); });
  QObject::connect(&child, &QProcess::readyReadStandardOutput,
                   [&child, &log] { write_process_output(child, log); });

  if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
    return waitAway(child, program, arguments, waitMs);
  }

  QEventLoop loop;
  bool finished = false;
  QObject::connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                   [&loop, &finished] {
                     finished = true;
                     loop.quit();
                   });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

  deadline.start(std::max(0, waitMs));
  child.start(program, arguments);
  if (!child.waitForStarted(-1)) return ChildEnd::FailedToStart;
  // A matcher that reads its standard input must not wait for a window that never writes.
  child.closeWriteChannel();
  // Qt delivers the remaining output before `finished`, so nothing is lost at a normal end.
  // User input stays queued: the run's controls must not start a second run inside this one.
  if (!finished && child.state() != QProcess::NotRunning) {
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  return endOf(child, !finished && child.state() != QProcess::NotRunning);
}

}  // namespace kartilo::sift

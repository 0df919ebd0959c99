#pragma once

#include <QString>
#include <QStringList>

#include "common/stop_request.h"
#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// How the matcher's child process came to an end.
enum class ChildEnd {
  Finished,       // ended by itself, whatever its exit status
  Crashed,        // ended by a signal: a crash, or the system's out-of-memory killer
  TimedOut,       // still running when the wait ran out, and killed
  FailedToStart,  // missing or not executable
  Stopped,        // the run was asked to stop while the child ran; the child was ended
};

// Runs `program` with `arguments`, each handed over whole (no shell, so blanks need no quoting),
// and waits at most `waitMs` for it, on the calling thread, which it blocks. What the child
// prints reaches `log` on that thread while it runs, through write_process_output and
// write_process_error. A child still running at the end of the wait is killed. When `stop` is
// asked during the wait, the child gets SIGTERM, then SIGKILL if it has not ended soon after,
// and the end is Stopped whatever the child did meanwhile (a Ctrl+C in a terminal reaches the
// child too, which then looks crashed). When this returns the child has ended and been reaped.
// Needs a QCoreApplication.
ChildEnd runChildProcess(const QString& program, const QStringList& arguments, int waitMs,
                         const PreparationLog& log, const common::StopRequest* stop = nullptr);

}  // namespace kartilo::sift

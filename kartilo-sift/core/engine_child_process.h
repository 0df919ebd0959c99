#pragma once

#include <QString>
#include <QStringList>

#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// How the matcher's child process came to an end.
enum class ChildEnd {
  Finished,       // ended by itself, whatever its exit status
  Crashed,        // ended by a signal: a crash, or the system's out-of-memory killer
  TimedOut,       // still running when the wait ran out, and killed
  FailedToStart,  // missing or not executable
};

// Runs `program` with `arguments`, each handed over whole (no shell, so blanks need no quoting),
// and waits at most `waitMs` for it. What the child prints reaches `log` while it runs, through
// write_process_output and write_process_error. On the application's thread the waiting runs
// the event loop without user input, so a window repaints but cannot start anything else; on
// any other thread it blocks, and `log` is called on that thread. A child still running at the
// end of the wait is killed. When this returns the child has ended and been reaped. Needs a
// QCoreApplication.
ChildEnd runChildProcess(const QString& program, const QStringList& arguments, int waitMs,
                         const PreparationLog& log);

}  // namespace kartilo::sift

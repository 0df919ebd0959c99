#pragma once

#include <csignal>

#include "common/stop_request.h"

namespace kartilo::common {

// The exit status of a command-line run that SIGINT or SIGTERM stopped (the shell's 128 + 2).
inline constexpr int kStoppedExitStatus = 130;

// While it lives, SIGINT and SIGTERM ask `stop` to stop instead of ending the process, so that a
// run ends at its next clean point with its finished outputs whole. The handler only stores the
// flag. It then gives the signal its default action back: a second Ctrl+C ends the program at
// once. The handlers in place before are restored on destruction. One at a time per process.
class StopOnSignals {
 public:
  explicit StopOnSignals(StopRequest& stop);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
};

}  // namespace kartilo::common

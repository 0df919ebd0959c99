#include "common/stop_on_signals.h"

#include <atomic>
#include <stdexcept>

namespace kartilo::common {
namespace {

// A handler cannot be handed an argument; the request it sets lives here while a StopOnSignals
// does.
std::atomic<StopRequest*> signalledStop{nullptr};
static_assert(std::atomic<StopRequest*>::is_always_lock_free);

extern "C" void askToStop(int) {
  if (StopRequest* stop = signalledStop.load()) stop->request();
}

struct sigaction stopAction() {
  struct sigaction action {};
  action.sa_handler = askToStop;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume; the run looks at the flag on its own.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  return action;
}

}  // namespace

StopOnSignals::StopOnSignals(StopRequest& stop) {
  StopRequest* none = nullptr;
  if (!signalledStop.compare_exchange_strong(none, &stop)) {
    throw std::logic_error("Only one StopOnSignals may be in place at a time");
  }
  const struct sigaction action = stopAction();
  sigaction(SIGINT, &action, &previousInterrupt_);
  sigaction(SIGTERM, &action, &previousTerminate_);
}

StopOnSignals::~StopOnSignals() {
  sigaction(SIGINT, &previousInterrupt_, nullptr);
  sigaction(SIGTERM, &previousTerminate_, nullptr);
  signalledStop.store(nullptr);
}

}  // namespace kartilo::common

#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

namespace kartilo::common {

// What a stopped run says in its log and report, and what its error message begins with.
inline constexpr char kStoppedByUser[] = "Stopped by the user";

// A run that ended because it was asked to stop (Cancel, closing the window, SIGINT or SIGTERM
// on the command line). Its outputs are those of the items finished before the stop.
class StoppedByUserError : public std::runtime_error {
 public:
  explicit StoppedByUserError(const std::string& message = kStoppedByUser)
      : std::runtime_error(message) {}
};

// A stop asked of a run from outside it. The run looks at it only where it can stop cleanly:
// between items, and while it waits for a child process or a GDAL call that reports progress.
// request() is a single store on a lock-free atomic, so a signal handler may call it.
class StopRequest {
 public:
  void request() noexcept { requested_.store(true); }
  bool requested() const noexcept { return requested_.load(); }
  // For the next run of the same owner.
  void reset() noexcept { requested_.store(false); }
  // Throws StoppedByUserError when a stop was asked.
  void throwIfRequested() const {
    if (requested()) throw StoppedByUserError();
  }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> requested_{false};
};

// A run handed no stop request cannot be stopped.
inline bool stopRequested(const StopRequest* stop) { return stop && stop->requested(); }
inline void throwIfStopRequested(const StopRequest* stop) {
  if (stop) stop->throwIfRequested();
}

}  // namespace kartilo::common

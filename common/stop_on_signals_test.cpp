// SIGINT and SIGTERM as a stop request of a command-line run.
#include "common/stop_on_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace kartilo::common {
namespace {

std::atomic<int> earlierHandlerCalls{0};
extern "C" void earlierHandler(int) { ++earlierHandlerCalls; }

TEST(StopOnSignals, EachSignalAsksTheRunToStopAndTheEarlierHandlersComeBack) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    struct sigaction earlier {};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    ASSERT_EQ(sigaction(signal, &earlier, nullptr), 0);
    earlierHandlerCalls = 0;
    StopRequest stop;
    {
      const StopOnSignals stopOnSignals(stop);
      EXPECT_THROW(StopOnSignals{stop}, std::logic_error);
      ASSERT_EQ(std::raise(signal), 0);
      EXPECT_TRUE(stop.requested());
      // The handler gave the signal its default action back: a second one ends the process.
      struct sigaction now {};
      ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
      EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
    EXPECT_EQ(earlierHandlerCalls, 0);
    ASSERT_EQ(std::raise(signal), 0);
    EXPECT_EQ(earlierHandlerCalls, 1);
    std::signal(signal, SIG_DFL);
  }
}

}  // namespace
}  // namespace kartilo::common

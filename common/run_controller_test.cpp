// A run on its own thread: what the window hears of it, in which order, and how it stops.
#include "common/run_controller.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "common/testing/wait_until.h"

namespace kartilo::common {
namespace {

constexpr int kTimeoutMs = 20000;

// What the window's thread saw, in the order it saw it.
struct Heard {
  explicit Heard(RunController& run) {
    QObject::connect(&run, &RunController::logged, [this](const QString& line) { events << line; });
    QObject::connect(&run, &RunController::progressed,
                     [this](int percent) { events << QString("%1%").arg(percent); });
    QObject::connect(&run, &RunController::itemsCounted, [this](int done, int total) {
      events << QString("%1 of %2").arg(done).arg(total);
    });
    QObject::connect(&run, &RunController::ended, [this, &run] {
      events << "ended";
      runningAtEnd = run.isRunning();
      onWindowThread = QThread::currentThread() == qApp->thread();
    });
  }
  QStringList events;
  bool runningAtEnd = true;
  bool onWindowThread = false;
};

TEST(RunController, ReportsReachTheWindowThreadInOrderAndEndedComesLast) {
  RunController run;
  Heard heard(run);
  std::atomic<bool> workOnOwnThread{false};
  run.start([&workOnOwnThread](RunController& controller) {
    workOnOwnThread = QThread::currentThread() != qApp->thread();
    for (int i = 1; i <= 50; ++i) {
      controller.log(QString("line %1").arg(i));
      controller.itemsDone(i, 50);
    }
    controller.progress(100);
    throw std::runtime_error("the disk is full");
  });
  EXPECT_TRUE(run.isRunning());
  ASSERT_TRUE(testing::waitUntil([&heard] { return heard.events.contains("ended"); }, kTimeoutMs));
  EXPECT_TRUE(workOnOwnThread);
  EXPECT_TRUE(heard.onWindowThread);
  EXPECT_FALSE(heard.runningAtEnd);
  ASSERT_EQ(heard.events.size(), 102);
  EXPECT_EQ(heard.events.mid(0, 4), QStringList({"line 1", "1 of 50", "line 2", "2 of 50"}));
  EXPECT_EQ(heard.events.mid(100), QStringList({"100%", "ended"}));
  ASSERT_TRUE(run.failure());
  try {
    std::rethrow_exception(run.failure());
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the disk is full");
  }
}

TEST(RunController, AStopReachesTheWorkAndTheNextRunStartsAfresh) {
  RunController run;
  Heard heard(run);
  const auto untilStopped = [](RunController& controller) {
    controller.log("working");
    while (!controller.stopRequest().requested()) QThread::msleep(2);
    controller.stopRequest().throwIfRequested();
  };
  run.start(untilStopped);
  EXPECT_THROW(run.start(untilStopped), std::logic_error);
  ASSERT_TRUE(
      testing::waitUntil([&heard] { return heard.events.contains("working"); }, kTimeoutMs));
  run.requestStop();
  ASSERT_TRUE(testing::waitUntil([&run] { return !run.isRunning(); }, kTimeoutMs));
  EXPECT_THROW(std::rethrow_exception(run.failure()), StoppedByUserError);

  // The last run's stop does not carry over.
  run.start([](RunController& controller) { controller.log("second run"); });
  ASSERT_TRUE(testing::waitUntil([&run] { return !run.isRunning(); }, kTimeoutMs));
  EXPECT_FALSE(run.failure());
  EXPECT_EQ(heard.events.filter("second run").size(), 1);
}

TEST(RunController, ARunStillWorkingIsStoppedAndAwaitedWhenItsOwnerGoes) {
  std::atomic<bool> returned{false};
  {
    RunController run;
    run.start([&returned](RunController& controller) {
      while (!controller.stopRequested()) QThread::msleep(2);
      returned = true;
    });
  }
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace kartilo::common

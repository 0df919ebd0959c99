#include "kartilo-sift/core/images_in_order.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

using namespace std::chrono_literals;

// Image i takes longer the earlier it comes, so with several jobs later images finish first.
int slowFirst(int index, int count) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30 + 30 * (count - index)));
  return index * 10;
}

TEST(ImagesInOrder, LogAndResultsComeInImageOrderWhateverTheJobs) {
  constexpr int kCount = 6;
  for (const int jobs : {1, 2, 4, 10}) {
    SCOPED_TRACE(jobs);
    QStringList log;
    QList<int> delivered;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    const Qt::HANDLE caller = QThread::currentThreadId();
    std::atomic<bool> workOffCaller{false};
    forEachImageInOrder<int>(
        kCount, jobs,
        [&](int i, const PreparationLog& imageLog) {
          const int now = ++running;
          int most = mostRunning;
          while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
          }
          if (QThread::currentThreadId() != caller) workOffCaller = true;
          imageLog(QString("start %1").arg(i));
          const int result = slowFirst(i, kCount);
          imageLog(QString("end %1").arg(i));
          --running;
          return result;
        },
        [&](int i, int& result) {
          EXPECT_EQ(QThread::currentThreadId(), caller);
          log << QString("done %1").arg(i);
          delivered << result;
        },
        [&log](const QString& entry) { log << entry; });

    QStringList expected;
    for (int i = 0; i < kCount; ++i) {
      expected << QString("start %1").arg(i) << QString("end %1").arg(i)
               << QString("done %1").arg(i);
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(delivered, QList<int>({0, 10, 20, 30, 40, 50}));
    EXPECT_EQ(mostRunning, std::min(jobs, kCount));
    EXPECT_EQ(workOffCaller, jobs > 1);
  }
}

// The failure of image 1 comes out after image 0 is done and image 1's own entries are logged;
// image 0 is still working when it happens, and nothing after image 1 starts.
TEST(ImagesInOrder, AFailureStopsTheRunInItsTurn) {
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    QStringList log;
    std::mutex startedMutex;
    QList<int> started;
    std::atomic<bool> failed{false};
    const auto work = [&](int i, const PreparationLog& imageLog) {
      {
        const std::lock_guard lock(startedMutex);
        started << i;
      }
      imageLog(QString("start %1").arg(i));
      if (i == 1) {
        failed = true;
        throw std::runtime_error("image 1 is broken");
      }
      // With two jobs image 0 outlasts the failure of image 1.
      if (i == 0 && jobs > 1) {
        while (!failed) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
      }
      return i;
    };
    try {
      forEachImageInOrder<int>(
          5, jobs, work, [&](int i, int&) { log << QString("done %1").arg(i); },
          [&log](const QString& entry) { log << entry; });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "image 1 is broken");
    }
    EXPECT_EQ(log, QStringList({"start 0", "done 0", "start 1"}));
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, QList<int>({0, 1}));
  }
}

TEST(ImagesInOrder, AFailureOfTheOrderedStepWaitsForTheWorkStillRunning) {
  std::atomic<int> finishedWork{0};
  std::atomic<int> startedWork{0};
  EXPECT_THROW(forEachImageInOrder<int>(
                   4, 2,
                   [&](int i, const PreparationLog&) {
                     ++startedWork;
                     std::this_thread::sleep_for(std::chrono::milliseconds(i == 1 ? 100 : 5));
                     ++finishedWork;
                     return i;
                   },
                   [](int, int&) { throw std::runtime_error("cannot write"); }, {}),
               std::runtime_error);
  // Whatever had started has finished by the time the exception is out.
  EXPECT_EQ(finishedWork, startedWork);
  EXPECT_GE(startedWork, 1);
}

}  // namespace
}  // namespace kartilo::sift

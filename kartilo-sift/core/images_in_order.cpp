#include "kartilo-sift/core/images_in_order.h"

#include <QRunnable>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace kartilo::sift {
namespace {

struct ImageSlot {
  QStringList entries;
  std::exception_ptr failure;
  bool finished = false;
};

void forwardEntries(const QStringList& entries, const PreparationLog& log) {
  if (!log) return;
  for (const QString& entry : entries) log(entry);
}

}  // namespace

void forEachIndexInOrder(int count, int jobs,
                         const std::function<void(int index, const PreparationLog& log)>& work,
                         const std::function<void(int index)>& done, const PreparationLog& log) {
  if (jobs <= 1 || count <= 1) {
    // `work` may always log.
    const PreparationLog live = log ? log : [](const QString&) {};
    for (int index = 0; index < count; ++index) {
      work(index, live);
      done(index);
    }
    return;
  }

  std::vector<ImageSlot> images(static_cast<std::size_t>(count));
  std::mutex mutex;
  std::condition_variable finished;
  // Images from this index on do not start: set to a failed image's index, so that the images
  // before it (which a busy pool may start after it) still run, or to -1 when leaving early.
  std::atomic<int> stopFrom{count};
  // Its own pool, so the run neither waits for nor starves the program's other pooled work.
  QThreadPool pool;
  pool.setMaxThreadCount(jobs);

  // Leaving early (an image failed, `done` threw): images not yet started never start, and
  // those running are waited for, since they use this function's locals.
  struct StopAndWait {
    std::atomic<int>& stopFrom;
    QThreadPool& pool;
    ~StopAndWait() {
      stopFrom = -1;
      pool.clear();
      pool.waitForDone();
    }
  } stopAndWait{stopFrom, pool};

  for (int index = 0; index < count; ++index) {
    // The pool takes queued work first in, first out, but its threads may begin it in another
    // order: an image after a failed one may already run, one before it must still run.
    pool.start(QRunnable::create([&, index] {
      ImageSlot own;
      if (index < stopFrom) {
        try {
          work(index, [&own](const QString& entry) { own.entries << entry; });
        } catch (...) {
          own.failure = std::current_exception();
          int current = stopFrom;
          while (index < current && !stopFrom.compare_exchange_weak(current, index)) {
          }
        }
      }
      own.finished = true;
      {
        const std::lock_guard lock(mutex);
        images[static_cast<std::size_t>(index)] = std::move(own);
      }
      finished.notify_all();
    }));
  }

  for (int index = 0; index < count; ++index) {
    ImageSlot& slot = images[static_cast<std::size_t>(index)];
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&slot] { return slot.finished; });
    }
    forwardEntries(slot.entries, log);
    if (slot.failure) std::rethrow_exception(slot.failure);
    done(index);
  }
}

}  // namespace kartilo::sift

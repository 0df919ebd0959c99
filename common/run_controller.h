#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "common/stop_request.h"

class QThread;

namespace kartilo::common {

// A run on a thread of its own, which a window starts and listens to (the controller pattern of
// COLMAP's Thread). The work gets the controller: it reports through log(), progress() and
// itemsDone(), which reach the window as queued signals, and looks at stopRequest() where it can
// stop cleanly. The window's thread never waits for the work, so it keeps painting and
// answering clicks while the run works; a Cancel button calls requestStop().
//
// The controller lives on the window's thread. The work must touch nothing of the window: it
// gets its inputs by value and leaves its result where the window reads it after ended().
class RunController : public QObject {
  Q_OBJECT

 public:
  using Work = std::function<void(RunController& run)>;

  explicit RunController(QObject* parent = nullptr);
  // Asks a run still working to stop and waits for it: the work uses what its owner holds.
  ~RunController() override;

  // Starts `work` on a new thread. Throws std::logic_error while a run is going on.
  void start(Work work);
  // From start() until just before ended() is emitted.
  bool isRunning() const { return running_; }
  // Asks the run to stop; it stops at its next clean point.
  void requestStop() { stop_.request(); }
  bool stopRequested() const { return stop_.requested(); }
  const StopRequest& stopRequest() const { return stop_; }
  // Blocks until the work's thread has ended; ended() still comes through the event loop.
  void wait();
  // What the last run threw; null when it returned.
  std::exception_ptr failure() const { return failure_; }

  // For the work, on its thread.
  void log(const QString& line) { emit logged(line); }
  void progress(int percent) { emit progressed(percent); }
  void itemsDone(int done, int total) { emit itemsCounted(done, total); }

 signals:
  void logged(const QString& line);
  void progressed(int percent);
  // `done` of `total` items (images, tiles, photos) are finished.
  void itemsCounted(int done, int total);
  // The work has returned or thrown and its thread has ended; every signal it sent came first.
  void ended();

 private:
  void finish();

  StopRequest stop_;
  std::unique_ptr<QThread> thread_;
  std::exception_ptr failure_;
  bool running_ = false;
};

}  // namespace kartilo::common

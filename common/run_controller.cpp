#include "common/run_controller.h"

#include <QThread>
#include <stdexcept>

namespace kartilo::common {

RunController::RunController(QObject* parent) : QObject(parent) {}

RunController::~RunController() {
  if (!thread_) return;
  stop_.request();
  thread_->wait();
}

void RunController::start(Work work) {
  if (running_) throw std::logic_error("A run is already going on");
  if (thread_) thread_->wait();
  // A fresh request: the last run's Cancel must not stop this one.
  stop_.reset();
  failure_ = nullptr;
  running_ = true;
  thread_.reset(QThread::create([this, work = std::move(work)] {
    try {
      work(*this);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }));
  // Queued to this thread, behind every signal the work sent before it returned.
  connect(thread_.get(), &QThread::finished, this, &RunController::finish, Qt::QueuedConnection);
  thread_->start();
}

void RunController::wait() {
  if (thread_) thread_->wait();
}

void RunController::finish() {
  // `finished` comes just before the thread ends; once it has, failure_ is the work's last word.
  thread_->wait();
  running_ = false;
  emit ended();
}

}  // namespace kartilo::common

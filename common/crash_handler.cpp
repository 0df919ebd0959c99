#include "common/crash_handler.h"

#include <cxxabi.h>

#include <QFile>
#include <boost/stacktrace.hpp>
#include <exception>
#include <memory>
#include <typeinfo>

#include "common/atomic_file.h"
#include "common/message_box.h"
#include "common/throw_recorder.h"

namespace kartilo::common {
namespace {

CrashHandlerSetup& setupStore() {
  static CrashHandlerSetup setup;
  return setup;
}

constexpr std::size_t kMaxFrames = 60;

QStringList describeFrames(const boost::stacktrace::stacktrace& trace, std::size_t skip) {
  QStringList lines;
  const std::size_t count = std::min(trace.size(), kMaxFrames + skip);
  for (std::size_t i = skip; i < count; ++i) {
    const boost::stacktrace::frame& frame = trace[i];
    QString line = QString::fromStdString(frame.name());
    if (line.isEmpty()) line = QString::fromStdString(boost::stacktrace::to_string(frame));
    const std::string file = frame.source_file();
    if (!file.empty())
      line += QString(" at %1:%2").arg(QString::fromStdString(file)).arg(frame.source_line());
    lines.prepend(line);
  }
  return lines;
}

QString demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? QString(readable.get()) : QString(name);
}

}  // namespace

void installCrashHandler(const CrashHandlerSetup& setup) {
  setupStore() = setup;
  std::set_terminate([] {
    if (std::current_exception()) reportCurrentException();
    std::abort();
  });
}

CrashDetails excepthook(const QString& type, const QString& message, const QStringList& callStack) {
  const CrashHandlerSetup& setup = setupStore();
  const CrashDetails details{type, message, callStack, QDateTime::currentDateTime()};
  const CrashContext context{setup.versionLine, setup.logPath, setup.supportMail,
                             currentOsDescription(), currentOsNameWithBits()};
  try {
    // The earlier report stays when this one cannot be written whole (a full disk is a likely
    // cause of the failure itself); the box shows the text either way.
    writeFileAtomically(setup.logPath, crashLogText(details, context).toLocal8Bit());
  } catch (const FileWriteError&) {
  }
  MessageBoxSpec box;
  box.icon = QMessageBox::Critical;
  box.title = setup.boxTitle;
  box.text = crashBoxText(details, context);
  box.withProgramIcon = false;
  showMessageBox(nullptr, box);
  return details;
}

CrashDetails reportCurrentException() {
  QString type = "unknown exception";
  if (const std::type_info* info = abi::__cxa_current_exception_type()) {
    type = demangled(info->name());
  }
  QString message;
  try {
    throw;
  } catch (const std::exception& error) {
    message = QString::fromLocal8Bit(error.what());
  } catch (...) {
  }
  QStringList stack = lastThrowCallStack();
  if (stack.isEmpty()) stack = currentCallStack();
  return excepthook(type, message, stack);
}

QStringList lastThrowCallStack() {
  const boost::stacktrace::stacktrace* frames = lastThrowFrames();
  // The first frame is the recorder itself.
  return frames == nullptr || frames->empty() ? QStringList() : describeFrames(*frames, 1);
}

QStringList currentCallStack() { return describeFrames(boost::stacktrace::stacktrace(), 1); }

}  // namespace kartilo::common

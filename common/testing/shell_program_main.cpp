// A windowed program made of the shell alone, for tests that need a whole process: start-up,
// the crash handler during start-up, Close. Boxes are answered at once (and their titles
// printed), so the process never waits for a person.
//   KARTILO_TEST_START=fail   the window's construction throws
//   KARTILO_TEST_START=close  the window closes through onClose once the event loop runs
#include <QTimer>
#include <cstdio>

#include "common/application_shell.h"
#include "common/message_box.h"

namespace {

class ShellOnlyWindow : public kartilo::common::ShellWindow {
 public:
  ShellOnlyWindow(const kartilo::common::ProgramIdentity& identity,
                  const kartilo::common::SettingsSnapshot& settings)
      : ShellWindow(identity, settings) {
    setUpShell();
    if (qEnvironmentVariable("KARTILO_TEST_START") == "fail") failDuringStart();
    runUpdateCadence();
    if (qEnvironmentVariable("KARTILO_TEST_START") == "close") {
      QTimer::singleShot(0, this, [this] { onClose(); });
    }
  }

 private:
  // Kept out of line so that the call stack of the report names it.
  [[noreturn, gnu::noinline]] static void failDuringStart() {
    throw std::runtime_error("the form is missing a widget");
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace kartilo::common;
  const MessageBoxResponder answerEveryBox([](const MessageBoxSpec& box, QMessageBox&) {
    std::printf("box: %s\n%s\n", box.title.toLocal8Bit().constData(),
                box.text.toLocal8Bit().constData());
    std::fflush(stdout);
    return MessageBoxAnswer{};
  });
  ProgramIdentity identity;
  identity.formFile = "Test.ui";
  identity.titleName = "Test";
  identity.moduleName = "Kartilo-Test";
  identity.crashLogName = "Kartilo-Test.log";
  identity.crashVersionName = "Test";
  identity.crashBoxTitle = "Kartilo-Test - Error";
  return runWindowedProgram(argc, argv, identity, [&identity](const SettingsSnapshot& settings) {
    return std::make_unique<ShellOnlyWindow>(identity, settings);
  });
}

#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QTextStream>
#include <functional>
#include <memory>
#include <optional>

#include "common/settings_store.h"

namespace kartilo::common {


// What tells the three windowed programs apart in the shell they share.
struct ProgramIdentity {
  QString formFile;          // main-window form in the working directory, "Kartilo-SIFT.ui"
  QString titleName;         // in the window title, "SIFT"
  QString moduleName;        // in the support mail subject, "Kartilo-SIFT"
  QString aboutTitle;        // "Kartilo-SIFT - About"
  QString aboutBody;         // rich text after "<b>name</b> is part of Kartilo-Toolkit."
  QString crashLogName;      // in apppath, "Kartilo-SIFT.log"
  QString crashVersionName;  // version line "<name> v.<VERSION>", "SIFT"
  QString crashBoxTitle;     // "Kartilo-SIFT - Error"
  QString helpPage;          // page of the help file, "Kartilo-Sift.html"
  QByteArray versionRequestUserAgent;  // empty: the HTTP client's own
  QByteArray iconBase64;               // multi-size ICO image as Base64 text
};

// Catches what escapes an event handler, which Qt cannot carry through its event loop: the
// crash handler reports it and the program goes on.
class KartiloApplication : public QApplication {
 public:
  KartiloApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The main windows' common part: form, icon, title, and the About, Help, Donate, Update and
// Close actions the forms connect to. A program's MainWindow derives from it and calls
// setUpShell() first in its constructor (the form's connections must see the derived class's
// slots) and runUpdateCadence() once it has put its stored values into the window.
class ShellWindow : public QMainWindow {
  Q_OBJECT

 public:
  ShellWindow(ProgramIdentity identity, SettingsSnapshot settings, QWidget* parent = nullptr);
  ~ShellWindow() override;

  const ProgramIdentity& identity() const { return identity_; }
  const SettingsSnapshot& settings() const { return settings_; }
  // The dialog opened last (Donate, or a tool dialog of the program).
  QDialog* currentDialog() const;
  // Shows `dialog` without blocking and holds it as the current one; dialogs opened before stay
  // open (this window owns them).
  void openDialog(QDialog* dialog);

 public slots:
  void onAbout();
  void onUpdateCheck();
  void onHelp();
  void onDonate();
  void onClose();

 protected:
  void setUpShell();
  void runUpdateCadence();
  // Name resolution of the probe host and a connection to its port 80 within 2 seconds.
  bool probeInternet() const;

 private:
  void storeTodayAsLastCheck();

  ProgramIdentity identity_;
  SettingsSnapshot settings_;
  QPointer<QDialog> currentDialog_;
};

// "Kartilo .:. <name> v<VERSION> [<bits>bit]"
QString shellWindowTitle(const QString& titleName);

// The program icon from its Base64 ICO text; a null icon when the text is no ICO image.
QIcon iconFromBase64(const QByteArray& base64);

// A file of the installation folder, which is the working directory.
QString installationFile(const QString& name);

// What a windowed program answers before it starts: the usage for -h/--help and the version
// line for --version on `out` (status 0), and, where a display is needed and none is set, why it
// cannot open its window on `err` (status 1); nullopt when the window can start.
std::optional<int> answerWindowProgramArguments(const QStringList& arguments,
                                                const QString& program, const QString& moduleName,
                                                const QProcessEnvironment& environment,
                                                QTextStream& out, QTextStream& err);

// Start, run and stop of a windowed program: settings, crash handler, application object,
// the main window from `makeWindow`, the event loop. Returns the process's exit status.
int runWindowedProgram(
    int argc, char** argv, const ProgramIdentity& identity,
    const std::function<std::unique_ptr<QMainWindow>(const SettingsSnapshot&)>& makeWindow);

}  // namespace kartilo::common

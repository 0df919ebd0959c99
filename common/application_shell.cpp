/*
 * Carries a windowed program from its command line to its exit status, and gives its main window
 * the actions the programs share. The start-up order matters: settings and configuration are
 * loaded first, because the crash handler takes its log folder and support address from them, and
 * the application object comes after the crash handler. The window keeps the settings snapshot it
 * was built with, whereas About, Help and the update check read the current ToolkitConfig when
 * they run. The update cadence and the update check can both store today's date, which a later
 * start compares with its own day.
 */
#include "common/application_shell.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTextStream>
#include <cstdio>
#include <optional>

#include "common/crash_handler.h"
#include "common/donate_dialog.h"
#include "common/form_loader.h"
#include "common/internet_probe.h"
#include "common/message_box.h"
#include "common/toolkit_config.h"
#include "common/update_cadence.h"
#include "common/version_check.h"
#include "common/version_info.h"

namespace kartilo::common {
namespace {

constexpr int kVersionRequestTimeoutMs = 10000;

// The two-argument arg() fills both places in one pass, so a percent sign in the encoded subject
// is not taken for another place marker. The subject "Kartilo-Test v5.0 problem" becomes
// "Kartilo-Test%20v5.0%20problem".
QString mailLink(const QString& address, const QString& subject) {
  return QString("<a href=\"mailto:%1?subject=%2\">%1</a>")
      .arg(address.toHtmlEscaped(), QString(QUrl::toPercentEncoding(subject)));
}

MessageBoxSpec updateCheckFailedBox() {
  MessageBoxSpec box;
  box.icon = QMessageBox::Critical;
  box.title = "Internet problems?";
  box.text =
      "It was not possible to check for updates\n(perhaps no internet connection?).\n\n"
      "Try again later and if the problem persists,\nplease contact the author.";
  return box;
}

// Before the crash handler exists: on standard error for a start from a terminal, and in a box,
// since a program started from a desktop has no other way to say why it does not open.
int reportMalformedConfig(int argc, char** argv, const ProgramIdentity& identity,
                          const char* message) {
  std::fprintf(stderr, "%s: %s\n", identity.moduleName.toLocal8Bit().constData(), message);
  // Must be set before the QApplication below exists. The start ends with this function, so its
  // plain application object never meets the KartiloApplication that runWindowedProgram() creates
  // later on the normal path.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  MessageBoxSpec box;
  box.icon = QMessageBox::Critical;
  box.title = identity.moduleName + " - Configuration";
  box.text = QString::fromUtf8(message);
  // setUpShell() is what sets the program icon, and no window has been built at this point.
  box.withProgramIcon = false;
  showMessageBox(nullptr, box);
  return 1;
}

}  // namespace

// QApplication keeps the reference to argc, so argc and argv must outlive this object;
// runWindowedProgram() passes its own parameters, which last until it returns.
KartiloApplication::KartiloApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KartiloApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Called inside the catch block, while the exception is still the current one. This covers
    // what is thrown during event delivery; runWindowedProgram() has its own catch for the
    // building of the window.
    reportCurrentException();
  }
  return false;
}

QString shellWindowTitle(const QString& titleName) {
  // The first arg() fills %1 and %2 and leaves %3 for the number: "SIFT" with version 5.0 in a
  // 64-bit build gives "Kartilo .:. SIFT v5.0 [64bit]".
  return QString("Kartilo .:. %1 v%2 [%3bit]").arg(titleName, VERSION).arg(QSysInfo::WordSize);
}

QIcon iconFromBase64(const QByteArray& base64) {
  QByteArray data = QByteArray::fromBase64(base64);
  // The buffer works on data without copying it, so data must outlive the reader. QImageReader
  // opens the buffer itself.
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "ICO");
  QIcon icon;
  // Every size the ICO holds, so that each place picks the best one.
  for (int i = 0; i < reader.imageCount(); ++i) {
    reader.jumpToImage(i);
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QString installationFile(const QString& name) { return QDir::current().absoluteFilePath(name); }

ShellWindow::ShellWindow(ProgramIdentity identity, SettingsSnapshot settings, QWidget* parent)
    : QMainWindow(parent), identity_(std::move(identity)), settings_(std::move(settings)) {}

ShellWindow::~ShellWindow() = default;

QDialog* ShellWindow::currentDialog() const { return currentDialog_.data(); }

void ShellWindow::openDialog(QDialog* dialog) {
  // A QPointer, so it turns null by itself once the dialog is deleted, and currentDialog() then
  // returns null. The dialog it pointed to before is neither closed nor deleted here.
  currentDialog_ = dialog;
  dialog->show();
}

void ShellWindow::setUpShell() {
  // Comes first because the label looked up below is part of the form.
  loadForm(this, installationFile(identity_.formFile));
  const QIcon icon = iconFromBase64(identity_.iconBase64);
  setProgramIcon(icon);
  setWindowIcon(icon);
  setWindowTitle(shellWindowTitle(identity_.titleName));
  // A form may do without this label. The icon can return a picture smaller than the size asked
  // for, and the scaled contents then stretch it over the whole label.
  if (auto* label = findChild<QLabel*>("label_icon")) {
    label->setPixmap(icon.pixmap(label->size()));
    label->setScaledContents(true);
  }
}

bool ShellWindow::probeInternet() const {
  const ProbeTarget target =
      probeTargetFromSetting(ToolkitConfig::current().value(ToolkitSetting::ProbeHost));
  return internetProbe(target.host, target.port);
}

void ShellWindow::runUpdateCadence() {
  switch (updateCadenceAction(settings_.value(SettingKey::LastCheck), QDate::currentDate())) {
    case UpdateCadenceAction::RunCheck:
      onUpdateCheck();
      break;
    case UpdateCadenceAction::StoreToday:
      try {
        storeTodayAsLastCheck();
      } catch (const std::exception& error) {
        // Not worth a failed start: the date stays unset and the next start tries again. But a
        // full disk is worth knowing about before the work of a run is lost to it.
        MessageBoxSpec box;
        box.icon = QMessageBox::Warning;
        box.title = identity_.moduleName + " - Settings";
        box.text =
            QString::fromUtf8(error.what()) + "\n\nThe settings file keeps its earlier content.";
        showMessageBox(this, box);
      }
      break;
    case UpdateCadenceAction::Nothing:
      break;
  }
}

void ShellWindow::storeTodayAsLastCheck() {
  // Only the file changes: settings_ keeps the date read at the start, so a second
  // runUpdateCadence() on the same day would decide as the first did. A failed write throws, and
  // both callers catch it.
  updateSettings(settings_.apppath, {{SettingKey::LastCheck, lastCheckText(QDate::currentDate())}});
}

void ShellWindow::onUpdateCheck() {
  const ToolkitConfig& config = ToolkitConfig::current();
  const UpdateCheck check =
      checkForUpdate(config, identity_.versionRequestUserAgent, kVersionRequestTimeoutMs);
  MessageBoxSpec box;
  switch (check.outcome) {
    case UpdateCheck::Outcome::NoUpdateNeeded:
      box.icon = QMessageBox::Information;
      box.title = "No update needed";
      box.text = "It seems that you have the very latest version\n[version " + check.published +
                 "].\nNo update is available.";
      break;
    case UpdateCheck::Outcome::UpdateAvailable: {
      const QString page = config.value(ToolkitSetting::DownloadPage).toHtmlEscaped();
      box.icon = QMessageBox::Warning;
      box.title = "Update available";
      box.format = Qt::RichText;
      // This box is rich text, so the published version, which comes from the server, is escaped
      // to appear as text and not act as markup.
      box.text = "It seems that a new version of Kartilo-Toolkit<br><b>[Kartilo-T v" +
                 check.published.toHtmlEscaped() +
                 "]</b> is available!<br><br>Go to the address<br><a href=\"" + page + "\">" +
                 page + "</a><br>and download the new version.";
      break;
    }
    case UpdateCheck::Outcome::Failed:
      // Returns before the date is stored, so a failed check does not count as done.
      showMessageBox(this, updateCheckFailedBox());
      return;
  }
  showMessageBox(this, box);
  try {
    storeTodayAsLastCheck();
  } catch (const std::exception&) {
    // The date stays as it was, so the next start tries again.
    showMessageBox(this, updateCheckFailedBox());
  }
}

void ShellWindow::onAbout() {
  const QString support = ToolkitConfig::current().value(ToolkitSetting::SupportMail);
  MessageBoxSpec box;
  box.icon = QMessageBox::Information;
  box.title = identity_.aboutTitle;
  box.format = Qt::RichText;
  box.text = "<b>" + identity_.moduleName + "</b> is part of Kartilo-Toolkit.<br><br>" +
             identity_.aboutBody +
             "<br><br>For questions, suggestions or problems, contact the author at " +
             mailLink(support, identity_.moduleName + " v" + VERSION + " problem") + ".";
  showMessageBox(this, box);
}

void ShellWindow::onHelp() {
  const QString cwd = QDir::currentPath();
  const QString page = identity_.helpPage;
  // True means only that the viewer was started, not that it found the page. Where hh.exe cannot
  // be started, xchm gets the same page in its own syntax: for /opt/kartilo and Test.html that is
  // file:/opt/kartilo/Kartilo-Toolkit.chm#xchm:/Test.html.
  if (QProcess::startDetached(
          "hh.exe", {QDir::toNativeSeparators(cwd) + "\\Kartilo-Toolkit.chm::/" + page})) {
    return;
  }
  if (QProcess::startDetached("xchm", {"file:" + cwd + "/Kartilo-Toolkit.chm#xchm:/" + page})) {
    return;
  }
  const ToolkitConfig& config = ToolkitConfig::current();
  const QString viewerPage = config.value(ToolkitSetting::ViewerDownloadPage).toHtmlEscaped();
  const QString support = config.value(ToolkitSetting::SupportMail);
  MessageBoxSpec box;
  box.icon = QMessageBox::Critical;
  box.title = "Kartilo-Toolkit - No .chm reader!";
  box.format = Qt::RichText;
  box.text =
      "<b>Attention!</b><br>You see this message because the software could not find the "
      "appropriate CHM file reader.<br><br>Please visit the <b><a href=\"" +
      viewerPage +
      "\">XCHM site</a></b> and install the latest version (either from sourcecode or as distro "
      "package).<br><br>If the problem persists, please do not hesitate<br>to <b>contact the "
      "author</b> " +
      mailLink(support, identity_.moduleName + " v" + VERSION + " problem") + ".";
  showMessageBox(this, box);
}

void ShellWindow::onDonate() { openDialog(new Donate(this)); }

// Ends the process on the spot: no destructors, no atexit handlers and no flushing of stdio
// buffers. Whatever must survive has to be written before this slot runs.
void ShellWindow::onClose() { std::_Exit(0); }

std::optional<int> answerWindowProgramArguments(const QStringList& arguments,
                                                const QString& program, const QString& moduleName,
                                                const QProcessEnvironment& environment,
                                                QTextStream& out, QTextStream& err) {
  // Help wins when both options are given. Both are answered ahead of the display check, so they
  // also work in a session without a display.
  if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
    out << "Usage: " << program << "\n\nOpens the window of " << moduleName
        << ". It needs a display.\n\nOptions:\n  -h, --help    Show this help.\n"
        << "  --version     Show the version.\n";
    return 0;
  }
  if (arguments.contains(QLatin1String("--version"))) {
    out << program << ' ' << VERSION << '\n';
    return 0;
  }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  // Qt's xcb platform aborts without a display; a sentence is kinder than a core dump.
  if (environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty() &&
      !arguments.contains(QLatin1String("-platform")) &&
      environment.value(QStringLiteral("DISPLAY")).isEmpty() &&
      environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
    // Reached only when all four conditions hold. A QT_QPA_PLATFORM of offscreen, for example,
    // lets the start go on without a display, and a variable set to an empty text counts as unset.
    err << program << ": no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
        << "is set). Start it in a desktop session, or see " << program << " --help.\n";
    return 1;
  }
#else
  Q_UNUSED(environment);
  Q_UNUSED(err);
#endif
  return std::nullopt;
}

int runWindowedProgram(
    int argc, char** argv, const ProgramIdentity& identity,
    const std::function<std::unique_ptr<QMainWindow>(const SettingsSnapshot&)>& makeWindow) {
  {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // The streams flush when they are destroyed at the end of this block, so an answer is written
    // out before the early return reaches the caller.
    QTextStream out(stdout);
    QTextStream err(stderr);
    const std::optional<int> answered = answerWindowProgramArguments(
        arguments, QFileInfo(QString::fromLocal8Bit(argv[0])).fileName(), identity.moduleName,
        QProcessEnvironment::systemEnvironment(), out, err);
    if (answered) return *answered;
  }
  SettingsSnapshot settings;
  try {
    settings = loadSettings(ensureAppDataPath());
  } catch (const std::exception& error) {
    // Nothing can be shown yet: no window system, no crash handler.
    std::fprintf(stderr, "Kartilo-Toolkit cannot start: %s\n", error.what());
    return 1;
  }
  try {
    ToolkitConfig::loadCurrent();
  } catch (const ToolkitConfigError& error) {
    return reportMalformedConfig(argc, argv, identity, error.what());
  }
  installCrashHandler({identity.crashVersionName + " v." + VERSION,
                       QDir(settings.apppath).filePath(identity.crashLogName),
                       identity.crashBoxTitle,
                       ToolkitConfig::current().value(ToolkitSetting::SupportMail)});
  // Qt reads this variable while the application object is being built, so it has to be in the
  // environment first.
  qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
  // Qt takes these only before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  KartiloApplication application(argc, argv);
  // Declared after the application object and so destroyed before it, since widgets must not
  // outlive it.
  std::unique_ptr<QMainWindow> window;
  try {
    // Runs outside the event loop, where notify() cannot catch anything, hence the catch here. The
    // function must return a window, as show() is called on the result directly.
    window = makeWindow(settings);
  } catch (...) {
    reportCurrentException();
    return 1;
  }
  window->show();
  return application.exec();
}

}  // namespace kartilo::common

// The shell as a user meets it: a window built from its form, the boxes it raises, the files it
// writes. Every box is answered by a responder; the maker's site is a loopback server.
#include "common/application_shell.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "common/crash_handler.h"
#include "common/donate_dialog.h"
#include "common/message_box.h"
#include "common/testing/loopback_http_server.h"
#include "common/testing/qt_printers.h"
#include "common/testing/wait_until.h"
#include "common/toolkit_config.h"
#include "common/update_cadence.h"

namespace kartilo::common {
namespace {

// A single 32 by 32 picture, encoded in memory, so that iconFromBase64() decodes a real ICO
// without an image file in the tests. If the ICO format could not be written, the text would be
// empty and the icon checks would fail.
QByteArray testIconBase64() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(QColor(30, 120, 200));
  QByteArray ico;
  QBuffer buffer(&ico);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "ICO");
  return ico.toBase64();
}

// formFile must match the name under which SetUp() copies the form, and several other values come
// back word for word in the expectations. The crash texts are repeated in SetUp(), which installs
// the handler itself because runWindowedProgram() does not run in these tests.
ProgramIdentity testIdentity() {
  ProgramIdentity identity;
  identity.formFile = "Test.ui";
  identity.titleName = "Test";
  identity.moduleName = "Kartilo-Test";
  identity.aboutTitle = "Kartilo-Test - About";
  identity.aboutBody = "tests the shell.";
  identity.crashLogName = "Kartilo-Test.log";
  identity.crashVersionName = "Test";
  identity.crashBoxTitle = "Kartilo-Test - Error";
  identity.helpPage = "Test.html";
  identity.versionRequestUserAgent = "Mozilla/5.0";
  identity.iconBase64 = testIconBase64();
  return identity;
}

class TestWindow : public ShellWindow {
  Q_OBJECT

 public:
  TestWindow(const ProgramIdentity& identity, const SettingsSnapshot& settings)
      : ShellWindow(identity, settings) {
    // In this constructor's body the object already has TestWindow's meta-object, so the form can
    // connect its button to onFail(). During ShellWindow's constructor it would still be a plain
    // ShellWindow.
    setUpShell();
  }

  using ShellWindow::runUpdateCadence;

 public slots:
  // The failure test looks for both this message and this method's name in the log, so neither can
  // change alone.
  void onFail() { throw std::runtime_error("the base image is gone"); }
};

// A working directory with the forms, a settings folder and a maker's site on loopback.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installDir_.isValid() && appData_.isValid());
    // Read before the change below, so that TearDown() can go back to it.
    previousDir_ = QDir::currentPath();
    // Copied under the name that testIdentity() gives as the form file; setUpShell() looks for it
    // in the working directory.
    QFile::copy(QString(KARTILO_COMMON_TESTING_DIR) + "/shell_test_window.ui",
                installDir_.filePath("Test.ui"));
    QFile::copy(QString(KARTILO_FORMS_DIR) + "/donate.ui", installDir_.filePath("donate.ui"));
    QDir::setCurrent(installDir_.path());

    ToolkitConfig config;
    config.set(ToolkitSetting::MakerSite, site_.baseUrl());
    // The probe's listener: the site itself.
    config.set(ToolkitSetting::ProbeHost, QString("127.0.0.1:%1").arg(site_.port()));
    config.set(ToolkitSetting::SupportMail, "help@example.org");
    // Whatever a page of the shell would fetch comes from loopback too.
    config.set(ToolkitSetting::PaymentImageBase, site_.baseUrl());
    config.set(ToolkitSetting::PaymentEndpoint, site_.baseUrl() + "/pay");
    config.set(ToolkitSetting::MapsApiBase, site_.baseUrl());
    // The configuration is shared by the whole process and TearDown() does not reset it. Each test
    // of this fixture starts from the one set here, even after a test that changed it.
    ToolkitConfig::setCurrent(config);
    installCrashHandler({"Test v.5.0", QDir(appData_.path()).filePath("Kartilo-Test.log"),
                         "Kartilo-Test - Error", "help@example.org"});
  }

  // Leaves the temporary folder before the fixture's members are destroyed, because QTemporaryDir
  // then removes it and the process would be left in a folder that is gone.
  void TearDown() override { QDir::setCurrent(previousDir_); }

  // Goes through the file instead of building a snapshot by hand, so the window starts from what a
  // real start would read. The first load is made for its effect alone; its result is dropped.
  SettingsSnapshot settingsWithLastCheck(const QString& lastCheck) {
    loadSettings(appData_.path());
    updateSettings(appData_.path(), {{SettingKey::LastCheck, lastCheck}});
    return loadSettings(appData_.path());
  }

  // Reads the file afresh, because the window's own snapshot does not change when it stores a
  // date.
  QString storedLastCheck() { return loadSettings(appData_.path()).value(SettingKey::LastCheck); }

  QTemporaryDir installDir_;
  QTemporaryDir appData_;
  QString previousDir_;
  testing::LoopbackHttpServer site_;
};

TEST_F(ShellTest, WindowTakesFormIconAndTitle) {
  // Declared before the window, so it is in place for a box raised during construction and
  // outlives the window.
  MessageBoxResponder boxes;
  TestWindow window(testIdentity(), settingsWithLastCheck(""));
  // The version is written out here and in other expectations, so a new VERSION means changing
  // them too.
  EXPECT_EQ(window.windowTitle(), QString("Kartilo .:. Test v5.0 [%1bit]").arg(QSysInfo::WordSize));
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_FALSE(window.findChild<QLabel*>("label_icon")->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_TRUE(boxes.seen().isEmpty());
}

TEST_F(ShellTest, AboutNamesTheModuleAndTheSupportAddress) {
  MessageBoxResponder boxes([](const MessageBoxSpec&, QMessageBox& shown) {
    // With the variable set, the run also saves a picture of the box; the checks are the same
    // either way.
    if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
      shown.show();
      shown.grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/about_box.png");
    }
    return MessageBoxAnswer{};
  });
  TestWindow window(testIdentity(), settingsWithLastCheck(""));
  // Clicks the form's button instead of calling onAbout(), so the connection made by the form is
  // tested as well.
  QTest::mouseClick(window.findChild<QPushButton*>("b_About"), Qt::LeftButton);
  ASSERT_EQ(boxes.seen().size(), 1);
  const MessageBoxSpec& box = boxes.seen().front();
  EXPECT_EQ(box.title, "Kartilo-Test - About");
  EXPECT_TRUE(box.text.startsWith("<b>Kartilo-Test</b> is part of Kartilo-Toolkit."));
  EXPECT_TRUE(box.text.contains("mailto:help@example.org?subject=Kartilo-Test%20v5.0%20problem"))
      << box.text.toStdString();
}

TEST_F(ShellTest, UpdateCheckOutcomes) {
  struct Case {
    const char* body;  // nullptr: the site does not answer
    const char* title;
    const char* shown;
    bool dateStored;
  };
  // A line end after the number does not count as a difference. A body that is a web page is
  // published as "Error", which differs from 5.0 and so is offered as an update, and its date is
  // stored like that of any answered check.
  const Case cases[] = {
      {"5.0\r\n", "No update needed", "[version 5.0]", true},
      {"5.1\r\n", "Update available", "[Kartilo-T v5.1]", true},
      {"<!DOCTYPE html><html>", "Update available", "[Kartilo-T vError]", true},
      {"5.0.1\r\n", "Update available", "[Kartilo-T v5.0.1]", true},
      {nullptr, "Internet problems?", "not possible to check for updates", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new server for each case, so its request list holds nothing from the case before.
    testing::LoopbackHttpServer site;
    if (c.body != nullptr) site.serve("/downloads/kartilo/version.txt", c.body);
    ToolkitConfig config = ToolkitConfig::current();
    // Without a body the address is port 1 on loopback, where no server is expected. The probe
    // host below still points at a listening server, so only the maker's site is out of reach.
    config.set(ToolkitSetting::MakerSite,
               c.body != nullptr ? site.baseUrl() : QString("http://127.0.0.1:1"));
    config.set(ToolkitSetting::ProbeHost, QString("127.0.0.1:%1").arg(site.port()));
    ToolkitConfig::setCurrent(config);

    MessageBoxResponder boxes;
    // An old date, so that storing today's makes a visible difference.
    TestWindow window(testIdentity(), settingsWithLastCheck("2001,01,01"));
    window.onUpdateCheck();
    ASSERT_EQ(boxes.seen().size(), 1);
    EXPECT_EQ(boxes.seen().front().title, c.title);
    EXPECT_TRUE(boxes.seen().front().text.contains(c.shown))
        << boxes.seen().front().text.toStdString();
    // Checks both directions: today's date must be there after an answered check and must not be
    // there after a failed one.
    EXPECT_EQ(storedLastCheck() == lastCheckText(QDate::currentDate()), c.dateStored);
    if (c.body != nullptr) {
      ASSERT_FALSE(site.requests().isEmpty());
      EXPECT_EQ(site.requests().back().headers.value("user-agent"), "Mozilla/5.0");
    }
  }
}

TEST_F(ShellTest, CadenceChecksAfterThreeMonthsOnly) {
  // The same version as the program's, so a check that runs ends in one "No update needed" box.
  site_.serve("/downloads/kartilo/version.txt", "5.0");
  const QDate today = QDate::currentDate();
  struct Case {
    QString lastCheck;
    bool checks;
  };
  // On a 15 June the rows stand for 14 March, 15 May of the year before and 15 April. Only the
  // first leads to a check; the second shows that age alone does not decide.
  const Case cases[] = {
      {lastCheckText(today.addMonths(-3).addDays(-1)), true},
      {lastCheckText(today.addMonths(-13)), false},
      {lastCheckText(today.addMonths(-2)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastCheck.toStdString());
    MessageBoxResponder boxes;
    TestWindow window(testIdentity(), settingsWithLastCheck(c.lastCheck));
    window.runUpdateCadence();
    // The box count tells whether a check ran, since onUpdateCheck() shows a box for every outcome
    // and the other two actions are silent when the date can be stored.
    EXPECT_EQ(boxes.seen().size(), c.checks ? 1 : 0);
  }
  // No stored date: none is checked, today is stored.
  MessageBoxResponder boxes;
  TestWindow window(testIdentity(), settingsWithLastCheck(""));
  window.runUpdateCadence();
  EXPECT_TRUE(boxes.seen().isEmpty());
  EXPECT_EQ(storedLastCheck(), lastCheckText(today));
}

TEST_F(ShellTest, FailureInAHandlerIsLoggedShownAndSurvived) {
  MessageBoxResponder boxes;
  TestWindow window(testIdentity(), settingsWithLastCheck(""));
  QPushButton* fail = window.findChild<QPushButton*>("b_Fail");
  QTest::mouseClick(fail, Qt::LeftButton);
  ASSERT_EQ(boxes.seen().size(), 1);
  const MessageBoxSpec& box = boxes.seen().front();
  EXPECT_EQ(box.title, "Kartilo-Test - Error");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_FALSE(box.withProgramIcon);

  QFile log(QDir(appData_.path()).filePath("Kartilo-Test.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromLocal8Bit(log.readAll());
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) std::cout << text.toStdString() << "\n";
  // The log opens with the version line given to installCrashHandler() in SetUp(), followed by a
  // rule of 80 dashes.
  EXPECT_TRUE(text.startsWith("Test v.5.0\n" + QString(80, '-') + "\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("std::runtime_error: \nthe base image is gone\n"));
  // The stack is the thrower's, not only the catcher's.
  EXPECT_TRUE(text.contains("TestWindow::onFail")) << text.toStdString();
  // The box shows the log text without its version line: mid() skips the 11 characters of "Test
  // v.5.0" and its line end, so the comparison starts at the dashes.
  EXPECT_TRUE(box.text.endsWith(text.mid(QString("Test v.5.0\n").size())));

  // The program goes on: the next click is handled (and fails) again.
  QTest::mouseClick(fail, Qt::LeftButton);
  EXPECT_EQ(boxes.seen().size(), 2);
}

TEST_F(ShellTest, HelpFallsBackToXchmThenToABox) {
  QTemporaryDir bin;
  const QByteArray path = qgetenv("PATH");
  // The search path now holds one empty folder, so neither hh.exe nor xchm can be found, whatever
  // the machine has installed.
  qputenv("PATH", bin.path().toLocal8Bit());
  {
    MessageBoxResponder boxes;
    TestWindow window(testIdentity(), settingsWithLastCheck(""));
    window.onHelp();
    ASSERT_EQ(boxes.seen().size(), 1);
    EXPECT_EQ(boxes.seen().front().title, "Kartilo-Toolkit - No .chm reader!");
    EXPECT_TRUE(boxes.seen().front().text.contains("XCHM site</a>"));
  }
  {
    // A stand-in viewer that notes its arguments.
    const QString record = bin.filePath("args");
    QFile script(bin.filePath("xchm"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The shell is named by its full path and echo is built into it, so the script runs although
    // the search path leads to no other program.
    script.write(("#!/bin/sh\necho \"$@\" > '" + record + "'\n").toLocal8Bit());
    // Closing writes the content out, and Linux refuses to run a file that is still open for
    // writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    MessageBoxResponder boxes;
    TestWindow window(testIdentity(), settingsWithLastCheck(""));
    window.onHelp();
    EXPECT_TRUE(boxes.seen().isEmpty());
    // The viewer runs detached and onHelp() does not wait for it, so the test polls for up to 5
    // seconds until the record has content.
    ASSERT_TRUE(testing::waitUntil([&] { return QFileInfo(record).size() > 0; }, 5000));
    QFile args(record);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // trimmed() drops the line end that echo adds.
    EXPECT_EQ(
        args.readAll().trimmed(),
        ("file:" + QDir::currentPath() + "/Kartilo-Toolkit.chm#xchm:/Test.html").toLocal8Bit());
  }
  qputenv("PATH", path);
}

TEST_F(ShellTest, DonateOpensANewDialogEachTime) {
  MessageBoxResponder boxes;
  TestWindow window(testIdentity(), settingsWithLastCheck(""));
  window.onDonate();
  auto* first = qobject_cast<Donate*>(window.currentDialog());
  ASSERT_NE(first, nullptr);
  // Set up before the event loop runs again, so the signal cannot slip past between opening the
  // dialog and waiting for it.
  QSignalSpy loaded(first->view(), &QWebEngineView::loadFinished);
  ASSERT_TRUE(loaded.wait(15000));
  window.onDonate();
  EXPECT_NE(window.currentDialog(), first);
  EXPECT_TRUE(first->isVisible());  // the earlier one stays open
  EXPECT_GE(first->view()->minimumWidth(), 811);

  QString html;
  // toHtml() returns at once and delivers the text later through the callback, so html stays empty
  // until the wait below has let events run.
  first->view()->page()->toHtml([&html](const QString& text) { html = text; });
  ASSERT_TRUE(testing::waitUntil([&] { return !html.isEmpty(); }, 5000));
  EXPECT_TRUE(html.contains("THANK YOU FOR YOUR SUPPORT!"));
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    first->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/donate_dialog.png");
  }
  // Called on the earlier dialog while the later one is current, so closing does not depend on
  // currentDialog().
  first->onOK();
  EXPECT_FALSE(first->isVisible());
}

// Needs no fixture: the box has no parent window, and neither forms nor settings are used.
TEST(MessageBox, OffersDontShowAgainAndReportsTheAnswer) {
  MessageBoxSpec notice;
  notice.icon = QMessageBox::Information;
  notice.title = "Kartilo-Test - Done";
  notice.text = "<b>Done.</b>";
  notice.format = Qt::RichText;
  notice.informativeText = "Check below for details";
  notice.detailedText = "3 of 3 images matched";
  notice.offerDontShowAgain = true;
  // The responder sees the real QMessageBox, so these checks cover how the fields of the spec
  // reach the widget.
  MessageBoxResponder boxes([](const MessageBoxSpec&, QMessageBox& shown) {
    EXPECT_EQ(shown.checkBox()->text(), "Don't show this message again");
    EXPECT_EQ(shown.informativeText(), "Check below for details");
    EXPECT_EQ(shown.detailedText(), "3 of 3 images matched");
    EXPECT_EQ(shown.textFormat(), Qt::RichText);
    EXPECT_FALSE(shown.windowIcon().isNull());
    return MessageBoxAnswer{QMessageBox::Ok, true};
  });
  // Must come before the box is shown, because the responder expects it to have a window icon.
  setProgramIcon(iconFromBase64(testIconBase64()));
  // The true value comes from the responder's answer above, which shows that the choice is handed
  // back to the caller.
  EXPECT_TRUE(showMessageBox(nullptr, notice).dontShowAgain);
  ASSERT_EQ(boxes.seen().size(), 1);
}

}  // namespace
}  // namespace kartilo::common

#include "application_shell_test.moc"

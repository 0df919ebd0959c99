// The photogrammetry window and its XYZ picker, built from their real forms, offscreen.
#include "kartilo-photogrammetry/ui/main_window.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <optional>

#include "common/message_box.h"
#include "common/testing/loopback_http_server.h"
#include "common/testing/qt_printers.h"
#include "common/toolkit_config.h"
#include "kartilo-photogrammetry/ui/xyz_picker.h"

namespace kartilo::photogrammetry {
namespace {

class PhotogrammetryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = QDir::currentPath();
    for (const char* form : {"Photogrammetry.ui", "get_xyz.ui", "donate.ui"}) {
      QFile::copy(QString(KARTILO_FORMS_DIR) + "/" + form, installDir_.filePath(form));
    }
    QDir::setCurrent(installDir_.path());
    QFile standin(KARTILO_COMMON_TESTDATA_DIR "/maps_api_standin.js");
    ASSERT_TRUE(standin.open(QIODevice::ReadOnly));
    site_.serve("/maps/api/js", standin.readAll(), "text/javascript");
    common::ToolkitConfig config;
    // Every page of the program loads from loopback only.
    config.set(common::ToolkitSetting::MapsApiBase, site_.baseUrl());
    config.set(common::ToolkitSetting::PaymentImageBase, site_.baseUrl());
    config.set(common::ToolkitSetting::MakerSite, site_.baseUrl());
    common::ToolkitConfig::setCurrent(config);
    common::loadSettings(appData_.path());
  }
  void TearDown() override { QDir::setCurrent(previousDir_); }

  QTemporaryDir installDir_;
  QTemporaryDir appData_;
  QString previousDir_;
  common::testing::LoopbackHttpServer site_;
};

TEST_F(PhotogrammetryWindowTest, OpensWithTitleAndNoBox) {
  common::MessageBoxResponder boxes;
  MainWindow window(common::loadSettings(appData_.path()));
  EXPECT_EQ(window.windowTitle(),
            QString("Kartilo .:. Photogrammetry tools v5.0 [%1bit]").arg(QSysInfo::WordSize));
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_TRUE(boxes.seen().isEmpty());  // no Internet probe at start
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    window.show();
    window.grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/photogrammetry.png");
  }
}

// The number of points in a picker's list, or -1 while its page has no list.
int listedPoints(QWebEngineView* view) {
  auto answer = std::make_shared<std::optional<int>>();
  view->page()->runJavaScript(
      "(function () { var list = document.getElementById('output');"
      " return list ? list.getElementsByTagName('a').length : -1; })()",
      [answer](const QVariant& value) { *answer = value.isValid() ? value.toInt() : -1; });
  if (!QTest::qWaitFor([&] { return answer->has_value(); }, 15000)) return -2;
  return **answer;
}

// A point listed as a click on the map lists it (the map library is a stand-in here).
void listPoint(QWebEngineView* view, const QString& values) {
  auto done = std::make_shared<bool>(false);
  view->page()->runJavaScript("listPoint(" + values + ")",
                              [done](const QVariant&) { *done = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return *done; }, 15000));
}

TEST_F(PhotogrammetryWindowTest, PickersAreIndependentAndLaidOutOnResize) {
  common::MessageBoxResponder boxes;
  MainWindow window(common::loadSettings(appData_.path()));
  QTest::mouseClick(window.findChild<QPushButton*>("b_GetXYZ"), Qt::LeftButton);
  auto* first = qobject_cast<GetXYZ_ui*>(window.currentDialog());
  ASSERT_NE(first, nullptr);
  QTest::mouseClick(window.findChild<QPushButton*>("b_GetXYZ"), Qt::LeftButton);
  auto* second = qobject_cast<GetXYZ_ui*>(window.currentDialog());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);

  // Each picker has a list of its own: points picked in one are not in the other.
  for (GetXYZ_ui* picker : {first, second}) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return listedPoints(picker->view()) == 0; }, 15000));
  }
  listPoint(first->view(), "'-8.01000000', '-34.85000000', '12.50'");
  listPoint(second->view(), "'-8.02000000', '-34.86000000', '3.00'");
  listPoint(second->view(), "'-8.03000000', '-34.87000000', '4.25'");
  EXPECT_EQ(listedPoints(first->view()), 1);
  EXPECT_EQ(listedPoints(second->view()), 2);

  second->resize(1000, 700);
  EXPECT_EQ(second->view()->geometry(), QRect(0, 9, 1000, 640));
  EXPECT_EQ(second->findChild<QPushButton*>("pushButton")->pos(), QPoint(790, 660));
  EXPECT_EQ(second->findChild<QDialogButtonBox*>("buttonBox")->pos(), QPoint(880, 660));
  EXPECT_GE(second->view()->minimumWidth(), 811);

  // Reload starts the page afresh: its list empties, the other picker's list stays.
  QSignalSpy loaded(second->view(), &QWebEngineView::loadFinished);
  second->onReload();
  ASSERT_TRUE(loaded.wait(15000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return listedPoints(second->view()) == 0; }, 15000))
      << listedPoints(second->view());
  EXPECT_EQ(listedPoints(first->view()), 1);
  EXPECT_EQ(second->view()->geometry(), QRect(0, 9, 1000, 640));
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    second->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/xyz_picker.png");
  }

  first->onOK();
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(listedPoints(second->view()), 0);
  // The request for the page's map library went to loopback, with the elevation page's key.
  ASSERT_FALSE(site_.requests().isEmpty());
  EXPECT_TRUE(site_.requests().front().path.startsWith("/maps/api/js?key="));
}

// Without the map library (no connection) the picker says so instead of showing a blank map.
TEST_F(PhotogrammetryWindowTest, PickerSaysWhenItsMapCannotLoad) {
  common::ToolkitConfig config = common::ToolkitConfig::current();
  config.set(common::ToolkitSetting::MapsApiBase,
             QString("http://127.0.0.1:%1").arg(common::testing::unusedLoopbackPort()));
  common::ToolkitConfig::setCurrent(config);
  common::MessageBoxResponder boxes;
  MainWindow window(common::loadSettings(appData_.path()));
  QTest::mouseClick(window.findChild<QPushButton*>("b_GetXYZ"), Qt::LeftButton);
  auto* picker = qobject_cast<GetXYZ_ui*>(window.currentDialog());
  ASSERT_NE(picker, nullptr);
  const auto heading = [picker] {
    auto answer = std::make_shared<QString>();
    picker->view()->page()->runJavaScript(
        "(function () { var h = document.querySelector('h2'); return h ? h.innerText : ''; })()",
        [answer](const QVariant& value) { *answer = value.toString(); });
    QTest::qWaitFor([&] { return !answer->isEmpty(); }, 2000);
    return *answer;
  };
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return heading().contains("The map cannot load, so no point can be picked."); }, 20000))
      << heading().toStdString();
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    picker->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/xyz_picker_offline.png");
  }
}

}  // namespace
}  // namespace kartilo::photogrammetry

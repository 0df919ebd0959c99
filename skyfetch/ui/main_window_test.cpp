// The grabber's window driven through its real form, offscreen, with the map page in a real web
// view (the Maps API replaced by a stand-in served from loopback), a loopback tile server for
// the grabs and every box answered by the test.
#include "skyfetch/ui/main_window.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <exiv2/exiv2.hpp>

#include "common/message_box.h"
#include "common/settings_store.h"
#include "common/testing/file_chooser_standin.h"
#include "common/testing/loopback_http_server.h"
#include "common/testing/qt_printers.h"
#include "common/testing/wait_until.h"
#include "common/toolkit_config.h"
#include "skyfetch/core/area_control_file.h"
#include "skyfetch/testing/tile_server.h"

// Lets failure messages quote the window's texts.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
  // Stands in the global namespace, where QString lives, so that argument-dependent lookup finds
  // it from inside the test library's own printing code.
  return out << text.toStdString();
}

namespace kartilo::skyfetch {
namespace {

using common::MessageBoxResponder;
using common::testing::waitUntil;

// Throws when the file cannot be opened, so a missing file ends the test there instead of passing
// on as empty bytes that a comparison might accept.
QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path.toStdString());
  return file.readAll();
}

// Replaces any earlier content and writes the bytes unchanged, without translating line ends. The
// file is flushed and closed when the local object goes, so the window can read it right after the
// call.
void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write " + path.toStdString());
  file.write(content);
}

// Gives each test its own installation, settings and output folders, a local page server and a
// local tile server. A test creates its window as a local, which is destroyed before these
// members, so the servers and folders outlast everything that uses them.
class SkyfetchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = QDir::currentPath();
    QFile::copy(QString(KARTILO_FORMS_DIR) + "/Skyfetch.ui", installDir_.filePath("Skyfetch.ui"));
    // The form and the GDAL folder with the source description both lie in this temporary folder,
    // which becomes the current one for the duration of the test.
    QDir::setCurrent(installDir_.path());
    tiles_.writeDescription(installDir_.filePath("GDAL"), "_GoogleMap");
    site_.serve("/maps/api/js", readFile(KARTILO_COMMON_TESTDATA_DIR "/maps_api_standin.js"),
                "text/javascript");
    common::ToolkitConfig config;
    // The probe finds a listener; the update check never runs on a first start.
    config.set(common::ToolkitSetting::ProbeHost, QString("127.0.0.1:%1").arg(site_.port()));
    config.set(common::ToolkitSetting::MakerSite, site_.baseUrl());
    config.set(common::ToolkitSetting::MapsApiBase, site_.baseUrl());
    config.set(common::ToolkitSetting::CatalogueBase, "builtin");
    // Has to be in place before a window is built: the constructor probes the network and writes
    // its page from the current configuration.
    common::ToolkitConfig::setCurrent(config);
    // Registers the raster drivers for the whole process; calling it again for each test does no
    // harm, as GDAL skips the drivers it already has.
    GDALAllRegister();
  }
  // Leaves the temporary folder before the members remove it, since some platforms refuse to
  // delete the current folder, and the next test starts from the original one.
  void TearDown() override { QDir::setCurrent(previousDir_); }

  // Points the probe at a local port nobody listens on. It must be called before window(), because
  // the probe runs once in the constructor.
  void goOffline() {
    common::ToolkitConfig config = common::ToolkitConfig::current();
    config.set(common::ToolkitSetting::ProbeHost,
               QString("127.0.0.1:%1").arg(common::testing::unusedLoopbackPort()));
    common::ToolkitConfig::setCurrent(config);
  }

  // A window over a settings file with these keys.
  std::unique_ptr<MainWindow> window(const common::SettingValues& stored = {}) {
    // The settings are loaded once so that the stored keys have a file to go into, and loaded
    // again below so that the window's snapshot contains them.
    common::loadSettings(appData_.path());
    if (!stored.isEmpty()) common::updateSettings(appData_.path(), stored);
    auto choosers = std::make_unique<common::testing::FileChooserStandIn>();
    // The window owns the chooser; this plain pointer lets a test set the next answer and read the
    // dialog titles. It is valid only while that window lives, and a second call of window()
    // redirects it.
    choosers_ = choosers.get();
    return std::make_unique<MainWindow>(common::loadSettings(appData_.path()), std::move(choosers));
  }

  // Finds a control by its object name in the form. The result is null when the name or the type
  // does not match.
  template <class T>
  static T* widget(const MainWindow& w, const char* name) {
    return w.findChild<T*>(name);
  }

  // Turns the page's asynchronous answer into a return value by processing events until the
  // callback has run. After 10 seconds without an answer it records a failure and returns an empty
  // value, so callers continue.
  static QVariant evaluate(const MainWindow& w, const QString& script) {
    QVariant answer;
    bool done = false;
    w.mapView()->page()->runJavaScript(script, [&](const QVariant& result) {
      answer = result;
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }, 10000)) << script.toStdString();
    return answer;
  }

  // Waits until the map page has loaded and the stand-in has made its map.
  static void waitForMap(const MainWindow& w) {
    ASSERT_TRUE(waitUntil(
        [&] {
          // The title is compared first, so no script is sent before the map page has replaced
          // what was there. The script in turn tests for window.standin, which is undefined until
          // its own script has run.
          return w.mapView()->title() == "Mapextent" &&
                 evaluate(w, "window.standin && standin.maps.length > 0").toBool();
        },
        20000));
  }

  // The map settles as the real one does after loading, writing its bounds into the page.
  static void settleMap(const MainWindow& w) {
    // Takes the last map made on the page and fires the event under which the page notes its
    // bounds. Until a test calls this, a freeze keeps asking and the overview stays empty.
    evaluate(w, "google.maps.event.trigger(standin.maps[standin.maps.length - 1], 'idle')");
  }

  static QString overview(const MainWindow& w) {
    return widget<QPlainTextEdit>(w, "storevalues")->toPlainText();
  }

  static QRect viewRect(const MainWindow& w) { return w.mapView()->geometry(); }

  // Freezes the area of a six-line file through its import: the tile server's pyramid covers
  // the world, the source is "_googlemap", the percentage 50.
  void freezeOnWorld(MainWindow& w) {
    // The fifth line is spelled in lower case on purpose: the source is found without regard to
    // case and shown as "_GoogleMap". The import raises one box, which the tests count as the
    // first.
    writeFile(work_.filePath("world.sfa"), "60\n90\n-60\n-90\n_googlemap\n50\n");
    choosers_->file = work_.filePath("world.sfa");
    w.onSFA();
  }

  // Starts a grab of the frozen area into "world.tif" with this output code.
  void startWorldGrab(const MainWindow& w, const QString& epsg) {
    // Needs an area that is already frozen. The click returns as soon as the grab's thread has
    // started, so the caller can act while it works.
    widget<QLineEdit>(w, "epsg")->setText(epsg);
    widget<QLineEdit>(w, "filename")->setText(work_.filePath("world.tif"));
    widget<QPushButton>(w, "b_Run")->click();
  }

  // The same, and lets the window answer events until the grab has ended.
  void grabWorld(const MainWindow& w, const QString& epsg) {
    startWorldGrab(w, epsg);
    // isGrabbing turns false in onGrabEnded, which runs from the event loop, so the wait has to
    // process events for the grab to count as ended.
    ASSERT_TRUE(waitUntil([&w] { return !w.isGrabbing(); }, 120000)) << "the grab did not end";
  }

  QString settingsText() const {
    return QString::fromUtf8(readFile(common::settingsFilePath(appData_.path())));
  }

  // Three separate folders keep the listings of work_ free of settings and installation files; the
  // tests compare those listings to find leftovers of a grab.
  QTemporaryDir installDir_;
  QTemporaryDir appData_;
  QTemporaryDir work_;
  QString previousDir_;
  common::testing::LoopbackHttpServer site_;
  testing::LoopbackTileServer tiles_;
  common::testing::FileChooserStandIn* choosers_ = nullptr;
};

TEST_F(SkyfetchWindowTest, OpensOnTheMapPageWithFormTitleSourcesAndDefaults) {
  // Declared before the window so that it can answer boxes raised during construction and is still
  // there when the window is destroyed.
  MessageBoxResponder boxes;
  const auto w = window();
  EXPECT_EQ(w->windowTitle(), QString("Kartilo .:. Skyfetch v5.0 [%1bit]").arg(QSysInfo::WordSize));
  EXPECT_EQ(w->size(), QSize(kNarrowWidth, kWindowHeight));
  EXPECT_EQ(w->minimumSize(), QSize(kNarrowWidth, kWindowHeight));
  // A fresh settings file stores obj_y 110, which lies outside its range.
  EXPECT_EQ(viewRect(*w), QRect(50, 130, 571, 300));
  EXPECT_EQ(w->mapView()->parentWidget(), w.get());
  auto* sources = widget<QComboBox>(*w, "datasource");
  ASSERT_GE(sources->count(), 3);
  EXPECT_EQ(sources->itemText(0), "_GoogleMap");
  EXPECT_EQ(sources->itemText(1), "_BingVirtualEarth");
  EXPECT_EQ(sources->itemText(2), "_ESRI_WorldImagery");
  EXPECT_EQ(sources->count(), 3);  // the test folder's only description is "_GoogleMap"
  EXPECT_EQ(widget<QLineEdit>(*w, "epsg")->text(), "4326");
  EXPECT_EQ(widget<QLineEdit>(*w, "filename")->text(), "");
  EXPECT_EQ(widget<QSpinBox>(*w, "resolution")->value(), 1);
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  waitForMap(*w);
  // The page is written in the constructor and again when the stored values are restored; both use
  // the same default centre. The script prints a number, so the trailing zeros of 9.912855000 are
  // gone.
  EXPECT_EQ(evaluate(*w, "standin.maps[0].getCenter().toString()").toString(),
            "(33.840267942, 9.912855)");
  EXPECT_TRUE(boxes.seen().isEmpty());
}

TEST_F(SkyfetchWindowTest, FreezingReadsTheVisibleAreaOnceTheMapHasSettled) {
  MessageBoxResponder boxes;
  const auto w = window();
  waitForMap(*w);
  auto* freeze = widget<QPushButton>(*w, "b_accept_freeze");
  // Frozen before the map has reported its bounds: the answer is awaited, not taken blank.
  freeze->click();
  EXPECT_FALSE(w->mapView()->isEnabled());
  EXPECT_FALSE(widget<QSlider>(*w, "horizontalSlider")->isEnabled());
  EXPECT_FALSE(widget<QSlider>(*w, "verticalSlider")->isEnabled());
  EXPECT_EQ(freeze->text(), "Map frozen!\nClick again to edit");
  EXPECT_EQ(freeze->styleSheet(), "background-color:green;");
  // A condition that is never true makes this a plain pause that still processes events. At 300 ms
  // it is longer than one retry interval of 200 ms, so the window has asked at least once and
  // still shows nothing.
  waitUntil([] { return false; }, 300);
  EXPECT_EQ(overview(*w), "");
  settleMap(*w);
  ASSERT_TRUE(waitUntil([&] { return !w->readoutPending(); }, 10000));
  // The stand-in shows 80 degrees of latitude and 160 of longitude each side at zoom 1.
  const QStringList lines = overview(*w).split('\n');
  ASSERT_EQ(lines.size(), 5) << overview(*w);
  // The corners lie 40 degrees of latitude and 80 of longitude from the centre: 33.840267942 + 40
  // = 73.840267942 and 9.912855 - 80 = -70.087145. The lower right corner follows with the signs
  // turned.
  EXPECT_EQ(lines[0], "TL=73.840267942,-70.087145000");
  EXPECT_EQ(lines[1], "BR=-6.159732058,89.912855000");
  EXPECT_EQ(lines[2], "Z=1");
  EXPECT_EQ(lines[3], "C=33.840267942,9.912855000");
  EXPECT_TRUE(lines[4].startsWith("A=")) << lines[4];
  EXPECT_TRUE(lines[4].endsWith("0 km")) << lines[4];

  // The same button thaws the area and empties the overview, so a run after it would find no area.
  freeze->click();
  EXPECT_TRUE(w->mapView()->isEnabled());
  EXPECT_EQ(freeze->text(), "Accept area and \nFreeze map boundaries");
  EXPECT_EQ(freeze->styleSheet(), "background-color: rgb(249, 249, 249);");
  EXPECT_EQ(overview(*w), "");
}

// Offline there is no map: nothing is frozen from the offline page (a freeze needs bounds the
// map reported, and says so), and a grab is refused only for a source on the network.
TEST_F(SkyfetchWindowTest, WithoutInternetNoMapIsFrozenAndNetworkSourcesAreRefused) {
  // Comes before window(), since the choice between map and offline page is made while the window
  // is built.
  goOffline();
  MessageBoxResponder boxes;
  const auto w = window({{common::SettingKey::CX, "41.85"},
                         {common::SettingKey::CY, "12.45"},
                         {common::SettingKey::Epsg, "32633"}});
  ASSERT_TRUE(waitUntil([&] { return w->mapView()->title() == "Skyfetch offline"; }, 20000));
  EXPECT_FALSE(w->mapView()->isEnabled());
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  auto* freeze = widget<QPushButton>(*w, "b_accept_freeze");
  EXPECT_EQ(freeze->text(), "No Internet!\nNo map to freeze.");
  // Restoring skips only the page when offline; the code comes from the settings, not from the
  // form's default.
  EXPECT_EQ(widget<QLineEdit>(*w, "epsg")->text(), "32633");  // the rest was restored
  EXPECT_TRUE(boxes.seen().isEmpty());
  // Pictures are taken only when the variable names a folder; nothing is asserted about them, and
  // an ordinary run passes over this block.
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    w->show();
    waitUntil([] { return false; }, 500);
    w->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/skyfetch_offline.png");
  }

  // The offline view starts disabled, which the button reads as frozen. That is why the first
  // click thaws and only the second one asks the page for bounds.
  freeze->click();  // the map view comes back for editing
  freeze->click();  // and cannot be frozen: it reports no bounds
  // The offline page is not asked repeatedly: its first empty answer leads straight to the
  // refusal, and the window returns to the unfrozen look.
  ASSERT_TRUE(waitUntil([&] { return !boxes.seen().isEmpty(); }, 20000));
  EXPECT_EQ(boxes.seen().back().title, "Skyfetch - Map not ready");
  EXPECT_EQ(freeze->text(), "Accept area and \nFreeze map boundaries");
  EXPECT_NE(freeze->styleSheet(), "background-color:green;");
  EXPECT_EQ(overview(*w), "");

  // No area is frozen at this point either, yet the box speaks of the network: the source is
  // tested before the fields are.
  widget<QComboBox>(*w, "datasource")->setCurrentText("_GoogleMap");
  w->onRun();
  EXPECT_EQ(boxes.seen().back().title, "Skyfetch - No Internet");
  EXPECT_TRUE(boxes.seen().back().text.contains("<b>_GoogleMap</b> is a source on the network"));

  w->onReset();
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  EXPECT_EQ(overview(*w), "");
}

TEST_F(SkyfetchWindowTest, StoredValuesComeBackWithinTheirRanges) {
  MessageBoxResponder boxes;
  // Made beforehand so that the stored file name points into a folder that exists, as it would
  // after a real grab.
  QDir(work_.path()).mkpath("grabs");
  const auto w = window({{common::SettingKey::CX, "41.85"},
                         {common::SettingKey::CY, "12.45"},
                         {common::SettingKey::Zoom, "100"},
                         {common::SettingKey::Hor, "12"},
                         {common::SettingKey::Ver, "10"},
                         {common::SettingKey::ObjX, "80"},
                         {common::SettingKey::ObjY, "140"},
                         {common::SettingKey::ObjWidth, "511"},
                         {common::SettingKey::ObjHeight, "280"},
                         {common::SettingKey::Epsg, "32633"},
                         {common::SettingKey::Filename, work_.filePath("grabs/rome.tif")},
                         {common::SettingKey::Datasource, "_bingvirtualearth"},
                         {common::SettingKey::Resolution, "50"}});
  EXPECT_EQ(widget<QLineEdit>(*w, "epsg")->text(), "32633");
  // Only the folder comes back: each grab needs a name of its own.
  EXPECT_EQ(widget<QLineEdit>(*w, "filename")->text(), work_.filePath("grabs"));
  EXPECT_EQ(widget<QSlider>(*w, "horizontalSlider")->value(), 12);
  EXPECT_EQ(widget<QSlider>(*w, "verticalSlider")->value(), 10);
  // The settings hold "_bingvirtualearth"; the lookup ignores case and the list's own spelling is
  // shown.
  EXPECT_EQ(widget<QComboBox>(*w, "datasource")->currentText(), "_BingVirtualEarth");
  EXPECT_EQ(widget<QSpinBox>(*w, "resolution")->value(), 50);
  // The stored rectangle agrees with the sliders: 12 horizontal steps give 80 and 511, and 10
  // vertical steps give 140 and 280.
  EXPECT_EQ(viewRect(*w), QRect(80, 140, 511, 280));
  waitForMap(*w);
  EXPECT_EQ(evaluate(*w, "standin.maps[0].getCenter().toString()").toString(), "(41.85, 12.45)");
  EXPECT_EQ(evaluate(*w, "standin.maps[0].getZoom()").toInt(), 1);  // 100 is out of range
}

TEST_F(SkyfetchWindowTest, SlidersNarrowAndLowerTheViewAroundItsCentre) {
  MessageBoxResponder boxes;
  const auto w = window();
  auto* horizontal = widget<QSlider>(*w, "horizontalSlider");
  auto* vertical = widget<QSlider>(*w, "verticalSlider");
  // One horizontal slider position with the left edge and width it must produce; the top and
  // height stay at 130 and 300.
  struct Case {
    int h;
    int x;
    int width;
  };
  // Each step takes 5 from the width and moves the left edge half of that, with halves going to
  // the even number: step 1 gives 571 - 5 = 566 and 52.5, shown as 52, while step 3 gives 556 and
  // 57.5, shown as 58. The 0 at the end proves that the view grows back and prepares the vertical
  // case.
  for (const Case& c : {Case{1, 52, 566}, Case{3, 58, 556}, Case{12, 80, 511}, Case{0, 50, 571}}) {
    horizontal->setValue(c.h);
    EXPECT_EQ(viewRect(*w), QRect(c.x, 130, c.width, 300)) << "h " << c.h;
    // The minimum follows the width in both directions; a limit left over from a wider view would
    // have clamped the narrower one.
    EXPECT_EQ(w->mapView()->minimumSize(), QSize(c.width, 300));
  }
  vertical->setValue(10);
  // Ten steps lower the top edge by 10 and take 20 from the height, 10 at each end, so the centre
  // stays at 280. The horizontal values are untouched.
  EXPECT_EQ(viewRect(*w), QRect(50, 140, 571, 280));
  // The far ends of both sliders still give a view inside the stored ranges.
  horizontal->setValue(horizontal->maximum());
  // Both sliders at their ends give the smallest view the user can reach. It has to lie within the
  // stored ranges, or a grab made with it would come back in another shape at the next start.
  vertical->setValue(vertical->maximum());
  const QRect smallest = viewRect(*w);
  EXPECT_LE(smallest.x(), 198);
  EXPECT_LE(smallest.y(), 209);
  EXPECT_GE(smallest.width(), 274);
  EXPECT_GE(smallest.height(), 102);
}

TEST_F(SkyfetchWindowTest, ResetReturnsToTheDefaultArea) {
  MessageBoxResponder boxes;
  const auto w = window({{common::SettingKey::Epsg, "32633"},
                         {common::SettingKey::Resolution, "40"},
                         {common::SettingKey::Hor, "3"}});
  waitForMap(*w);
  widget<QComboBox>(*w, "datasource")->setCurrentIndex(2);
  widget<QLineEdit>(*w, "filename")->setText("/somewhere/a.tif");
  // The map has not settled yet, so this freeze leaves a question open that the reset must drop.
  widget<QPushButton>(*w, "b_accept_freeze")->click();
  // Listening starts before the click, so the end of the reset's own page load cannot be missed.
  QSignalSpy reloaded(w->mapView(), &QWebEngineView::loadFinished);
  widget<QPushButton>(*w, "btn_reset")->click();
  EXPECT_EQ(widget<QSpinBox>(*w, "resolution")->value(), 1);
  EXPECT_EQ(widget<QLineEdit>(*w, "epsg")->text(), "4326");
  EXPECT_EQ(widget<QSlider>(*w, "horizontalSlider")->value(), 12);
  EXPECT_EQ(widget<QSlider>(*w, "verticalSlider")->value(), 0);
  // The same rectangle that slider position 12 gives, although the window was opened with the
  // slider at 3.
  EXPECT_EQ(viewRect(*w), QRect(80, 130, 511, 300));
  EXPECT_TRUE(w->mapView()->isEnabled());
  EXPECT_EQ(widget<QPushButton>(*w, "b_accept_freeze")->text(),
            "Accept area and \nFreeze map boundaries");
  EXPECT_EQ(overview(*w), "");
  EXPECT_EQ(widget<QLineEdit>(*w, "filename")->text(), "");
  EXPECT_EQ(widget<QComboBox>(*w, "datasource")->currentIndex(), 2);  // the source stays
  // An answer of the page asked for before the reset does not land afterwards.
  ASSERT_TRUE(waitUntil([&] { return reloaded.count() > 0; }, 20000));
  waitForMap(*w);
  settleMap(*w);
  // The new map has its bounds by now, and 500 ms is longer than two retry intervals. A question
  // that had survived the reset would have found an answer and filled the overview in this time.
  waitUntil([] { return false; }, 500);
  EXPECT_EQ(overview(*w), "");
}

TEST_F(SkyfetchWindowTest, SaveDialogCompletesTheNameAndMarksACancel) {
  MessageBoxResponder boxes;
  const auto w = window();
  auto* filename = widget<QLineEdit>(*w, "filename");
  auto* choose = widget<QPushButton>(*w, "b_SaveFile");
  // The path the dialog returns and the text the field must show for it.
  struct Case {
    QString chosen;
    QString shown;
  };
  // A bare name gets the ending, an upper-case ending is kept, and .tiff is not taken for one, so
  // it gets .tif added.
  for (const Case& c : {Case{work_.filePath("rome"), work_.filePath("rome.tif")},
                        Case{work_.filePath("rome.TIF"), work_.filePath("rome.TIF")},
                        Case{work_.filePath("rome.tiff"), work_.filePath("rome.tiff.tif")}}) {
    choosers_->file = c.chosen;
    choose->click();
    EXPECT_EQ(filename->text(), c.shown);
    EXPECT_EQ(filename->styleSheet(), "background-color: rgb(240,240,240);");
  }
  EXPECT_EQ(choosers_->titles.front(), "Save GeoTIFF file");
  // An empty path is how the chooser reports a cancelled dialog. The name from the last case must
  // stay while the field turns red.
  choosers_->file.clear();
  choose->click();
  EXPECT_EQ(filename->text(), work_.filePath("rome.tiff.tif"));
  EXPECT_EQ(filename->styleSheet(), "background-color: red;");
}

TEST_F(SkyfetchWindowTest, ExtrasButtonWidensAndNarrowsTheWindow) {
  MessageBoxResponder boxes;
  const auto w = window();
  auto* extras = widget<QPushButton>(*w, "b_viewprocessing");
  extras->click();
  EXPECT_EQ(w->size(), QSize(kWideWidth, kWindowHeight));
  // The size is fixed, not merely set, so the user cannot drag the window to a width between the
  // two states; the button tells them apart by the width.
  EXPECT_EQ(w->maximumSize(), QSize(kWideWidth, kWindowHeight));
  EXPECT_EQ(extras->text(), "< Hide extras");
  extras->click();
  EXPECT_EQ(w->size(), QSize(kNarrowWidth, kWindowHeight));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
  EXPECT_EQ(extras->text(), "View extras >");
}

TEST_F(SkyfetchWindowTest, RunNamesWhatIsMissingAndPaintsIt) {
  MessageBoxResponder boxes;
  const auto w = window();
  // The name has an ending that is not accepted. The default code 4326 and percentage 1 are valid,
  // so exactly two items are named and the code field gets its neutral colour.
  widget<QLineEdit>(*w, "filename")->setText(work_.filePath("out.png"));
  widget<QPushButton>(*w, "b_Run")->click();
  ASSERT_EQ(boxes.seen().size(), 1);
  const common::MessageBoxSpec& box = boxes.seen().front();
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.title, "Missing/Incomplete information");
  EXPECT_EQ(box.text,
            "The following parameters are <b>not correct</b>:" + QString("&nbsp;").repeated(10) +
                "<i><br>- Area not frozen<br>- No filename selected</i>");
  EXPECT_EQ(box.informativeText, "Check below for details");
  EXPECT_TRUE(box.detailedText.contains("[visit epsg.io for more information on EPSG numbers];"));
  EXPECT_EQ(widget<QPushButton>(*w, "b_accept_freeze")->styleSheet(), "background-color: red;");
  EXPECT_EQ(widget<QLineEdit>(*w, "filename")->styleSheet(), "background-color: red;");
  EXPECT_EQ(widget<QLineEdit>(*w, "epsg")->styleSheet(), "background-color: #f0f0f0;");
  // A refused run must not have begun writing, not even the control file that goes with an image.
  EXPECT_FALSE(QFile::exists(work_.filePath("out.SFA")));
}

TEST_F(SkyfetchWindowTest, GrabWritesTheImageItsSideFilesAndTheSettings) {
  MessageBoxResponder boxes;
  const auto w = window();
  freezeOnWorld(*w);
  // The one box belongs to the import. Later counts build on it, so a second entry would mean that
  // the grab itself raised something.
  ASSERT_EQ(boxes.seen().size(), 1);
  EXPECT_EQ(boxes.seen().front().title, "Skyfetch - Import SFA file");
  // The five lines are there without a settled map, because the six-line file brings its own
  // corners.
  EXPECT_EQ(overview(*w).split('\n').size(), 5) << overview(*w);
  EXPECT_EQ(widget<QComboBox>(*w, "datasource")->currentText(), "_GoogleMap");
  EXPECT_EQ(widget<QSpinBox>(*w, "resolution")->value(), 50);

  // This code is the source's own system, which is why the log below says that no reprojection was
  // needed and why no second image is expected yet.
  grabWorld(*w, "3857");
  ASSERT_EQ(boxes.seen().size(), 1) << boxes.seen().back().text;
  for (const char* made : {"world.tif", "world.tfw", "world.SFA", "world.prj", "world.kml"}) {
    EXPECT_TRUE(QFile::exists(work_.filePath(made))) << made;
  }
  const QString log = widget<QPlainTextEdit>(*w, "processing_window")->toPlainText();
  EXPECT_TRUE(log.startsWith("File Name: '" + work_.filePath("world.tif") +
                             "'\nWMS: _GoogleMap\nPercentage: 50\nOutput projection: 3857\n"
                             "Output size: 128 x 107 pixels\n\nDownloading...\n0..."))
      << log;
  EXPECT_TRUE(log.contains("...100\nDONE!")) << log;
  EXPECT_TRUE(log.contains("Reprojection not necessary.")) << log;
  EXPECT_TRUE(log.endsWith("KML file created.\n\nWorkflow successfully completed!")) << log;
  EXPECT_EQ(w->width(), kWideWidth);  // the log is shown
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  EXPECT_TRUE(widget<QPushButton>(*w, "btn_reset")->isEnabled());
  const QString settings = settingsText();
  EXPECT_TRUE(settings.contains("datasource = _GoogleMap\n")) << settings;
  EXPECT_TRUE(settings.contains("filename = " + work_.filePath("world.tif") + "\n"));
  EXPECT_TRUE(settings.contains("resolution = 50\n"));
  // The import put the view back to its full size with the left edge at 50; the reset before it
  // had placed that edge at 80.
  EXPECT_TRUE(settings.contains("obj_x = 50\n"));
  // The side file reads back in the full form, not the six-line one, so a later import can restore
  // the view and sliders as well as the area.
  const auto control = readAreaControlFile(work_.filePath("world.SFA"));
  ASSERT_TRUE(std::holds_alternative<AreaControl>(control));
  EXPECT_EQ(std::get<AreaControl>(control).wms, "_GoogleMap");
  EXPECT_EQ(std::get<AreaControl>(control).epsg, "3857");

  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    w->show();
    w->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/skyfetch_after_grab.png");
  }

  // Another code: a reprojected copy with its own projection file.
  grabWorld(*w, "4326");
  ASSERT_EQ(boxes.seen().size(), 1) << boxes.seen().back().text;
  EXPECT_TRUE(QFile::exists(work_.filePath("world_4326.tif")));
  EXPECT_TRUE(readFile(work_.filePath("world_4326.prj")).contains("WGS 84"));
}

// A failed grab under an earlier grab's name: the box says why, the log claims no success, the
// earlier files keep their bytes and nothing of the failed grab is left; the settings still
// remember the grab.
TEST_F(SkyfetchWindowTest, FailedGrabShowsTheErrorAndLeavesTheEarlierGrab) {
  // The description now leads to a port without a listener. GDAL takes the listed status codes for
  // blank tiles, so that line is removed to keep a failed request from passing as an empty
  // picture.
  writeFile(installDir_.filePath("GDAL/_GoogleMap.xml"),
            testing::LoopbackTileServer::descriptionFor(common::testing::unusedLoopbackPort())
                .replace("<ZeroBlockHttpCodes>204,404</ZeroBlockHttpCodes>", "")
                .toUtf8());
  for (const char* suffix : {".tif", ".tfw", ".SFA", ".prj", ".kml"}) {
    // Each file gets its own recognisable content, so the comparison afterwards would notice one
    // that was rewritten or swapped, not only one that is gone.
    writeFile(work_.filePath(QString("world") + suffix), QByteArray("earlier grab ") + suffix);
  }
  MessageBoxResponder boxes;
  const auto w = window();
  freezeOnWorld(*w);
  // Listed after the import, which writes world.sfa into the same folder. Hidden entries are
  // included so that a temporary file with a leading dot would show up too.
  const QStringList before =
      QDir(work_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  grabWorld(*w, "4326");
  // One box from the import and one from the failure; the failure must not be reported twice.
  ASSERT_EQ(boxes.seen().size(), 2);
  const common::MessageBoxSpec& error = boxes.seen().back();
  EXPECT_EQ(error.title, "Skyfetch - ERROR");
  EXPECT_EQ(error.icon, QMessageBox::Warning);
  EXPECT_TRUE(error.text.startsWith("Something went wrong during the processing.<br>"))
      << error.text;
  EXPECT_EQ(QDir(work_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            before);
  for (const char* suffix : {".tif", ".tfw", ".SFA", ".prj", ".kml"}) {
    EXPECT_EQ(readFile(work_.filePath(QString("world") + suffix)),
              QByteArray("earlier grab ") + suffix);
  }
  const QString log = widget<QPlainTextEdit>(*w, "processing_window")->toPlainText();
  // None of the messages a successful grab writes may appear, even if some steps ran before the
  // error.
  for (const char* success : {"DONE!", "KML file created.", "Workflow"}) {
    EXPECT_FALSE(log.contains(success)) << log;
  }
  EXPECT_TRUE(log.endsWith("No file of this grab was kept.")) << log;
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  // The values are saved before the thread starts, so they stay whatever becomes of the grab.
  EXPECT_TRUE(settingsText().contains("filename = " + work_.filePath("world.tif") + "\n"));
}

// Cancel during the download: the window answers a click while the grab works, the grab stops,
// keeps nothing and leaves the earlier grab as it was, and the log and a box say so.
TEST_F(SkyfetchWindowTest, CancelStopsTheGrabAndKeepsNothing) {
  // Answers slowly so that the download is still under way for the clicks below. Declared before
  // the window, it goes on serving until the window is gone.
  const testing::MisbehavingTileServer slow("slow");
  writeFile(installDir_.filePath("GDAL/_GoogleMap.xml"),
            testing::LoopbackTileServer::descriptionFor(slow.port()).toUtf8());
  for (const char* suffix : {".tif", ".tfw", ".SFA", ".prj", ".kml"}) {
    writeFile(work_.filePath(QString("world") + suffix), QByteArray("earlier grab ") + suffix);
  }
  MessageBoxResponder boxes;
  const auto w = window();
  w->show();
  freezeOnWorld(*w);
  const QStringList before =
      QDir(work_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  auto* cancel = widget<QPushButton>(*w, "b_cancel");
  auto* log = widget<QPlainTextEdit>(*w, "processing_window");
  EXPECT_FALSE(cancel->isEnabled());

  startWorldGrab(*w, "4326");
  ASSERT_TRUE(w->isGrabbing());
  // Waits for this line so that the cancel falls into the download and not into the preparation
  // before it.
  ASSERT_TRUE(waitUntil([&] { return log->toPlainText().contains("Downloading..."); }, 60000))
      << log->toPlainText();
  // A click is answered while the grab works.
  auto* extras = widget<QPushButton>(*w, "b_viewprocessing");
  const int width = w->width();
  // The grab has opened the extras, so the first click narrows the window and the second widens it
  // again. That the width changes at all shows that events are handled while the thread works.
  extras->click();
  EXPECT_NE(w->width(), width);
  extras->click();
  // The clicks prove something only if the grab is still running after them.
  EXPECT_TRUE(w->isGrabbing());
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_FALSE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    w->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/skyfetch_grabbing.png");
  }

  cancel->click();
  ASSERT_TRUE(waitUntil([&] { return !w->isGrabbing(); }, 60000));
  // The box about the stop is shown in the same call that turns isGrabbing false, so it is already
  // counted when the wait returns.
  ASSERT_EQ(boxes.seen().size(), 2);
  EXPECT_EQ(boxes.seen().back().title, "Skyfetch - Stopped by the user");
  EXPECT_EQ(boxes.seen().back().icon, QMessageBox::Information);
  EXPECT_TRUE(log->toPlainText().endsWith("Stopped by the user.\nNo file of this grab was kept."))
      << log->toPlainText();
  EXPECT_EQ(QDir(work_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            before);
  for (const char* suffix : {".tif", ".tfw", ".SFA", ".prj", ".kml"}) {
    EXPECT_EQ(readFile(work_.filePath(QString("world") + suffix)),
              QByteArray("earlier grab ") + suffix);
  }
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  // Cancel was disabled by its own click and must stay so now that the other controls are back.
  EXPECT_FALSE(cancel->isEnabled());
}

TEST_F(SkyfetchWindowTest, PhotoImportCentresTheMapAndFreezesOnItsBounds) {
  MessageBoxResponder boxes;
  const auto w = window();
  const QString photo = work_.filePath("photo.jpg");
  // Works on a copy because the position is written into the file; the sample itself stays
  // unchanged for other tests.
  ASSERT_TRUE(QFile::copy(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg", photo));
  auto image = Exiv2::ImageFactory::open(photo.toStdString());
  image->readMetadata();
  image->exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "S";
  // Degrees, minutes and seconds as fractions: 33 + 30/60 = 33.5, negative for the south. The
  // longitude is 70 + 45/60 = 70.75, negative for the west. Both signs turn up in the centre line
  // at the end.
  image->exifData()["Exif.GPSInfo.GPSLatitude"] = "33/1 30/1 0/1";
  image->exifData()["Exif.GPSInfo.GPSLongitudeRef"] = "W";
  image->exifData()["Exif.GPSInfo.GPSLongitude"] = "70/1 45/1 0/1";
  image->writeMetadata();
  choosers_->file = photo;
  w->onEXIF();
  EXPECT_EQ(choosers_->titles.back(), "Select JPG file");
  ASSERT_EQ(boxes.seen().size(), 1);
  EXPECT_EQ(boxes.seen().front().title, "Skyfetch - Import Image");
  EXPECT_TRUE(boxes.seen().front().text.startsWith("Coordinates have been recognized"));
  // The area looks frozen at once, although the page is still loading; the overview follows when
  // the map has settled.
  EXPECT_FALSE(w->mapView()->isEnabled());
  waitForMap(*w);
  settleMap(*w);
  ASSERT_TRUE(waitUntil([&] { return !w->readoutPending(); }, 10000));
  const QStringList lines = overview(*w).split('\n');
  ASSERT_EQ(lines.size(), 5) << overview(*w);
  EXPECT_EQ(lines[2], "Z=16");
  // The centre comes back from the page, not from the photo, so this shows that the position went
  // through the reloaded map.
  EXPECT_EQ(lines[3], "C=-33.500000000,-70.750000000");
}

TEST_F(SkyfetchWindowTest, OrthophotoImportTakesItsExactExtentOrRefusesIt) {
  MessageBoxResponder boxes;
  const auto w = window();
  choosers_->file = QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif";
  w->onOrthophoto();
  ASSERT_EQ(boxes.seen().size(), 1);
  EXPECT_EQ(boxes.seen().back().title, "Skyfetch - Import Orthophoto");
  EXPECT_EQ(widget<QLineEdit>(*w, "epsg")->text(), "31985");
  EXPECT_EQ(widget<QLineEdit>(*w, "filename")->text(), "");
  // An orthophoto is shown with the view at full size, not in the narrower shape a reset gives.
  EXPECT_EQ(viewRect(*w), QRect(50, 130, 571, 300));
  EXPECT_FALSE(w->mapView()->isEnabled());
  // Nobody has settled the map here: the lines come from the raster's own extent.
  const QStringList lines = overview(*w).split('\n');
  ASSERT_EQ(lines.size(), 5) << overview(*w);
  // Olinda, Brazil: south of the equator, west of Greenwich.
  EXPECT_TRUE(lines[0].startsWith("TL=-7.95")) << lines[0];
  EXPECT_TRUE(lines[1].contains(",-34.8")) << lines[1];

  const QString notRaster = work_.filePath("notes.tif");
  writeFile(notRaster, "not a raster");
  choosers_->file = notRaster;
  w->onOrthophoto();
  ASSERT_EQ(boxes.seen().size(), 2);
  EXPECT_EQ(boxes.seen().back().title, "Skyfetch - Orthophoto");
  EXPECT_EQ(boxes.seen().back().text,
            "The orthophoto you selected doesn't seem to be in proper format<br>or projection is "
            "missing.");
  // The import resets the window before it reads the file, so a refusal leaves no trace of the
  // orthophoto imported before it.
  EXPECT_EQ(overview(*w), "");
}

// An orthophoto whose system has no EPSG code gives its area all the same; the output field
// stays empty but asks for a code and names the system, until a reset or a code.
TEST_F(SkyfetchWindowTest, OrthophotoWithoutCodeAsksForOne) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::gray);
  ASSERT_TRUE(image.save(work_.filePath("grid.png")));
  // A world file for pixels of one unit whose first pixel has its centre at 0.5, 3.5. Its corner
  // is therefore at 0, 4, and the four by four image covers 0 to 4 metres in both directions.
  writeFile(work_.filePath("grid.wld"), "1\n0\n0\n-1\n0.5\n3.5\n");
  writeFile(work_.filePath("grid.prj"),
            "PROJCS[\"Olinda local grid\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID["
            "\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
            "0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\","
            "0.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",-35.0],"
            "PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\","
            "1.0]]");
  MessageBoxResponder boxes;
  const auto w = window();
  choosers_->file = work_.filePath("grid.png");
  w->onOrthophoto();
  ASSERT_EQ(boxes.seen().size(), 1);
  EXPECT_EQ(boxes.seen().back().title, "Skyfetch - Import Orthophoto");
  // Four metres north of the equator are about 4 / 110574 = 0.000036 degrees, so the area is right
  // even without a code.
  EXPECT_TRUE(overview(*w).startsWith("TL=0.000036")) << overview(*w);
  const QLineEdit* epsg = widget<QLineEdit>(*w, "epsg");
  EXPECT_EQ(epsg->text(), "");
  EXPECT_EQ(epsg->styleSheet(), "background-color: red;");
  EXPECT_TRUE(epsg->toolTip().contains("\"Olinda local grid\" has no EPSG code"))
      << epsg->toolTip();

  // The reset brings back the default code and removes the note, which would otherwise describe a
  // raster that is no longer in use.
  w->onReset();
  EXPECT_EQ(epsg->text(), "4326");
  EXPECT_EQ(epsg->toolTip(), "");
  // An orthophoto with a code gives the field that code and its neutral colour back.
  choosers_->file = QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif";
  w->onOrthophoto();
  EXPECT_EQ(epsg->text(), "31985");
  EXPECT_EQ(epsg->styleSheet(), "background-color: #f0f0f0;");
}

TEST_F(SkyfetchWindowTest, ControlFileImportRestoresAnEarlierGrab) {
  MessageBoxResponder boxes;
  const auto w = window();
  AreaControl control;
  control.cX = "41.850000000";
  control.cY = "12.450000000";
  control.epsg = "32633";
  control.geometry = ViewRect{80, 140, 511, 280};
  control.hor = 12;
  control.ver = 10;
  control.res = 40;
  // Written in another case than the listed name, to show that the source of a control file is
  // found regardless of case as well.
  control.wms = "_ESRI_WORLDIMAGERY";
  control.zoom = "9";
  // Written with the program's own writer, so the import meets the same form that a grab leaves
  // beside its image.
  writeAreaControlFile(work_.filePath("rome.sfa"), control);
  choosers_->file = work_.filePath("rome.sfa");
  w->onSFA();
  EXPECT_EQ(choosers_->titles.back(), "Select SFA file");
  EXPECT_EQ(widget<QLineEdit>(*w, "epsg")->text(), "32633");
  EXPECT_EQ(widget<QLineEdit>(*w, "filename")->text(), "");
  EXPECT_EQ(widget<QSpinBox>(*w, "resolution")->value(), 40);
  EXPECT_EQ(widget<QComboBox>(*w, "datasource")->currentText(), "_ESRI_WorldImagery");
  EXPECT_EQ(viewRect(*w), QRect(80, 140, 511, 280));
  EXPECT_FALSE(w->mapView()->isEnabled());
  waitForMap(*w);
  // The full form takes its area from the map, so unlike the six-line file it needs a settled page
  // before the overview fills.
  settleMap(*w);
  ASSERT_TRUE(waitUntil([&] { return !w->readoutPending(); }, 10000));
  const QStringList lines = overview(*w).split('\n');
  ASSERT_EQ(lines.size(), 5) << overview(*w);
  EXPECT_EQ(lines[2], "Z=9");
  EXPECT_EQ(lines[3], "C=41.850000000,12.450000000");

  // A file the window cannot read goes to the crash handler.
  writeFile(work_.filePath("broken.sfa"), "[SFA]\nc_x = 1\n");
  choosers_->file = work_.filePath("broken.sfa");
  EXPECT_THROW(w->onSFA(), AreaControlFileError);
}

}  // namespace
}  // namespace kartilo::skyfetch

/*
 * Lets the user frame an area on a web map and downloads imagery of it on a worker thread. The
 * area reaches the overview text either from the page, asked by script after a freeze until the
 * map has settled, or straight from an imported file. onRun parses that text, so the grab takes
 * its area from nowhere else. The grab's thread gets copied values and answers through queued
 * calls until onGrabEnded gives the controls back. readoutGeneration_ tells the current freeze
 * from older page answers, and running_ holds off imports and closing during a grab.
 */
#include "skyfetch/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QTextCursor>
#include <QTimer>
#include <QWebEngineView>
#include <functional>
#include <iostream>
#include <variant>

#include "common/embedded_pages.h"
#include "common/folder_opener.h"
#include "common/form_loader.h"
#include "common/message_box.h"
#include "common/toolkit_config.h"
#include "common/toolkit_icon.h"
#include "skyfetch/core/area_control_file.h"
#include "skyfetch/core/area_imports.h"
#include "skyfetch/core/area_overview.h"
#include "skyfetch/core/exif_position.h"
#include "skyfetch/core/grab_driver.h"
#include "skyfetch/core/grab_sources.h"
#include "skyfetch/core/grab_values.h"
#include "skyfetch/core/orthophoto_area.h"
#include "skyfetch/core/run_validation.h"

namespace kartilo::skyfetch {
namespace {

using common::formWidget;

constexpr char kUnfrozenText[] = "Accept area and \nFreeze map boundaries";
constexpr char kUnfrozenStyle[] = "background-color: rgb(249, 249, 249);";
constexpr char kFrozenText[] = "Map frozen!\nClick again to edit";
constexpr char kFrozenStyle[] = "background-color:green;";
constexpr char kFreezeNeutralStyle[] = "background-color:#E1E1E1;";
constexpr char kFieldNeutralStyle[] = "background-color: #f0f0f0;";
constexpr char kFailedStyle[] = "background-color: red;";
// The place the view has with the sliders at 12 and 0, the positions onReset sets: 571 - 5 * 12 =
// 511 wide and 50 + 2.5 * 12 = 80 from the left. Changing one side alone would make the view jump
// at the next slider move.
constexpr ViewRect kResetViewRect{80, 130, 511, 300};

// A page that has loaded may not have reported its bounds yet (the map reports them when it
// first settles): the readout is asked again this often before the overview takes it as it is.
constexpr int kReadoutRetryMs = 200;
// Fifty questions have 49 pauses of 200 ms between them, so a map that never settles is given up
// after about 9.8 seconds plus the time its answers take.
constexpr int kReadoutAttempts = 50;

// The text is shown as markup, so callers escape what comes from outside, such as a source name or
// an exception's message, before they build it in.
void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
             const QString& richText) {
  common::showMessageBox(parent, common::richTextBox(icon, title, richText));
}

// The page gives six fields; before the map has first settled the zoom field is still empty.
bool readoutComplete(const QString& readout) {
  // An empty answer splits into one field and fails the count. "1,2,3,4,,5" has six fields but a
  // blank fifth, so it fails as well; with a 7 in that place it passes.
  const QStringList fields = readout.split(',');
  return fields.size() == 6 && !fields[4].trimmed().isEmpty();
}

}  // namespace

common::ProgramIdentity skyfetchIdentity() {
  common::ProgramIdentity identity;
  identity.formFile = "Skyfetch.ui";
  identity.titleName = "Skyfetch";
  identity.moduleName = "Skyfetch";
  identity.aboutTitle = "Skyfetch - About";
  identity.aboutBody =
      "It simplifies the download of freely accessible WMS imagery by selecting an area of "
      "interest.<br>It is built on <a href=\"https://gdal.org\">GDAL</a> and "
      "<a href=\"https://exiv2.org\">Exiv2</a>.";
  identity.crashLogName = "Skyfetch.log";
  identity.crashVersionName = "Skyfetch";
  identity.crashBoxTitle = "Skyfetch - Error";
  identity.helpPage = "Skyfetch.html";
  identity.iconBase64 = common::kToolkitIconIco;
  return identity;
}

// The order matters here: the widgets are looked up before anything uses them, the page or its
// offline replacement is chosen before getValues, which reads offline_, and the source list is
// filled before the stored source is selected.
MainWindow::MainWindow(const common::SettingsSnapshot& settings,
                       std::unique_ptr<common::FileChoosers> choosers)
    : ShellWindow(skyfetchIdentity(), settings), choosers_(std::move(choosers)) {
  setUpShell();
  freeze_ = formWidget<QPushButton>(this, "b_accept_freeze");
  run_ = formWidget<QPushButton>(this, "b_Run");
  cancel_ = formWidget<QPushButton>(this, "b_cancel");
  // Cancel has something to stop only during a grab; enable() switches it opposite to the other
  // controls.
  cancel_->setEnabled(false);
  progress_ = formWidget<QProgressBar>(this, "progBar");
  connect(&grab_, &common::RunController::progressed, progress_, &QProgressBar::setValue);
  connect(&grab_, &common::RunController::ended, this, &MainWindow::onGrabEnded);
  saveFile_ = formWidget<QPushButton>(this, "b_SaveFile");
  reset_ = formWidget<QPushButton>(this, "btn_reset");
  viewProcessing_ = formWidget<QPushButton>(this, "b_viewprocessing");
  datasource_ = formWidget<QComboBox>(this, "datasource");
  resolution_ = formWidget<QSpinBox>(this, "resolution");
  epsg_ = formWidget<QLineEdit>(this, "epsg");
  filename_ = formWidget<QLineEdit>(this, "filename");
  horizontal_ = formWidget<QSlider>(this, "horizontalSlider");
  vertical_ = formWidget<QSlider>(this, "verticalSlider");
  overview_ = formWidget<QPlainTextEdit>(this, "storevalues");
  log_ = formWidget<QPlainTextEdit>(this, "processing_window");
  // Only typed input is held to digits. The pattern also accepts an empty field, and setText goes
  // past a validator, so onRun still has the code checked.
  epsg_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), epsg_));

  // A child of the window itself, placed in window coordinates.
  view_ = new QWebEngineView(this);
  // These two are connected before any one-shot connection of requestReadout. Qt calls slots in
  // the order of their connection, so pageLoading_ is already false when a waiting readout is
  // asked for.
  connect(view_, &QWebEngineView::loadStarted, this, [this] { pageLoading_ = true; });
  connect(view_, &QWebEngineView::loadFinished, this, [this] { pageLoading_ = false; });
  placeView(kDefaultViewRect);
  if (probeInternet()) {
    loadMapPage(kDefaultCentreLat, "9.912855", "1");
  } else {
    // No map to frame an area on. A source on this computer still grabs an area given by an
    // orthophoto or an area-control file; a source on the network is refused when Grab is
    // pressed.
    offline_ = true;
    pageLoading_ = true;
    view_->setHtml(
        common::offline(common::ToolkitConfig::current(),
                        "The map needs it; sources on this computer still grab an area given with "
                        "Orthophoto... or SFA file..."));
    // A disabled view counts as frozen in onAcceptArea, so the first click on the freeze button
    // unfreezes the offline page and only the second one tries to freeze it.
    view_->setEnabled(false);
    freeze_->setText("No Internet!\nNo map to freeze.");
  }

  resize(kNarrowWidth, kWindowHeight);
  setMinimumSize(kNarrowWidth, kWindowHeight);
  // selectSource finds listed names only, so the list must be complete before getValues restores
  // the stored choice.
  datasource_->addItems(listSources(common::installationFile("GDAL")));
  getValues();
  runUpdateCadence();
}

MainWindow::~MainWindow() = default;

void MainWindow::loadMapPage(const QString& lat, const QString& lon, const QString& zoom) {
  const QString page = common::create_webpage(lat, lon, zoom, common::ToolkitConfig::current());
  // Set here rather than left to loadStarted, which may come later: a freeze requested right after
  // this call would otherwise question the page that is being replaced.
  pageLoading_ = true;
  view_->setHtml(page);
}

void MainWindow::loadDefaultMapPage() { loadMapPage(kDefaultCentreLat, kDefaultCentreLon, "1"); }

void MainWindow::selectSource(const QString& name) {
  // Stored and file names may differ from the listed ones in case only.
  const int index = datasource_->findText(name, Qt::MatchFixedString);
  // A name that is not listed leaves the current choice as it is.
  if (index >= 0) datasource_->setCurrentIndex(index);
}

void MainWindow::resetViewShape() {
  horizontal_->setValue(0);
  vertical_->setValue(0);
  placeView(kDefaultViewRect);
}

// Raising the number makes every question already under way stale: its timer or script answer
// compares the number it was given with this one and returns without touching the window. Such an
// answer no longer clears readoutPending_ either, so that is done here.
void MainWindow::dropPendingReadout() {
  ++readoutGeneration_;
  readoutPending_ = false;
}

ViewRect MainWindow::viewRect() const {
  const QRect g = view_->geometry();
  return ViewRect{g.x(), g.y(), g.width(), g.height()};
}

// Geometry and limits are set together so that the view keeps exactly this rectangle. The limits
// are opened first, then the rectangle is applied, then both limits close on the new size.
void MainWindow::placeView(const ViewRect& rect) {
  // A view narrower than its old minimum or wider than its old maximum would be clamped: the
  // new size becomes both.
  view_->setMinimumSize(0, 0);
  view_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  view_->setGeometry(rect.x, rect.y, rect.width, rect.height);
  view_->setFixedSize(rect.width, rect.height);
}

void MainWindow::onHorizontal() {
  // The current rectangle is passed along so that moving one slider keeps what the other one has
  // set.
  placeView(horizontalSliderView(horizontal_->value(), viewRect()));
}

void MainWindow::onVertical() { placeView(verticalSliderView(vertical_->value(), viewRect())); }

void MainWindow::getValues() { setValues(restoreStoredValues(storedTexts(settings()))); }

// The sliders come before placeView because moving them reshapes the view; placed last, the stored
// rectangle is the one that stays.
void MainWindow::setValues(const RestoredValues& values) {
  epsg_->setText(values.epsg);
  filename_->setText(outputFolderToShow(values.filename));
  horizontal_->setValue(values.hor);
  vertical_->setValue(values.ver);
  selectSource(values.datasource);
  placeView(values.view);
  // The offline page stays: there is no map to show the stored area on.
  if (!offline_) {
    // The centre is one text with latitude and longitude parted by a comma. value() gives an empty
    // text for a part that is not there, where indexing would go out of range.
    const QStringList centre = values.centre.split(',');
    loadMapPage(centre.value(0), centre.value(1), QString::number(values.zoom));
  }
  resolution_->setValue(values.resolution);
}

void MainWindow::saveLastValues(const GrabValues& values) {
  storeValues(settings().apppath, values);
}

// Disabling the view both stops the user from moving the map away from the accepted area and
// records that the area is frozen. The sliders rest because a change of the view's size would
// change the bounds.
void MainWindow::setFrozenLook() {
  view_->setEnabled(false);
  horizontal_->setEnabled(false);
  vertical_->setEnabled(false);
  freeze_->setText(kFrozenText);
  freeze_->setStyleSheet(kFrozenStyle);
}

void MainWindow::setUnfrozenLook() {
  view_->setEnabled(true);
  horizontal_->setEnabled(true);
  vertical_->setEnabled(true);
  freeze_->setText(kUnfrozenText);
  freeze_->setStyleSheet(kUnfrozenStyle);
}

// Works as a toggle on the view's enabled state. Earlier questions are dropped first in both
// directions: after an unfreeze a late answer would fill the overview again, and after a new
// freeze it could describe the previous area.
void MainWindow::onAcceptArea() {
  dropPendingReadout();
  if (view_->isEnabled()) {
    setFrozenLook();
    requestReadout();
  } else {
    setUnfrozenLook();
    overview_->clear();
  }
}

void MainWindow::requestReadout() {
  const int generation = readoutGeneration_;
  readoutPending_ = true;
  if (!pageLoading_) {
    askPageForBounds(generation, kReadoutAttempts);
    return;
  }
  // A page just loaded (an import, or the start) is asked once it has finished loading;
  // before that the script would run against the page it replaces.
  auto once = std::make_shared<QMetaObject::Connection>();
  *once = connect(view_, &QWebEngineView::loadFinished, this, [this, generation, once] {
    disconnect(*once);
    askPageForBounds(generation, kReadoutAttempts);
  });
}

// Each round asks once and either stores the result, gives up, or books the next round with one
// attempt fewer. The generation is compared both on entry, after a timer's pause, and in the
// callback, since the user may unfreeze or reset during either wait.
void MainWindow::askPageForBounds(int generation, int attemptsLeft) {
  if (generation != readoutGeneration_) return;
  // The script's answer comes back asynchronously and may find the window gone, so the callback
  // holds a guarded pointer that turns null instead of a plain this.
  const QPointer<MainWindow> self(this);
  view_->page()->runJavaScript(
      "typeof return_values === 'function' ? return_values() : null",
      [self, generation, attemptsLeft](const QVariant& result) {
        if (self == nullptr || generation != self->readoutGeneration_) return;
        // A page without the function answers null, which becomes an empty text and so counts as
        // incomplete.
        const QString readout = result.toString();
        // No answer yet on the map page: still loading (a load it replaced may have ended
        // first) or not yet settled. The offline page has none to give.
        if (!readoutComplete(readout) && !self->offline_ && attemptsLeft > 1) {
          QTimer::singleShot(kReadoutRetryMs, self, [self, generation, attemptsLeft] {
            if (self != nullptr) self->askPageForBounds(generation, attemptsLeft - 1);
          });
          return;
        }
        // Cleared only once the outcome is known, so readoutPending() stays true through all the
        // retries.
        self->readoutPending_ = false;
        if (!readoutComplete(readout)) {
          self->refuseFreeze();
          return;
        }
        self->showReadout(readout);
      });
}

void MainWindow::refuseFreeze() {
  setUnfrozenLook();
  overview_->clear();
  showBox(this, QMessageBox::Warning, "Skyfetch - Map not ready",
          offline_ ? QString("There is no map to take an area from: it needs an Internet "
                             "connection.<br>Give the area with <b>Orthophoto...</b> or <b>SFA "
                             "file...</b>, or connect and press <b>Reset</b>.")
                   : QString("The map has not reported its bounds (it has not loaded, or the "
                             "connection is too slow), so the area cannot be frozen.<br>Wait "
                             "until the map shows, then freeze again."));
}

void MainWindow::showReadout(const QString& readout) {
  // The comma-separated readout becomes the lines TL, BR, Z, C and A that the user sees and that
  // onRun later parses back into an area.
  overview_->setPlainText(pass_to_storevalues(readout));
}

// Every import starts from here as well, so nothing of an earlier area is left when the file
// dialog opens. The chosen source is kept.
void MainWindow::onReset() {
  resolution_->setValue(1);
  epsg_->setText("4326");
  // Removes the note that onOrthophoto leaves on the field when a raster's system has no code.
  epsg_->setToolTip({});
  horizontal_->setValue(12);
  vertical_->setValue(0);
  loadDefaultMapPage();
  dropPendingReadout();
  // Placed explicitly because a slider that already stands at its value sends no change signal and
  // so would not move the view.
  placeView(kResetViewRect);
  setUnfrozenLook();
  overview_->clear();
  filename_->clear();
  run_->setEnabled(true);
  offline_ = false;
}

void MainWindow::onSaveFile() {
  try {
    const QString chosen = choosers_->chooseSaveFile(
        this, "Save GeoTIFF file", QFileInfo(filename_->text()).absoluteFilePath(),
        "TIF files (*.tif)");
    if (chosen.isEmpty()) {
      // A cancelled dialog marks the field but keeps the name it already showed.
      filename_->setStyleSheet(kFailedStyle);
      return;
    }
    const bool hasExtension = chosen.endsWith(".tif") || chosen.endsWith(".TIF");
    // The two spellings .tif and .TIF are kept; any other ending counts as part of the name, so
    // "rome" becomes "rome.tif" and "rome.tiff" becomes "rome.tiff.tif".
    filename_->setText(QFileInfo(hasExtension ? chosen : chosen + ".tif").absoluteFilePath());
    filename_->setStyleSheet("background-color: rgb(240,240,240);");
  } catch (const std::exception& error) {
    std::cout << "Unexpected error:" << error.what() << std::endl;
  }
}

void MainWindow::openExtras() {
  setFixedSize(kWideWidth, kWindowHeight);
  viewProcessing_->setText("< Hide extras");
}

void MainWindow::onViewProcessing() {
  if (width() == kNarrowWidth) {
    openExtras();
  } else {
    viewProcessing_->setText("View extras >");
    setFixedSize(kNarrowWidth, kWindowHeight);
  }
}

void MainWindow::onEPSG() {
  epsg_->setFocus();
  epsg_->selectAll();
}

void MainWindow::onWMS() { datasource_->showPopup(); }

void MainWindow::warn_and_set(const QString& source) {
  QString message;
  if (source == "Image") {
    message =
        "Coordinates have been recognized and passed to the Google Preview Map.<br>Adjust the "
        "zoom and click to Freeze the map in order to proceed.";
  } else {
    // The area comes from the file, not from the page: freeze without asking the page.
    dropPendingReadout();
    setFrozenLook();
    const QString subject = source == "Orthophoto" ? "selected orthophoto" : "selected SFA file";
    message = "Google Preview Map may not match with the boundaries of the " + subject +
              "<br>but <b>correct values</b> have been set in 'Parameters overview'<br>(Use "
              "'View extras' button to check).";
  }
  showBox(this, QMessageBox::Warning, "Skyfetch - Import " + source, message);
}

// Qt stacks override cursors, so each push needs exactly one pop. The checks against running_ see
// to that: a second enable(false) pushes nothing, and an enable(true) without a grab pops nothing.
// running_ is therefore updated only after both checks.
void MainWindow::enable(bool on) {
  if (!on && !running_) QApplication::setOverrideCursor(Qt::WaitCursor);
  if (on && running_) QApplication::restoreOverrideCursor();
  running_ = !on;
  for (QWidget* control : std::initializer_list<QWidget*>{freeze_, datasource_, resolution_, epsg_,
                                                          saveFile_, reset_, run_}) {
    control->setEnabled(on);
  }
  cancel_->setEnabled(!on);
  // The window answers while the grab works: an import would reset the window under the
  // running grab, so its buttons rest too.
  for (const char* name : {"b_EXIF", "b_Orthophoto", "b_SFA"}) {
    if (auto* button = findChild<QPushButton*>(name)) button->setEnabled(on);
  }
}

bool MainWindow::importAllowed() const { return !running_; }

void MainWindow::closeEvent(QCloseEvent* event) {
  // The grab is stopped and its files removed before the window goes.
  if (running_) {
    // The close is put off, not refused: onGrabEnded calls close() again once running_ is false,
    // whether the grab was stopped or had just finished by itself.
    closeWhenStopped_ = true;
    onCancel();
    event->ignore();
    return;
  }
  ShellWindow::closeEvent(event);
}

void MainWindow::onCancel() {
  // Only asks for the stop. The controls stay as they are until onGrabEnded runs, and the button
  // is disabled so that the request is made once.
  if (!grab_.isRunning()) return;
  grab_.requestStop();
  cancel_->setEnabled(false);
  progress_->setFormat("Stopping... %p%");
}

void MainWindow::onRun() {
  if (overview_->document()->lineCount() > 5) {
    QFont smaller = overview_->font();
    if (smaller.pointSize() > 5) smaller.setPointSize(smaller.pointSize() - 4);
    overview_->setFont(smaller);
  }
  const QString gdalFolder = common::installationFile("GDAL");
  // Tested before the fields are checked, so a refusal for lack of a network leaves their colours
  // as they were.
  if (offline_ && sourceIsOnNetwork(gdalFolder, datasource_->currentText())) {
    showBox(this, QMessageBox::Warning, "Skyfetch - No Internet",
            "<b>" + datasource_->currentText().toHtmlEscaped() +
                "</b> is a source on the network, and there is no Internet connection.<br>"
                "Choose a source on this computer, or connect and press <b>Reset</b>.");
    return;
  }
  const std::optional<GrabArea> area = parseOverview(overview_->toPlainText());
  const RunCheck check = checkRun({area, epsg_->text(), filename_->text(), resolution_->value()});
  // All four fields are painted on every run, not just the failed ones, which takes the red off a
  // field that has been corrected since.
  freeze_->setStyleSheet(check.areaFrozen ? kFreezeNeutralStyle : kFailedStyle);
  epsg_->setStyleSheet(check.epsgValid ? kFieldNeutralStyle : kFailedStyle);
  filename_->setStyleSheet(check.filenameValid ? kFieldNeutralStyle : kFailedStyle);
  resolution_->setStyleSheet(check.percentageValid ? kFieldNeutralStyle : kFailedStyle);
  if (!check.ok()) {
    common::MessageBoxSpec box =
        common::richTextBox(QMessageBox::Critical, "Missing/Incomplete information",
                            missingInformationText(check.failedItems()));
    box.informativeText = "Check below for details";
    box.detailedText = missingInformationDetails(catalogueSiteHost(
        common::ToolkitConfig::current().value(common::ToolkitSetting::CatalogueBase)));
    common::showMessageBox(this, box);
    return;
  }

  GrabValues values;
  values.epsg = epsg_->text();
  values.outputPath = filename_->text();
  // The area is optional and may be read only because a run without a parsed area has already
  // failed the check above.
  values.area = *area;
  values.datasource = datasource_->currentText();
  values.view = viewRect();
  values.ver = vertical_->value();
  values.hor = horizontal_->value();
  values.resolution = resolution_->value();
  startGrab(values);
}

// Everything the thread needs is gathered here in the window's own thread and handed over by
// value, so the grab never reads a widget. The controls are locked before the thread starts, which
// keeps a second run or an import from slipping in between.
void MainWindow::startGrab(const GrabValues& values) {
  enable(false);
  progress_->setValue(0);
  progress_->resetFormat();
  if (width() == kNarrowWidth) openExtras();
  const QString workFolder = QDir(settings().apppath).filePath("WMS_OrthoPhotos");
  log_->clear();
  // The last values are a convenience for the next start; a settings folder that takes no file
  // is worth a line, not the grab.
  try {
    saveLastValues(values);
  } catch (const std::exception& error) {
    log_->appendPlainText("Settings not saved: " + QString::fromUtf8(error.what()) + "\n");
  }

  // The grab's thread reaches the window only through queued calls, which keep their order.
  const QPointer<MainWindow> window(this);
  // Wraps an action on the window as a queued call, so it runs in the window's thread. The guarded
  // pointer is tested again when the call is delivered, because the window may have closed while
  // it waited in the queue.
  const auto onWindow = [window](std::function<void(MainWindow&)> show) {
    QMetaObject::invokeMethod(
        window.data(),
        [window, show = std::move(show)] {
          if (window) show(*window);
        },
        Qt::QueuedConnection);
  };
  GrabCallbacks callbacks;
  callbacks.log = [onWindow](const QString& line) {
    onWindow([line](MainWindow& w) { w.log_->appendPlainText(line); });
  };
  callbacks.insert = [onWindow](const QString& text) {
    onWindow([text](MainWindow& w) {
      w.log_->moveCursor(QTextCursor::End);
      w.log_->insertPlainText(text);
    });
  };
  callbacks.reportError = [onWindow](const QString& richText) {
    onWindow([richText](MainWindow& w) {
      showBox(&w, QMessageBox::Warning, "Skyfetch - ERROR", richText);
    });
  };
  callbacks.openFolder = [onWindow](const QString& folder) {
    onWindow([folder](MainWindow&) { common::openFolderInFileManager(folder); });
  };
  callbacks.reportFailure = [onWindow](const QString& error) {
    onWindow([error](MainWindow& w) {
      showBox(&w, QMessageBox::Warning, "Skyfetch - ERROR", grabErrorText(error));
    });
  };
  *grabStopped_ = false;
  grab_.start([request = grabRequestFor(values, common::installationFile("GDAL")), workFolder,
               callbacks, config = common::ToolkitConfig::current(),
               stopped = grabStopped_](common::RunController& controller) mutable {
    // These two need the controller, which is known only inside the thread's function; that is why
    // the captured callbacks are changed there and the lambda is mutable. The flag behind
    // grabStopped_ is shared, so it outlives the window if the thread does, and it keeps the false
    // set before the start if runGrab throws.
    callbacks.percentDone = [&controller](int percent) { controller.progress(percent); };
    callbacks.stop = &controller.stopRequest();
    *stopped = runGrab(request, workFolder, callbacks, config) == GrabOutcome::kStopped;
  });
}

// The controls come back first, so that listeners to grabEnded and the close below meet a window
// that is no longer running. The rethrow has to stay last because it leaves the function.
void MainWindow::onGrabEnded() {
  enable(true);
  if (*grabStopped_ && !closeWhenStopped_) {
    showBox(this, QMessageBox::Information, "Skyfetch - Stopped by the user",
            "The grab was <b>stopped by the user</b>.<br>No file of it was kept; an earlier grab "
            "under the same name is as it was.");
  }
  emit grabEnded();
  if (closeWhenStopped_) close();
  // What the grab threw beyond its own failures goes to the crash handler, as before.
  if (grab_.failure()) std::rethrow_exception(grab_.failure());
}

void MainWindow::onEXIF() {
  if (!importAllowed()) return;
  onReset();
  const QString path = choosers_->chooseFile(this, "Select JPG file", "", "JPG files (*.jpg)");
  if (path.isEmpty()) return;
  PhotoPosition position;
  try {
    position = readPhotoPosition(path);
  } catch (const std::exception& error) {
    showBox(this, QMessageBox::Warning, "Skyfetch - Import Image",
            "The photo could not be read:<br>" + QString::fromUtf8(error.what()).toHtmlEscaped());
    return;
  }
  loadMapPage(decimalText(position.lat), decimalText(position.lon), QString::number(kPhotoZoom));
  warn_and_set("Image");
  // The reset has left the view enabled, so this toggle freezes it. It works whether or not the
  // new page has finished loading by now, since requestReadout waits for the load if it must.
  onAcceptArea();
}

void MainWindow::onOrthophoto() {
  if (!importAllowed()) return;
  onReset();
  epsg_->clear();
  const QString path =
      choosers_->chooseFile(this, "Select GeoTIFF", "", "GeoTIFF files (*.tif *.img)");
  if (path.isEmpty()) return;
  OrthophotoArea orthophoto;
  try {
    orthophoto = readOrthophotoArea(path);
  } catch (const std::exception&) {
    showBox(this, QMessageBox::Warning, "Skyfetch - Orthophoto", kOrthophotoRefusal);
    return;
  }
  epsg_->setText(orthophoto.epsg);
  // The area is known all the same, but the grab needs a code the raster does not give: the field
  // asks for it and says why.
  if (!orthophoto.codelessSystem.isEmpty()) {
    epsg_->setStyleSheet(kFailedStyle);
    epsg_->setToolTip("The orthophoto's system \"" + orthophoto.codelessSystem +
                      "\" has no EPSG code: type the code of the output system.");
  } else if (!orthophoto.epsg.isEmpty()) {
    epsg_->setStyleSheet(kFieldNeutralStyle);
  }
  // The reset left the horizontal slider at 12; an imported extent is shown with the view at its
  // full size instead.
  resetViewShape();
  datasource_->setCurrentIndex(0);
  const ImportedArea& area = orthophoto.area;
  try {
    loadMapPage(decimalText(area.centreLat), decimalText(area.centreLon), area.zoom);
  } catch (const std::exception&) {
    loadDefaultMapPage();
    showBox(this, QMessageBox::Warning, "Skyfetch - Orthophoto", kOrthophotoRefusal);
    return;
  }
  warn_and_set("Orthophoto");
  // Written after warn_and_set, which has dropped page questions, so the raster's exact extent is
  // not overwritten by the map's bounds.
  showReadout(area.readout);
}

void MainWindow::onSFA() {
  if (!importAllowed()) return;
  onReset();
  const QString path = choosers_->chooseFile(this, "Select SFA file", "", "SFA files (*.sfa)");
  if (path.isEmpty()) return;
  overview_->clear();
  // A file that cannot be read goes to the crash handler, which names what is wrong with it.
  const std::variant<ShortAreaFile, AreaControl> file = readAreaControlFile(path);
  filename_->clear();
  // The short form carries the corners themselves, so its area goes straight to the overview. The
  // full form below restores the view and the page instead, and lets the map report the bounds.
  if (const auto* shortForm = std::get_if<ShortAreaFile>(&file)) {
    const ImportedArea area = shortFormArea(*shortForm);
    resetViewShape();
    epsg_->clear();
    // A percentage outside 1 to 100, such as 0 or 150, leaves the 1 that the reset has set.
    if (shortForm->percentage >= 1 && shortForm->percentage <= 100) {
      resolution_->setValue(shortForm->percentage);
    }
    try {
      loadMapPage(decimalText(area.centreLat), decimalText(area.centreLon), area.zoom);
      warn_and_set("SFA file");
      showReadout(area.readout);
    } catch (...) {
      loadDefaultMapPage();
      throw;
    }
    selectSource(shortForm->source);
    return;
  }
  const AreaControl& control = std::get<AreaControl>(file);
  horizontal_->setValue(control.hor);
  vertical_->setValue(control.ver);
  // After the sliders, so that the file's own rectangle has the last word over the one they
  // produce.
  placeView(control.geometry);
  epsg_->setText(control.epsg);
  if (control.res >= 1 && control.res <= 100) resolution_->setValue(control.res);
  try {
    loadMapPage(control.cX, control.cY, control.zoom);
  } catch (const std::exception&) {
    loadDefaultMapPage();
  }
  selectSource(control.wms);
  // Asks the reloaded map for its bounds, unlike the short form, and so fills the overview only
  // after the page has settled.
  onAcceptArea();
}

}  // namespace kartilo::skyfetch

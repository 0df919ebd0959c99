#pragma once

#include <QString>
#include <memory>

#include "common/application_shell.h"
#include "common/file_choosers.h"
#include "common/run_controller.h"
#include "skyfetch/core/stored_values.h"
#include "skyfetch/core/view_geometry.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QWebEngineView;

namespace kartilo::skyfetch {

// What the shell needs to know about this program.
common::ProgramIdentity skyfetchIdentity();

// The window's fixed sizes: without and with the extras panel (log and parameters overview).
inline constexpr int kNarrowWidth = 661;
inline constexpr int kWideWidth = 1040;
inline constexpr int kWindowHeight = 740;

// Where the map page starts and where a reset takes it.
inline constexpr char kDefaultCentreLat[] = "33.840267942";
inline constexpr char kDefaultCentreLon[] = "9.912855000";

// The imagery grabber: an area frozen on the map page, a source, an output system and name, and
// the grab. The area maths, files and the grab itself live in skyfetch/core; the handlers read
// the widgets, call it and show the result.
class MainWindow : public common::ShellWindow {
  Q_OBJECT

 public:
  explicit MainWindow(
      const common::SettingsSnapshot& settings,
      std::unique_ptr<common::FileChoosers> choosers = std::make_unique<common::FileChoosers>());
  ~MainWindow() override;

  QWebEngineView* mapView() const { return view_; }
  // Whether an answer of the map page is still awaited for the overview.
  bool readoutPending() const { return readoutPending_; }

  // Shows the area of a readout of the map page (or of one an import builds) in the overview.
  void showReadout(const QString& readout);
  // The map gave no bounds: the area stays unfrozen and a box says why.
  void refuseFreeze();
  // Puts the stored values of the last grab into the window.
  void getValues();
  void setValues(const RestoredValues& values);
  // Rewrites section "Skyfetch" of the settings file with the values of a grab.
  void saveLastValues(const GrabValues& values);
  // Marks the area as set by an import: "Orthophoto", "Image" or "SFA file".
  void warn_and_set(const QString& source);
  // Switches the controls a grab must not touch off (with the wait cursor) or on again.
  void enable(bool on);
  // The grab of the values taken when Run was pressed, on a thread of its own, its log in the
  // extras panel; the window stays free to answer and to take Cancel.
  void startGrab(const GrabValues& values);
  // From the start of a grab until its end is shown.
  bool isGrabbing() const { return running_; }
  // Loads the map page at this centre and zoom (decimal texts, as the page takes them).
  void loadMapPage(const QString& lat, const QString& lon, const QString& zoom);

 public slots:
  void onAcceptArea();
  void onHorizontal();
  void onVertical();
  void onReset();
  void onSaveFile();
  void onViewProcessing();
  void onEPSG();
  void onWMS();
  void onRun();
  void onEXIF();
  void onOrthophoto();
  void onSFA();
  // Asks the grab to stop at GDAL's next progress report; nothing of it is kept.
  void onCancel();

 signals:
  // The grab has ended and the window is ready again.
  void grabEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ViewRect viewRect() const;
  void placeView(const ViewRect& rect);
  // Both sliders at 0 and the view at its full size, as an import starts from.
  void resetViewShape();
  void loadDefaultMapPage();
  // Selects the source of this name, compared without regard to case, when it is listed.
  void selectSource(const QString& name);
  // Forgets a page answer still on its way: it belongs to an area the user has left.
  void dropPendingReadout();
  void setFrozenLook();
  void setUnfrozenLook();
  void requestReadout();
  void askPageForBounds(int generation, int attemptsLeft);
  void openExtras();
  bool importAllowed() const;
  void onGrabEnded();

  std::unique_ptr<common::FileChoosers> choosers_;
  QWebEngineView* view_ = nullptr;
  bool offline_ = false;
  bool pageLoading_ = false;
  bool running_ = false;
  bool readoutPending_ = false;
  // Counts freezes and unfreezes, so a page answer that arrives after the user has moved on
  // is dropped.
  int readoutGeneration_ = 0;
  QPushButton* freeze_;
  QPushButton* run_;
  QPushButton* saveFile_;
  QPushButton* reset_;
  QPushButton* viewProcessing_;
  QComboBox* datasource_;
  QSpinBox* resolution_;
  QLineEdit* epsg_;
  QLineEdit* filename_;
  QSlider* horizontal_;
  QSlider* vertical_;
  QPlainTextEdit* overview_;
  QPlainTextEdit* log_;
  QPushButton* cancel_;
  QProgressBar* progress_;

  common::RunController grab_;
  // Whether the last grab stopped because it was asked to, as the grab's thread leaves it.
  std::shared_ptr<bool> grabStopped_ = std::make_shared<bool>(false);
  bool closeWhenStopped_ = false;
};

}  // namespace kartilo::skyfetch

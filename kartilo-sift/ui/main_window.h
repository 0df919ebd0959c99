#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <memory>

#include "common/application_shell.h"
#include "common/file_choosers.h"
#include "common/run_controller.h"
#include "kartilo-sift/core/georeferenced_photo.h"
#include "kartilo-sift/core/georeferencing_run.h"
#include "kartilo-sift/core/run_inputs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;

namespace kartilo::sift {

// What the shell needs to know about this program.
common::ProgramIdentity siftIdentity();

// The window's fixed sizes: without and with the extras area (processing log, last run).
inline constexpr int kNarrowWidth = 661;
inline constexpr int kWideWidth = 1040;
inline constexpr int kWindowHeight = 806;

// The georeferencing window: options, choosers, previews. The work itself is done by the core
// (kartilo-sift/core and common); the handlers read the widgets, call it and show the result.
class MainWindow : public common::ShellWindow {
  Q_OBJECT

 public:
  explicit MainWindow(
      const common::SettingsSnapshot& settings,
      std::unique_ptr<common::FileChoosers> choosers = std::make_unique<common::FileChoosers>());
  ~MainWindow() override;

  // The current text of a key, read from the file now.
  QString reloadvar(common::SettingKey key) const;
  // Sets keys in the settings file.
  void store_ini_Values(const common::SettingValues& values);
  // Puts the stored options into the widgets.
  void getValues();
  // Detects the base image's reference system and shows it (code, colours, warning).
  void get_epsg_for_gui(const QString& path);
  // The preview of the base image ("base") or of the dataset image ("d_set").
  void ImglibOrGDAL(const QString& path, const QString& mode, const QString& which);
  // Appends one entry to the processing log, on a new line.
  void log(const QString& text);

  // The dataset images of the field: the chooser's own list while the field shows it (so that a
  // comma inside a file name stays in the name), otherwise the text split at ", ".
  QStringList datasetList() const;
  // More than one dataset image is chosen.
  bool isBatch() const;

  // The input check of a run: colours the fields, fills the summary or shows what is missing.
  bool check_and_prepare();
  // Switches the controls a run must not touch off (with the wait cursor) or on again.
  void enable(bool on);
  // From Run until the run's last box is answered.
  bool isRunning() const { return running_; }
  // Shows a run's overview picture (overview.png) in the extras area, scaled to fit beside the
  // log, and opens that area; for the end of a run. A picture that cannot be read leaves a note
  // with the reason there instead.
  void showOverview(const QString& path);

 public slots:
  void onBaseImage();
  void onDataset();
  void onBaseTyped();
  void onDatasetTyped();
  void onRotChange();
  void onDescriptorChange();
  void onAlgorithm();
  void onSubsample();
  void onSubChanged();
  void onFullRes();
  void onRefine();
  void onOutputFolder();
  void onTerrainModel();
  void onWarpChange();
  void onViewProcessing();
  void onRun();
  // Asks the run to stop: before the next image, or at once while the matcher runs.
  void onCancel();

 signals:
  // The run has ended and its last box was answered.
  void runEnded();

 protected:
  // Closing during a run asks it to stop; the window closes when it has.
  void closeEvent(QCloseEvent* event) override;

 private:
  // What follows a run on the window's thread: the boxes, the overview, the controls.
  void onRunEnded();
  // The run's last box, from what it came to; none for a window being closed.
  void tellRunEnd();
  void showImagesDone(int done, int chosen);
  void showPicture(QLabel* label, const char* base64);
  void restoreSelection(QComboBox* box, const QString& stored);
  void removeEntry(QComboBox* box, const QString& name);
  void showFullSizePointsChoice();
  // After a base image or dataset images were chosen or typed: stored as the last place,
  // previewed, and for the base its reference system looked up.
  void showBaseImage(const QString& path);
  void showDatasets(const QStringList& paths);

  RunInputs currentInputs() const;
  // How the GeoTIFF is bent, as the choice shows it.
  PhotoWarp chosenWarp() const;
  void storeRunSettings(const RunInputs& inputs, const QStringList& datasets);
  void showNotice(const QString& title, const QString& richText, common::SettingKey hideKey,
                  bool& hidden);

  std::unique_ptr<common::FileChoosers> choosers_;
  // Notices the user asked not to see again, for the rest of this session too.
  // Whether the user asked for the full-size control points before a full-resolution or refined
  // run made them necessary.
  bool saveOriginalChoice_ = false;
  bool superglueNoticeHidden_ = false;
  bool completionNoticeHidden_ = false;
  // What the dataset chooser last gave (or the typed paths last shown), in its order.
  QStringList chosenDatasets_;
  // The base image last shown, so that leaving its field unchanged looks nothing up again.
  QString shownBase_;
  QLabel* iconBase_;
  QLabel* iconDataset_;
  QLineEdit* pathBase_;
  QLineEdit* recognizedEpsg_;
  QLineEdit* datasetFiles_;
  QComboBox* rotate_;
  QComboBox* descriptor_;
  QComboBox* matcher_;
  QSlider* slider_;
  QLineEdit* subsampling_;
  QCheckBox* fullRes_;
  QCheckBox* saveOriginal_;
  QCheckBox* refine_;
  QCheckBox* kml_;
  QCheckBox* geotiff_;
  QLineEdit* outputEpsg_;
  QLineEdit* outputFolder_;
  QLineEdit* terrainModel_;
  QComboBox* warp_;
  QPushButton* viewProcessing_;
  QPlainTextEdit* log_;
  QLabel* overview_;
  QString overviewPlaceholder_;
  QPushButton* cancel_;
  QProgressBar* progress_;

  // The run on its own thread, and what the window keeps of it until it ends.
  common::RunController run_;
  std::shared_ptr<RunOutcome> outcome_;
  QString runOutputFolder_;
  bool running_ = false;
  bool closeWhenStopped_ = false;
};

}  // namespace kartilo::sift

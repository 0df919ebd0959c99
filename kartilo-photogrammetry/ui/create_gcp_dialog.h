#pragma once

#include <QDialog>
#include <memory>

#include "common/file_choosers.h"
#include "common/run_controller.h"
#include "common/settings_store.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace kartilo::photogrammetry {

// The ground-control list builder: the folder of a georeferencing run, the reference systems,
// the elevation provider and the minimum of observations; the build itself is the core's.
class CreateGCP_ui : public QDialog {
  Q_OBJECT

 public:
  CreateGCP_ui(
      QWidget* parent, common::SettingsSnapshot settings,
      std::unique_ptr<common::FileChoosers> choosers = std::make_unique<common::FileChoosers>());

  // Reads the folder's input reference system into the EPSG fields.
  void checkproj(const QString& folder);
  void errorproj();
  void errorwithz();
  void storeValues();
  // From Create until the build's last box is answered.
  bool isBuilding() const { return build_.isRunning() || ending_; }

 public slots:
  void onFolder();
  void onProvider();
  void onRun();
  void setColor();
  // Asks the build to stop before the next point's altitude; nothing is written.
  void onCancel();
  // Escape and closing during a build ask it to stop; the dialog closes when it has.
  void reject() override;

 private:
  // The build's last boxes, on the dialog's thread.
  void onBuildEnded();
  void showBuildEnd();

  common::SettingsSnapshot settings_;
  std::unique_ptr<common::FileChoosers> choosers_;
  QLineEdit* folder_;
  QLineEdit* inEpsg_;
  QLineEdit* outEpsg_;
  QComboBox* provider_;
  QLineEdit* providerEpsg_;
  QSpinBox* minimum_;
  QProgressBar* progress_;
  QPushButton* run_;
  QPushButton* cancel_;

  // The build on its own thread; the inputs and result it shares with the dialog.
  common::RunController build_;
  struct Build;
  std::shared_ptr<Build> current_;
  bool ending_ = false;
  bool closeWhenStopped_ = false;
};

}  // namespace kartilo::photogrammetry

/*
 * Gathers the inputs of a ground-control build in a form, runs the build on a worker thread and
 * reports how it ended. Choosing a folder or a provider fills the EPSG fields; onRun checks them,
 * copies them into a shared Build and starts the worker, which touches no input widget. When the
 * controller signals the end, onBuildEnded shows the boxes and then carries out a close that was
 * put off during the build. The flag ending_ keeps the dialog counted as building until those
 * boxes are answered, so that no second run can replace the Build they describe.
 */
#include "kartilo-photogrammetry/ui/create_gcp_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QUrl>

#include "common/application_shell.h"
#include "common/folder_opener.h"
#include "common/form_loader.h"
#include "common/message_box.h"
#include "common/toolkit_config.h"
#include "kartilo-photogrammetry/core/dtm_altitudes.h"
#include "kartilo-photogrammetry/core/elevation_service.h"
#include "kartilo-photogrammetry/core/gcp_list_builder.h"
#include "kartilo-photogrammetry/core/provider_choice.h"
#include "kartilo-photogrammetry/core/reference_codes.h"

namespace kartilo::photogrammetry {
namespace {

using common::formWidget;

constexpr char kWhite[] = "background-color: white;";
constexpr char kRed[] = "background-color: red;";

// The main text is shown as HTML, so callers must escape whatever they insert into it.
void showCritical(QWidget* parent, const QString& title, const QString& richText,
                  const QString& informative = {}, const QString& details = {}) {
  common::MessageBoxSpec box = common::richTextBox(QMessageBox::Critical, title, richText);
  box.informativeText = informative;
  box.detailedText = details;
  common::showMessageBox(parent, box);
}

}  // namespace

// What a build and the dialog share: the inputs it was started with and what it came to.
struct CreateGCP_ui::Build {
  // Set by onRun before the worker starts and not changed afterwards.
  GcpBuildInputs inputs;
  // Assigned by the worker when createlist returns; if it throws, this keeps its default value, so
  // build_.failure() has to be looked at first.
  GcpBuildResult result;
};

CreateGCP_ui::CreateGCP_ui(QWidget* parent, common::SettingsSnapshot settings,
                           std::unique_ptr<common::FileChoosers> choosers)
    : QDialog(parent), settings_(std::move(settings)), choosers_(std::move(choosers)) {
  // The form must be loaded first: the lookups below find its widgets by their object names, which
  // have to match those in create_gcp.ui.
  common::loadForm(this, common::installationFile("create_gcp.ui"));
  setWindowIcon(common::programIcon());
  folder_ = formWidget<QLineEdit>(this, "files_path");
  inEpsg_ = formWidget<QLineEdit>(this, "in_EPSG");
  outEpsg_ = formWidget<QLineEdit>(this, "out_EPSG");
  provider_ = formWidget<QComboBox>(this, "combo_Provider");
  providerEpsg_ = formWidget<QLineEdit>(this, "providerEPSG");
  minimum_ = formWidget<QSpinBox>(this, "spinBox");
  progress_ = formWidget<QProgressBar>(this, "progressBar");
  run_ = formWidget<QPushButton>(this, "b_Run");
  cancel_ = formWidget<QPushButton>(this, "b_cancel");
  cancel_->setEnabled(false);
  connect(&build_, &common::RunController::progressed, progress_, &QProgressBar::setValue);
  connect(&build_, &common::RunController::ended, this, &CreateGCP_ui::onBuildEnded);
  // Adding entries to an empty combo box selects the first one, here the browse entry. The blocker
  // lasts to the end of the constructor, so neither that nor the reset to -1 opens the chooser.
  const QSignalBlocker quiet(provider_);
  provider_->clear();
  provider_->addItems({kBrowseProviderEntry, kElevationServiceEntry});
  // Nothing chosen at first: choosing the browse entry is then a change, which opens the
  // chooser (a combo box says nothing when its current entry is chosen again).
  provider_->setPlaceholderText(QStringLiteral("choose a DTM or the elevation service"));
  provider_->setCurrentIndex(-1);
}

void CreateGCP_ui::onFolder() {
  const QString folder = choosers_->chooseFolder(this, "Select the folder produced by Kartilo-SIFT",
                                                 settings_.value(common::SettingKey::LastProcfold));
  if (folder.isEmpty()) return;
  folder_->setText(folder);
  checkproj(folder);
}

// Three outcomes: no text leaves both fields empty and red; text without a code stays in the input
// field for the user to see, with both fields red; a code such as 32725 goes into both fields as
// the plain number.
void CreateGCP_ui::checkproj(const QString& folder) {
  inEpsg_->clear();
  outEpsg_->clear();
  const FolderReference reference = folderReference(folder);
  if (reference.inEpsgText.isEmpty()) {
    errorproj();
    return;
  }
  // White comes before the check of the code, because errorproj below may still turn the fields
  // red.
  inEpsg_->setStyleSheet(kWhite);
  outEpsg_->setStyleSheet(kWhite);
  inEpsg_->setText(reference.inEpsgText);
  if (!reference.code) {
    errorproj();
    return;
  }
  inEpsg_->setText(QString::number(*reference.code));
  outEpsg_->setText(QString::number(*reference.code));
}

void CreateGCP_ui::errorproj() {
  showCritical(this, "Problem with projection file",
               "It was not possible to determine the input <br>projection system for the "
               "specific folder.",
               "Check below for details",
               "This problems is normally due to the absence of \"*.prj\" file in the folder or "
               "due to multiple prj in the same folder.\nWe suggest to double check the folder "
               "content and repeat the process if necessary.\nIn alternative, you can put the "
               "correct EPSG value in the fields below if you know them.");
  inEpsg_->setStyleSheet(kRed);
  outEpsg_->setStyleSheet(kRed);
}

void CreateGCP_ui::errorwithz() {
  const QString support =
      common::ToolkitConfig::current().value(common::ToolkitSetting::SupportMail);
  showCritical(this, "Error with altitude",
               "There was a problem with the extraction of the altitude. <br>Please double check "
               "that your connection is working if you selected OpenTopoData API<br>or that the "
               "DTM that you pick-up contains altitude information for the specific processed "
               "images.<br><br>If you still experience problems,<br>please get in contact with "
               "the author <a href=\"mailto:" +
                   support.toHtmlEscaped() + "\">" + support.toHtmlEscaped() + "</a>.");
}

// Handles a change of the provider entry. The browse entry is not a provider itself: it opens the
// chooser, and the chosen path becomes an entry of its own and is selected in its place.
void CreateGCP_ui::onProvider() {
  const QString entry = provider_->currentText();
  if (entry != kBrowseProviderEntry) {
    providerEpsg_->setText(providerEpsgForEntry(entry, providerEpsg_->text()));
    return;
  }
  const QString dtm = choosers_->chooseFile(
      this, "Select DTM", settings_.value(common::SettingKey::LastMultiFolder), "DTM file (*.tif)");
  if (dtm.isEmpty()) {
    // Cancelled: back to no choice, so that the browse entry opens the chooser again.
    const QSignalBlocker quiet(provider_);
    provider_->setCurrentIndex(-1);
    return;
  }
  {
    // The new entry's code is set right below; selecting it must not ask a second time.
    const QSignalBlocker quiet(provider_);
    provider_->addItem(dtm);
    provider_->setCurrentIndex(provider_->findText(dtm, Qt::MatchFixedString));
  }
  const QString code = dtmProviderEpsg(dtm);
  bool known = false;
  // Text that is not a number converts to 0, so an empty code and "0" both go on to the red field,
  // while "32725" is accepted.
  if (code.toInt(&known) > 0 && known) {
    providerEpsg_->setText(code);
    providerEpsg_->setStyleSheet(kWhite);
    return;
  }
  // No system the DTM names: the field asks for its code rather than pass on a placeholder.
  providerEpsg_->clear();
  providerEpsg_->setStyleSheet(kRed);
  providerEpsg_->setToolTip(
      QStringLiteral("Type the EPSG code of the DTM: neither the DTM nor a "
                     "\".prj\" beside it names one."));
}

void CreateGCP_ui::setColor() {
  // No widget may have the focus, in which case there is nothing to recolour.
  if (QWidget* focused = QApplication::focusWidget()) focused->setStyleSheet(kWhite);
}

// onRun calls this once the fields have passed its check: a refused run stores nothing, while a
// build that later fails or is stopped still has its folder and output code remembered.
void CreateGCP_ui::storeValues() {
  common::updateSettings(settings_.apppath, {{common::SettingKey::OutEpsg, outEpsg_->text()},
                                             {common::SettingKey::LastProcfold, folder_->text()}});
}

void CreateGCP_ui::onRun() {
  // The Create button is enabled again before the last boxes are answered, so its state alone is
  // not enough. A run started then would replace current_ while showBuildEnd still holds
  // references into it.
  if (isBuilding()) return;
  // The service is asked in WGS 84 longitude and latitude, so its code replaces whatever the field
  // held.
  if (provider_->currentText() == kElevationServiceEntry) providerEpsg_->setText("4326");
  progress_->setValue(10);
  // One reading of the widgets serves both the check and the build. With no provider chosen the
  // combo box gives an empty text.
  const RunFields fields{folder_->text(), inEpsg_->text(), outEpsg_->text(),
                         provider_->currentText(), providerEpsg_->text()};
  if (runInformationMissing(fields)) {
    showCritical(this, "Missing information",
                 "Attention, some information are <b>missing</b>.<br>Please double check that you "
                 "selected correct folder and all the coordinate projection systems have been "
                 "recognized automatically or entered manually.");
    return;
  }
  storeValues();

  GcpBuildInputs inputs;
  inputs.folder = fields.folder;
  inputs.inEpsg = fields.inEpsg;
  inputs.outEpsg = fields.outEpsg;
  inputs.providerEpsg = fields.providerEpsg;
  inputs.minimumObservations = minimum_->value();
  inputs.makerSite = common::ToolkitConfig::current().value(common::ToolkitSetting::MakerSite);
  // Each run gets a Build of its own, owned jointly by the dialog and the worker, so it lives as
  // long as either needs it.
  current_ = std::make_shared<Build>();
  current_->inputs = inputs;
  const QString provider = fields.provider;
  // Read here: the configuration belongs to this thread.
  const ElevationServiceOptions service = defaultElevationServiceOptions();
  const QPointer<CreateGCP_ui> dialog(this);
  run_->setEnabled(false);
  cancel_->setEnabled(true);
  // The altitudes may take a request each to the elevation service: the build runs on its own
  // thread and the dialog stays free to answer and to take Cancel.
  build_.start([build = current_, provider, service, dialog](common::RunController& controller) {
    // The source is created and destroyed on the worker thread. Any entry other than the service
    // is taken as the path of a DTM.
    std::unique_ptr<AltitudeSource> altitudes;
    if (provider == kElevationServiceEntry) {
      altitudes = std::make_unique<ElevationService>(service);
    } else {
      altitudes = std::make_unique<DtmAltitudes>(provider);
    }
    build->result = createlist(
        build->inputs, *altitudes, [&controller](int percent) { controller.progress(percent); },
        [dialog](const AltitudeFailure&) {
          // Widgets belong to the dialog's thread, so the box is posted there as a queued call;
          // the worker goes on without waiting for the answer.
          QMetaObject::invokeMethod(
              dialog.data(),
              [dialog] {
                if (dialog) dialog->errorwithz();
              },
              Qt::QueuedConnection);
        },
        &controller.stopRequest());
  });
}

// Only asks for the stop and returns at once. The button goes grey so that it isn't pressed twice,
// and onBuildEnded resets both buttons when the worker has ended.
void CreateGCP_ui::onCancel() {
  if (!build_.isRunning()) return;
  build_.requestStop();
  cancel_->setEnabled(false);
}

void CreateGCP_ui::reject() {
  if (!isBuilding()) {
    QDialog::reject();
    return;
  }
  // The flag is read after the last box. If the worker has already ended and only a box is open,
  // onCancel does nothing and the dialog still closes once that box is answered.
  closeWhenStopped_ = true;
  onCancel();
}

void CreateGCP_ui::onBuildEnded() {
  // Set before any box opens: a box lets events through, and with the worker ended this flag alone
  // keeps isBuilding() true.
  ending_ = true;
  run_->setEnabled(true);
  cancel_->setEnabled(false);
  const auto settle = [this] {
    ending_ = false;
    if (closeWhenStopped_) {
      // Cleared before closing, so that a later build in the same dialog does not close it by
      // itself.
      closeWhenStopped_ = false;
      QDialog::reject();
    }
  };
  try {
    showBuildEnd();
  } catch (...) {
    // Without this a throw would leave ending_ set, and onRun would refuse every later run.
    settle();
    throw;
  }
  settle();
}

// The order matters: a failure leaves no result to report, so it comes first and returns. Skipped
// lines are then told whether or not anything was built, since they may explain a missing point.
// The last box is either the reason nothing was built or the list of written files.
void CreateGCP_ui::showBuildEnd() {
  const GcpBuildInputs& inputs = current_->inputs;
  const GcpBuildResult& result = current_->result;
  if (const std::exception_ptr failure = build_.failure()) {
    progress_->setValue(0);
    // Rethrowing sorts the failure by type. One that is not a std::exception passes both handlers
    // and reaches onBuildEnded, which settles its flags and throws it on.
    try {
      std::rethrow_exception(failure);
    } catch (const common::StoppedByUserError&) {
      // Whoever closed the dialog asked for the stop and needs no box about it; other failures are
      // shown even then.
      if (closeWhenStopped_) return;
      common::MessageBoxSpec box;
      box.icon = QMessageBox::Information;
      box.title = "Kartilo-Photogrammetry - Stopped by the user";
      box.text = QString(common::kStoppedByUser) +
                 ": no ground-control file was written; the earlier files in GCPs are as they "
                 "were.";
      common::showMessageBox(this, box);
    } catch (const std::exception& error) {
      // A full disk, a photo name the files cannot carry, a point file or code that cannot be
      // used: the earlier files stay, and the user can act on the message.
      showCritical(this, "Kartilo-Photogrammetry - Ground control not written",
                   QString::fromUtf8(error.what()).toHtmlEscaped());
    }
    return;
  }
  progress_->setValue(100);
  if (!result.skippedLines.empty()) {
    QStringList lines;
    for (const SkippedLine& skipped : result.skippedLines) {
      lines << QStringLiteral("%1, line %2: %3")
                   .arg(QDir::toNativeSeparators(skipped.file))
                   .arg(skipped.line)
                   .arg(skipped.text);
    }
    common::MessageBoxSpec box;
    box.icon = QMessageBox::Warning;
    box.title = "Kartilo-Photogrammetry - Lines skipped";
    box.text = QStringLiteral(
                   "%1 accepted lines of the point files hold a number that is not "
                   "finite (nan, inf) and were left out.")
                   .arg(result.skippedLines.size());
    box.informativeText = "Check below for details";
    box.detailedText = lines.join('\n');
    common::showMessageBox(this, box);
  }
  if (!result.built()) {
    common::MessageBoxSpec box;
    // Too few shared points is an ordinary outcome and gets an information box; any other end
    // without files is shown as critical, under the altitude title.
    box.icon = result.end == GcpBuildEnd::NothingToBuild ? QMessageBox::Information
                                                         : QMessageBox::Critical;
    box.title = result.end == GcpBuildEnd::NothingToBuild
                    ? "Kartilo-Photogrammetry - Nothing to build"
                    : "Kartilo-Photogrammetry - No altitude";
    box.text = notBuiltMessage(result, inputs);
    common::showMessageBox(this, box);
    return;
  }
  // The box a user waits for: what was written, where, and what the OpenDroneMap file lacks.
  common::MessageBoxSpec done;
  done.icon = QMessageBox::Information;
  done.title = "Kartilo-Photogrammetry - Ground control written";
  QString text = QStringLiteral(
                     "%1 ground-control points (seen in at least %2 photos) written "
                     "into %3:<br>")
                     .arg(result.sharedPoints)
                     .arg(inputs.minimumObservations)
                     .arg(QDir::toNativeSeparators(result.gcpFolder).toHtmlEscaped());
  for (const QString& file : result.files) {
    text += "- " + QFileInfo(file).fileName().toHtmlEscaped() + "<br>";
  }
  // Rows are counted, not points: one point without altitude that two photos share gives "2 rows
  // of points without altitude".
  if (result.odmRowsWithoutAltitude > 0 || !result.odmImagesLeftOut.isEmpty()) {
    QStringList parts;
    if (result.odmRowsWithoutAltitude > 0) {
      parts << QStringLiteral("%1 rows of points without altitude")
                   .arg(result.odmRowsWithoutAltitude);
    }
    if (!result.odmImagesLeftOut.isEmpty()) {
      parts << QStringLiteral("the rows of the photos %1, whose names hold white space")
                   .arg(result.odmImagesLeftOut.join(QStringLiteral(", ")));
    }
    // The last entry of result.files is taken for the OpenDroneMap file, so the builder has to
    // list it last. With both reasons present the phrases are joined by "and".
    text +=
        QStringLiteral("<br>The OpenDroneMap file %1 leaves out %2.")
            .arg(QFileInfo(result.files.last()).fileName(), parts.join(" and ").toHtmlEscaped());
  }
  done.text = text;
  common::showMessageBox(this, done);
  // Reached only after a complete build; the earlier returns leave the file manager closed.
  common::openFolderInFileManager(result.gcpFolder);
}

}  // namespace kartilo::photogrammetry

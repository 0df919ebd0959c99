#include "kartilo-sift/ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSysInfo>
#include <iostream>

#include "common/crs_detection.h"
#include "common/folder_opener.h"
#include "common/form_loader.h"
#include "common/image_file_check.h"
#include "common/message_box.h"
#include "common/toolkit_icon.h"
#include "common/version_info.h"
#include "kartilo-sift/core/georeferencing_run.h"
#include "kartilo-sift/core/input_guard.h"
#include "kartilo-sift/core/matcher_choices.h"
#include "kartilo-sift/core/preview.h"
#include "kartilo-sift/core/rotated_preview.h"
#include "kartilo-sift/core/run_inputs.h"
#include "kartilo-sift/ui/embedded_pictures.h"

namespace kartilo::sift {
namespace {

using common::formWidget;
using common::SettingKey;

constexpr char kNeutralStyle[] = "background-color: #f0f0f0;";
constexpr char kOrangeStyle[] = "background-color: orange;";
constexpr int kSliderLimit = 15000;

QPixmap pictureFromBase64(const char* base64) {
  QPixmap picture;
  picture.loadFromData(QByteArray::fromBase64(QByteArray(base64)));
  return picture;
}

void showWarning(QWidget* parent, const QString& title, const QString& richText) {
  common::showMessageBox(parent, common::richTextBox(QMessageBox::Warning, title, richText));
}

// The closing box of a run in which a photo did not match: a completion notice would hide it.
QString unmatchedText(const RunOutcome& outcome) {
  const int images = int(outcome.images.size());
  const int matched = outcome.matchedCount();
  QString text;
  if (matched > 0) {
    text = QString("%1 of the %2 dataset images <b>did not match</b> the base image:<br>")
               .arg(images - matched)
               .arg(images);
  } else if (images == 1) {
    text = "The dataset image did <b>not match</b> the base image:<br>";
  } else {
    text = QString("None of the %1 dataset images <b>matched</b> the base image:<br>").arg(images);
  }
  for (const ImageResult& image : outcome.images) {
    if (image.matched) continue;
    text += "- " + QFileInfo(image.photo).fileName().toHtmlEscaped() + ": " +
            image.reason.toHtmlEscaped() + "<br>";
  }
  text += matched > 0 ? QString("<br>The files of the %1 matched images are in the output folder. ")
                            .arg(matched)
                      : QString("<br>No control points were written. ");
  return text +
         "Try another detector, a larger subsampling or a turn that brings the images closer to "
         "the base's orientation; the processing log (View extras) tells more.";
}

// The last box of a run whose photos all matched, some on ground that is not flat.
QString notFlatText(const RunOutcome& outcome) {
  const int notFlat = outcome.notFlatCount();
  QString text = notFlat == 1 ? QString(
                                    "All dataset images matched, but the ground under one of them "
                                    "<b>is not flat</b>:<br>")
                              : QString(
                                    "All dataset images matched, but the ground under %1 of them "
                                    "<b>is not flat</b>:<br>")
                                    .arg(notFlat);
  for (const ImageResult& image : outcome.images) {
    if (!image.matched || !image.quality || !groundNotFlat(*image.quality)) continue;
    text += QString("- %1: its matches lie up to %2 base pixels from one plane<br>")
                .arg(QFileInfo(image.photo).fileName().toHtmlEscaped())
                .arg(*image.quality->planeMisfitPixels, 0, 'f', 1);
  }
  return text +
         "<br>One homography places such a photo off wherever the ground rises or falls. "
         "Choose a terrain model (<b>Terrain model...</b>) and run again to place it right; "
         "without one, kartilo-sift --warp tps bends its GeoTIFF through every consistent "
         "match. The processing log and run_report.csv give the figures.";
}

}  // namespace

common::ProgramIdentity siftIdentity() {
  common::ProgramIdentity identity;
  identity.formFile = "Kartilo-SIFT.ui";
  identity.titleName = "SIFT";
  identity.moduleName = "Kartilo-SIFT";
  identity.aboutTitle = "Kartilo-SIFT - About";
  identity.aboutBody =
      "It automates image georeferencing with computer vision and artificial intelligence.<br>"
      "It is built on <a href=\"https://opencv.org\">OpenCV</a> (with image-matching modules of "
      "its own where OpenCV's contributed non-free ones are missing, optimised and built from "
      "source), the <a href=\"https://github.com/magicleap/SuperGluePretrainedNetwork\">SuperGlue "
      "pretrained network</a> and <a href=\"https://gdal.org\">GDAL</a>.";
  identity.crashLogName = "Kartilo-SIFT.log";
  identity.crashVersionName = "SIFT";
  identity.crashBoxTitle = "Kartilo-SIFT - Error";
  identity.helpPage = "Kartilo-Sift.html";
  identity.versionRequestUserAgent = "Mozilla/5.0";
  identity.iconBase64 = common::kToolkitIconIco;
  return identity;
}

MainWindow::MainWindow(const common::SettingsSnapshot& settings,
                       std::unique_ptr<common::FileChoosers> choosers)
    : ShellWindow(siftIdentity(), settings), choosers_(std::move(choosers)) {
  setUpShell();
  iconBase_ = formWidget<QLabel>(this, "icon_baseimage");
  iconDataset_ = formWidget<QLabel>(this, "icon_dataset");
  pathBase_ = formWidget<QLineEdit>(this, "path_baseimage");
  recognizedEpsg_ = formWidget<QLineEdit>(this, "recognized_EPSG");
  datasetFiles_ = formWidget<QLineEdit>(this, "dataset_files");
  rotate_ = formWidget<QComboBox>(this, "rotate");
  descriptor_ = formWidget<QComboBox>(this, "alg_descriptor");
  matcher_ = formWidget<QComboBox>(this, "alg_matcher");
  slider_ = formWidget<QSlider>(this, "horizontalSlider");
  subsampling_ = formWidget<QLineEdit>(this, "subsampling");
  fullRes_ = formWidget<QCheckBox>(this, "checkbox_fullres");
  saveOriginal_ = formWidget<QCheckBox>(this, "checkbox_saveoriginal");
  kml_ = formWidget<QCheckBox>(this, "checkbox_kml");
  geotiff_ = formWidget<QCheckBox>(this, "checkbox_geotiff");
  refine_ = formWidget<QCheckBox>(this, "checkbox_refine");
  terrainModel_ = formWidget<QLineEdit>(this, "path_dtm");
  warp_ = formWidget<QComboBox>(this, "geotiff_warp");
  outputEpsg_ = formWidget<QLineEdit>(this, "output_epsg");
  outputFolder_ = formWidget<QLineEdit>(this, "filename");
  viewProcessing_ = formWidget<QPushButton>(this, "b_viewprocessing");
  log_ = formWidget<QPlainTextEdit>(this, "processing_window");
  overview_ = formWidget<QLabel>(this, "overview");
  overviewPlaceholder_ = overview_->text();
  formWidget<QPlainTextEdit>(this, "storevalues");
  progress_ = formWidget<QProgressBar>(this, "progBar");
  formWidget<QPushButton>(this, "b_Run");
  cancel_ = formWidget<QPushButton>(this, "b_cancel");
  cancel_->setEnabled(false);

  connect(&run_, &common::RunController::logged, this, &MainWindow::log);
  connect(&run_, &common::RunController::progressed, progress_, &QProgressBar::setValue);
  connect(&run_, &common::RunController::itemsCounted, this, &MainWindow::showImagesDone);
  connect(&run_, &common::RunController::ended, this, &MainWindow::onRunEnded);

  // Paths may be typed or pasted as well as chosen: Return or leaving the field takes them.
  connect(pathBase_, &QLineEdit::editingFinished, this, &MainWindow::onBaseTyped);
  connect(datasetFiles_, &QLineEdit::editingFinished, this, &MainWindow::onDatasetTyped);

  showPicture(iconBase_, kSampleBaseJpeg);
  showPicture(iconDataset_, kSampleDatasetJpeg);
  formWidget<QPushButton>(this, "b_kill")->hide();

  if (!probeInternet()) {
    showWarning(this, "Kartilo-SIFT - No Internet",
                "<b>Attention!</b><br>No active Internet connection has been recognized.<br>"
                "Georeferencing works as usual without one; only the check for updates and "
                "the donation page are disabled.");
  }
  setFixedSize(kNarrowWidth, kWindowHeight);
  getValues();
  runUpdateCadence();
}

MainWindow::~MainWindow() = default;

QString MainWindow::reloadvar(common::SettingKey key) const {
  return common::readCurrentSetting(settings().apppath, key);
}

void MainWindow::store_ini_Values(const common::SettingValues& values) {
  common::updateSettings(settings().apppath, values);
}

void MainWindow::getValues() {
  const QString stored = settings().value(SettingKey::Subsampling);
  subsampling_->setText(stored);
  bool isNumber = false;
  const int size = stored.toInt(&isNumber);
  {
    // The text is the stored one even where the slider cannot show it.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(isNumber ? size : 500);
  }

  superglueNoticeHidden_ = settings().value(SettingKey::SuperglueHideinfo) == "True";
  completionNoticeHidden_ = settings().value(SettingKey::ProccompHideinfo) == "True";

  const QString kml = settings().value(SettingKey::Kml);
  if (kml == "True") kml_->setChecked(true);
  if (kml == "False") kml_->setChecked(false);
  geotiff_->setChecked(settings().value(SettingKey::Geotiff) == "True");
  refine_->setChecked(settings().value(SettingKey::Refine) == "True");
  terrainModel_->setText(settings().value(SettingKey::LastDtm));
  {
    // The stored choice is shown as it was; it ticks nothing on its own.
    const QSignalBlocker quiet(warp_);
    warp_->setCurrentIndex(settings().value(SettingKey::GeotiffWarp) == "tps" ? 1 : 0);
  }

  // SuperGLUE needs its runner beside the program and a 64-bit build.
  const QString runner = "gluematch" + common::EXTENSION(QCoreApplication::applicationFilePath());
  if (!QFileInfo::exists(common::installationFile(runner)) || QSysInfo::WordSize != 64) {
    removeEntry(descriptor_, "SuperGLUE");
    removeEntry(matcher_, "SINKHORN (SuperGLUE)");
  }

  restoreSelection(descriptor_, settings().value(SettingKey::SiftingMethod));
  onDescriptorChange();
  restoreSelection(matcher_, settings().value(SettingKey::SiftingMatcher));
}

void MainWindow::restoreSelection(QComboBox* box, const QString& stored) {
  // Only a hit after the first entry counts, as the stored choice was always read that way.
  const int index = box->findText(stored, Qt::MatchFixedString);
  if (index > 0) box->setCurrentIndex(index);
}

void MainWindow::removeEntry(QComboBox* box, const QString& name) {
  const int index = box->findText(name, Qt::MatchFixedString);
  if (index > 0) box->removeItem(index);
}

void MainWindow::showPicture(QLabel* label, const char* base64) {
  label->setPixmap(pictureFromBase64(base64));
}

void MainWindow::log(const QString& text) { log_->appendPlainText(text); }

QStringList MainWindow::datasetList() const {
  const QString text = datasetFiles_->text();
  if (!chosenDatasets_.isEmpty() && text == chosenDatasets_.join(", ")) return chosenDatasets_;
  return datasetPaths(text);
}

bool MainWindow::isBatch() const { return datasetList().size() > 1; }

void MainWindow::onDescriptorChange() {
  const MatcherChoices choices = matcherChoicesFor(descriptor_->currentText());
  matcher_->clear();
  matcher_->addItems(choices.matchers);
  matcher_->setCurrentIndex(choices.matchers.indexOf(choices.defaultMatcher));
}

void MainWindow::onAlgorithm() {
  descriptor_->showPopup();
  descriptor_->setFocus();
}

void MainWindow::onSubsample() {
  subsampling_->setFocus();
  subsampling_->setText(QString::number(slider_->value()));
  subsampling_->selectAll();
}

void MainWindow::onSubChanged() {
  // The slider follows quietly: its own handler would select the text being typed.
  const QSignalBlocker quiet(slider_);
  if (allDigits(subsampling_->text())) {
    slider_->setValue(subsampling_->text().toInt());
  } else {
    subsampling_->setText("500");
    slider_->setValue(500);
  }
}

void MainWindow::onFullRes() {
  const bool full = fullRes_->isChecked();
  slider_->setEnabled(!full);
  subsampling_->setEnabled(!full);
  showFullSizePointsChoice();
}

void MainWindow::onRefine() { showFullSizePointsChoice(); }

// The spline bends the GeoTIFF: choosing it asks for one, as --warp tps does.
void MainWindow::onWarpChange() {
  if (chosenWarp() == PhotoWarp::ThinPlateSpline) geotiff_->setChecked(true);
}

PhotoWarp MainWindow::chosenWarp() const {
  return warp_->currentIndex() == 1 ? PhotoWarp::ThinPlateSpline : PhotoWarp::Homography;
}

void MainWindow::showFullSizePointsChoice() {
  // A run at full resolution and a refined run both write the full-size control points: the
  // box says so and cannot be cleared meanwhile, and the user's own choice comes back after.
  const bool implied = fullRes_->isChecked() || refine_->isChecked();
  if (implied == !saveOriginal_->isEnabled()) return;
  if (implied) {
    saveOriginalChoice_ = saveOriginal_->isChecked();
    saveOriginal_->setChecked(true);
  } else {
    saveOriginal_->setChecked(saveOriginalChoice_);
  }
  saveOriginal_->setEnabled(!implied);
}

void MainWindow::onViewProcessing() {
  if (width() == kNarrowWidth) {
    setFixedSize(kWideWidth, kWindowHeight);
    viewProcessing_->setText("< Hide extras");
  } else {
    viewProcessing_->setText("View extras >");
    setFixedSize(kNarrowWidth, kWindowHeight);
  }
}

void MainWindow::onBaseImage() {
  const QString start = reloadvar(SettingKey::LastInput1);
  slider_->setMaximum(kSliderLimit);
  pathBase_->clear();
  iconBase_->setText("Working...");
  // The first filter is the one the dialog opens with; a regional mosaic is often a VRT.
  const QString path = choosers_->chooseFile(
      this, "Select GeoTIFF", start,
      "BaseImage files (*.tif *.img *.png *.jpg);;Mosaics (*.vrt);;All files (*)");
  pathBase_->setText(path);
  if (path.isEmpty()) {
    iconBase_->setText("No image selected.");
    pathBase_->clear();
    return;
  }
  showBaseImage(path);
}

void MainWindow::onBaseTyped() {
  const QString path = pathBase_->text().trimmed();
  if (path == shownBase_) return;
  if (!QFileInfo(path).isFile()) {
    shownBase_.clear();
    iconBase_->setText(path.isEmpty() ? "No image selected." : "No such file.");
    pathBase_->setStyleSheet(path.isEmpty() ? kNeutralStyle : "background-color: red;");
    return;
  }
  slider_->setMaximum(kSliderLimit);
  showBaseImage(path);
}

void MainWindow::showBaseImage(const QString& path) {
  shownBase_ = path;
  store_ini_Values({{SettingKey::LastInput1, path}});
  setEnabled(false);
  try {
    ImglibOrGDAL(path, "thumb", "base");
  } catch (...) {
    setEnabled(true);
    throw;
  }
  setEnabled(true);
}

void MainWindow::onDataset() {
  const QString start = reloadvar(SettingKey::LastFolder2);
  iconDataset_->setText("Creating preview...");
  const QStringList paths =
      choosers_->chooseFiles(this, "Select Dataset to match with BaseImage", start,
                             "Dataset files (*.tif *.img *.png *.jpg)");
  chosenDatasets_ = paths;
  if (paths.isEmpty()) {
    iconDataset_->setText("No image selected.");
    datasetFiles_->clear();
    return;
  }
  showDatasets(paths);
}

void MainWindow::onDatasetTyped() {
  const QString text = datasetFiles_->text();
  if (!chosenDatasets_.isEmpty() && text == chosenDatasets_.join(", ")) return;
  chosenDatasets_.clear();
  const QStringList paths = datasetList();
  for (const QString& path : paths) {
    if (!QFileInfo(path.trimmed()).isFile()) {
      iconDataset_->setText(paths.size() > 1 ? "A file is missing: " + QFileInfo(path).fileName()
                                             : QString("No such file."));
      datasetFiles_->setStyleSheet(text.trimmed().isEmpty() ? kNeutralStyle
                                                            : "background-color: red;");
      return;
    }
  }
  if (paths.isEmpty()) return;
  chosenDatasets_ = paths;
  showDatasets(paths);
}

void MainWindow::showDatasets(const QStringList& paths) {
  datasetFiles_->setStyleSheet(kNeutralStyle);
  store_ini_Values({{SettingKey::LastFolder2, QFileInfo(paths.front()).absolutePath()}});
  if (paths.size() > 1) {
    datasetFiles_->setText(paths.join(", "));
    showPicture(iconDataset_, kSeveralImagesJpeg);
    return;
  }
  datasetFiles_->setText(paths.front());
  setEnabled(false);
  try {
    ImglibOrGDAL(paths.front(), "thumb", "d_set");
  } catch (...) {
    setEnabled(true);
    throw;
  }
  setEnabled(true);
}

void MainWindow::onRotChange() {
  if (isBatch()) return;
  const QImage preview = rotatedPreview(datasetList().value(0), rotate_->currentText().toInt());
  if (preview.isNull()) {
    showPicture(iconDataset_, kNotAvailableJpeg);
  } else {
    iconDataset_->setPixmap(QPixmap::fromImage(preview));
  }
}

void MainWindow::onTerrainModel() {
  const QString current = terrainModel_->text().trimmed();
  const QString path = choosers_->chooseFile(
      this, "Select a terrain model",
      current.isEmpty() ? reloadvar(SettingKey::LastInput1) : current,
      "Terrain models (*.tif *.tiff *.img *.asc *.vrt *.dem *.hgt);;All files (*)");
  // Cancelling keeps the model there was; clearing the field runs without one.
  if (!path.isEmpty()) terrainModel_->setText(QDir::toNativeSeparators(path));
}

void MainWindow::onOutputFolder() {
  try {
    const QString folder = choosers_->chooseFolder(this, "Select the output folder",
                                                   settings().value(SettingKey::LastOutput));
    if (folder.isEmpty()) {
      outputFolder_->setStyleSheet("background-color: red;");
      return;
    }
    const QString absolute = QDir(folder).absolutePath();
    outputFolder_->setText(absolute);
    outputFolder_->setStyleSheet("background-color: rgb(240,240,240);");
    store_ini_Values({{SettingKey::LastOutput, absolute}});
  } catch (const std::exception& error) {
    std::cout << "Unexpected error: " << error.what() << std::endl;
  }
}

void MainWindow::get_epsg_for_gui(const QString& path) {
  iconBase_->setText("Checking projection...");
  recognizedEpsg_->clear();
  const common::BaseImageReference reference = common::detectBaseImageReference(path);
  if (reference.sliderMaximum) slider_->setMaximum(*reference.sliderMaximum);
  recognizedEpsg_->setToolTip(reference.system.name());
  // A system without EPSG code keeps "00000" but is a system all the same: the run works from
  // its definition and can make footprints.
  if (reference.recognized() || reference.georeferenced()) {
    recognizedEpsg_->setText(reference.codeText());
    pathBase_->setStyleSheet(kNeutralStyle);
    recognizedEpsg_->setStyleSheet(kNeutralStyle);
    return;
  }
  recognizedEpsg_->setText(common::kUnrecognizedEpsgText);
  kml_->setChecked(false);
  showWarning(this, "Kartilo-SIFT - Orthophoto",
              "Problem detected with the BaseImage you selected.<br>Please, double check that it "
              "is a proper orthophoto<br>or that projection file is not missing.<br><br>If you "
              "are sure about the projection of this image,<br>you can also edit manually the "
              "related fields in the GUI.");
  pathBase_->setStyleSheet(kOrangeStyle);
  recognizedEpsg_->setStyleSheet(kOrangeStyle);
}

void MainWindow::ImglibOrGDAL(const QString& path, const QString& mode, const QString& which) {
  if (mode != "thumb") return;
  const bool base = which == "base";
  QLabel* label = base ? iconBase_ : iconDataset_;
  if (base) get_epsg_for_gui(path);
  label->setText("Creating preview...");
  try {
    const std::optional<Preview> preview = sift::ImglibOrGDAL(
        path, base ? PreviewTarget::Base : PreviewTarget::Dataset, settings().apppath);
    if (preview) label->setPixmap(QPixmap::fromImage(preview->image));
  } catch (const NoBasePreviewError&) {
    showPicture(label, kNotAvailableJpeg);
    recognizedEpsg_->setText(common::kUnrecognizedEpsgText);
    throw;
  } catch (...) {
    showPicture(label, kNotAvailableJpeg);
    throw;
  }
}

RunInputs MainWindow::currentInputs() const {
  RunInputs inputs;
  inputs.basePath = pathBase_->text();
  inputs.datasetFiles = datasetFiles_->text();
  inputs.recognizedEpsg = recognizedEpsg_->text();
  inputs.outputEpsg = outputEpsg_->text();
  inputs.subsampling = subsampling_->text();
  inputs.fullResolution = fullRes_->isChecked();
  inputs.outputFolder = outputFolder_->text();
  inputs.detector = descriptor_->currentText();
  return inputs;
}

bool MainWindow::check_and_prepare() {
  const RunInputs inputs = currentInputs();
  const InputCheck check = checkRunInputs(inputs);
  if (check.accepted) {
    recognizedEpsg_->setStyleSheet(kNeutralStyle);
    outputFolder_->setStyleSheet(kNeutralStyle);
    formWidget<QPlainTextEdit>(this, "storevalues")->setPlainText(runSummary(inputs));
    return true;
  }
  const auto colour = [&check](InputTest test, std::initializer_list<QWidget*> fields) {
    const char* style = check.failed.contains(test) ? "background-color: red;" : kNeutralStyle;
    for (QWidget* field : fields) field->setStyleSheet(style);
  };
  colour(InputTest::Inputs, {pathBase_, datasetFiles_});
  colour(InputTest::ReferenceSystem, {recognizedEpsg_});
  colour(InputTest::OutputReferenceSystem, {outputEpsg_});
  colour(InputTest::Subsampling, {subsampling_});
  colour(InputTest::OutputFolder, {outputFolder_});
  common::MessageBoxSpec box = common::richTextBox(
      QMessageBox::Critical, "Missing/Incomplete information", refusalText(check.messages));
  box.informativeText = kRefusalInformativeText;
  box.detailedText = refusalDetails();
  common::showMessageBox(this, box);
  return false;
}

void MainWindow::enable(bool on) {
  for (const char* name :
       {"b_BaseImage", "b_Dataset", "alg_descriptor", "alg_matcher", "horizontalSlider",
        "subsampling", "b_SaveFile", "b_Run", "menubar", "recognized_EPSG", "path_baseimage",
        "dataset_files", "filename", "b_Dtm", "path_dtm"}) {
    formWidget<QWidget>(this, name)->setEnabled(on);
  }
  if (on) {
    QApplication::restoreOverrideCursor();
    if (fullRes_->isChecked()) {
      slider_->setEnabled(false);
      subsampling_->setEnabled(false);
    }
  } else {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
}

void MainWindow::showOverview(const QString& path) {
  QImageReader reader(path);
  // Decoded at the size shown (in device pixels), so a large base costs no full-size pixmap.
  const qreal ratio = overview_->devicePixelRatioF();
  const QSize box = overview_->contentsRect().size() * ratio;
  if (reader.size().isValid()) reader.setScaledSize(reader.size().scaled(box, Qt::KeepAspectRatio));
  const QImage picture = reader.read();
  overview_->setToolTip(QDir::toNativeSeparators(path));
  if (picture.isNull()) {
    overview_->clear();
    overview_->setText(QString("No overview picture: %1 (%2)")
                           .arg(reader.errorString(), QDir::toNativeSeparators(path)));
  } else {
    QPixmap pixmap = QPixmap::fromImage(picture);
    pixmap.setDevicePixelRatio(ratio);
    overview_->setPixmap(pixmap);
  }
  if (width() == kNarrowWidth) onViewProcessing();
}

void MainWindow::storeRunSettings(const RunInputs& inputs, const QStringList& datasets) {
  QStringList names;
  for (const QString& dataset : datasets) names << QFileInfo(dataset.trimmed()).fileName();
  store_ini_Values({
      {SettingKey::LastFolder2, QFileInfo(datasets.front().trimmed()).absolutePath()},
      {SettingKey::LastInput1, QFileInfo(inputs.basePath).absoluteFilePath()},
      {SettingKey::LastInput2, names.join(',')},
      {SettingKey::LastOutput, QDir(inputs.outputFolder).absolutePath()},
      {SettingKey::LastScale2, "(100.0,100.0)"},
      {SettingKey::MatchingMin, "20"},
      {SettingKey::MatchingRatio, "0.25"},
      {SettingKey::SiftingMethod, inputs.detector},
      {SettingKey::SiftingMatcher, matcher_->currentText()},
      {SettingKey::Subsampling, inputs.subsampling},
      {SettingKey::Kml, kml_->isChecked() ? "True" : "False"},
      {SettingKey::Geotiff, geotiff_->isChecked() ? "True" : "False"},
      {SettingKey::Refine, refine_->isChecked() ? "True" : "False"},
      {SettingKey::LastDtm, terrainModel_->text().trimmed()},
      {SettingKey::GeotiffWarp, chosenWarp() == PhotoWarp::ThinPlateSpline ? "tps" : "homography"},
  });
}

void MainWindow::showNotice(const QString& title, const QString& richText,
                            common::SettingKey hideKey, bool& hidden) {
  if (hidden) return;
  common::MessageBoxSpec box = common::richTextBox(QMessageBox::Information, title, richText);
  box.offerDontShowAgain = true;
  if (common::showMessageBox(this, box).dontShowAgain) {
    hidden = true;
    store_ini_Values({{hideKey, "True"}});
  }
}

void MainWindow::onRun() {
  if (running_) return;
  progress_->setValue(0);
  progress_->resetFormat();
  log_->clear();
  // The last run's picture would pass for this one's.
  overview_->clear();
  overview_->setToolTip(QString());
  overview_->setText(overviewPlaceholder_);
  const QString temp = QDir(settings().apppath).filePath("temp");
  QDir(temp).removeRecursively();
  if (!check_and_prepare()) {
    QDir(temp).removeRecursively();
    return;
  }
  const RunInputs inputs = currentInputs();
  if (inputs.detector == "SuperGLUE") {
    showNotice("SuperGLUE selected",
               "You selected the algorithm <b>SuperGLUE</b>. <br>It is a published research "
               "project (<a href=\"https://arxiv.org/abs/1911.11763\">paper</a>, <a "
               "href=\"https://github.com/magicleap/SuperGluePretrainedNetwork\">code</a>) "
               "whose pretrained network matches the images.<br><br>Please note that SuperGLUE "
               "is <b>not</b> <i>rotation-invariant</i>,<br>so make sure your dataset resemble "
               "the orientation of your base image.<br>Also, high subsample values may be too "
               "slow.<br><br>",
               SettingKey::SuperglueHideinfo, superglueNoticeHidden_);
  }
  RunOptions run = runOptionsFrom(inputs);
  run.datasetPaths = datasetList();
  storeRunSettings(inputs, run.datasetPaths);
  enable(false);

  run.matcher = matcher_->currentText();
  run.rotation = rotate_->currentText().toInt();
  run.kml = kml_->isChecked();
  run.warp = chosenWarp();
  run.geotiff = geotiff_->isChecked() || run.warp == PhotoWarp::ThinPlateSpline;
  run.refine = refine_->isChecked();
  run.dtmPath = QDir::fromNativeSeparators(terrainModel_->text().trimmed());
  // Refined full-size points are full-size points: asking for them writes them.
  run.saveOriginal = saveOriginal_->isChecked() || run.refine;
  run.apppath = settings().apppath;

  running_ = true;
  runOutputFolder_ = inputs.outputFolder;
  outcome_ = std::make_shared<RunOutcome>();
  showImagesDone(0, int(run.datasetPaths.size()));
  cancel_->setEnabled(true);
  // The run has its options by value and reports through the controller's queued signals; the
  // window stays free to paint and to take the Cancel click.
  run_.start([run, outcome = outcome_](common::RunController& controller) {
    RunReporting reporting;
    reporting.log = [&controller](const QString& entry) { controller.log(entry); };
    reporting.progress = [&controller](int percent) { controller.progress(percent); };
    reporting.imagesDone = [&controller](int done, int chosen) {
      controller.itemsDone(done, chosen);
    };
    reporting.stop = &controller.stopRequest();
    *outcome = runGeoreferencing(run, reporting);
  });
}

void MainWindow::onCancel() {
  if (!run_.isRunning()) return;
  run_.requestStop();
  cancel_->setEnabled(false);
  progress_->setFormat(progress_->format() + " - stopping...");
}

void MainWindow::showImagesDone(int done, int chosen) {
  progress_->setFormat(QString("%1 of %2 %3 done - %p%")
                           .arg(done)
                           .arg(chosen)
                           .arg(chosen == 1 ? "image" : "images") +
                       (run_.stopRequested() ? " - stopping..." : ""));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!running_) {
    ShellWindow::closeEvent(event);
    return;
  }
  // The matcher is ended and the image being worked on gets its earlier files back before the
  // window goes.
  closeWhenStopped_ = true;
  onCancel();
  event->ignore();
}

void MainWindow::onRunEnded() {
  cancel_->setEnabled(false);
  enable(true);
  const auto settle = [this] {
    QDir(QDir(settings().apppath).filePath("temp")).removeRecursively();
    running_ = false;
    emit runEnded();
    if (closeWhenStopped_) close();
  };
  try {
    tellRunEnd();
  } catch (...) {
    // The crash handler reports it; the window is usable again either way.
    settle();
    throw;
  }
  settle();
}

void MainWindow::tellRunEnd() {
  // Refused before anything was written (a user's choice to change), stopped by a full disk
  // or a folder's rights (the run report lists every photo), or by the user: not a fault of
  // the program. A window being closed asks nothing more.
  const auto tell = [this](const std::exception& reason, const char* title,
                           QMessageBox::Icon icon) {
    if (closeWhenStopped_) return;
    common::MessageBoxSpec box;
    box.icon = icon;
    box.title = title;
    box.text = QString::fromLocal8Bit(reason.what());
    common::showMessageBox(this, box);
  };
  const char* refused = "Kartilo-SIFT - Run refused";
  if (const std::exception_ptr failure = run_.failure()) {
    try {
      std::rethrow_exception(failure);
    } catch (const OutputNameClashError& refusal) {
      tell(refusal, refused, QMessageBox::Critical);
    } catch (const InputOverwriteError& refusal) {
      tell(refusal, refused, QMessageBox::Critical);
    } catch (const common::ImageFileError& refusal) {
      tell(refusal, refused, QMessageBox::Critical);
    } catch (const RunStoppedError& stop) {
      tell(stop, "Kartilo-SIFT - Run stopped", QMessageBox::Critical);
    } catch (const common::StoppedByUserError& stop) {
      const std::runtime_error told(
          std::string(stop.what()) +
          ".\n\nThe finished images' files are in the output folder; the image being worked on "
          "and those after it have none from this run.");
      tell(told, "Kartilo-SIFT - Stopped by the user", QMessageBox::Information);
    }
    return;
  }
  const RunOutcome& outcome = *outcome_;
  if (closeWhenStopped_) return;
  common::openFolderInFileManager(runOutputFolder_);
  if (!outcome.overview.isEmpty()) showOverview(outcome.overview);
  if (!outcome.allMatched()) {
    showWarning(this,
                outcome.matchedCount() == 0 ? "Kartilo-SIFT - No image matched"
                                            : "Kartilo-SIFT - Some images did not match",
                unmatchedText(outcome));
    return;
  }
  if (outcome.notFlatCount() > 0) {
    showWarning(this, "Kartilo-SIFT - Ground not flat", notFlatText(outcome));
    return;
  }
  showNotice("Kartilo-SIFT - Process completed",
             "The SIFTing processing has been completed!<br>You will find all the generated "
             "files into the chosen folder.<br>For information about each generated file,<br>"
             "please refer to the software manual.<br>",
             SettingKey::ProccompHideinfo, completionNoticeHidden_);
}

}  // namespace kartilo::sift

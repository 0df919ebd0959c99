// The georeferencing window driven through its real form, offscreen: option handlers, stored
// options, choosers (answered by a stand-in) and the boxes it raises.
#include "kartilo-sift/ui/main_window.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPolygonF>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

#include "common/message_box.h"
#include "common/testing/file_chooser_standin.h"
#include "common/testing/loopback_http_server.h"
#include "common/testing/qt_printers.h"
#include "common/testing/wait_until.h"
#include "common/toolkit_config.h"
#include "kartilo-sift/core/overview_picture.h"
#include "kartilo-sift/testing/relief_truth.h"

namespace kartilo::sift {
namespace {

using common::MessageBoxResponder;

// Far more than a run of the sample takes on a busy machine; only a run that hangs reaches it.
constexpr int kRunTimeoutMs = 600000;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = QDir::currentPath();
    QFile::copy(QString(KARTILO_FORMS_DIR) + "/Kartilo-SIFT.ui",
                installDir_.filePath("Kartilo-SIFT.ui"));
    QDir::setCurrent(installDir_.path());
    common::ToolkitConfig config;
    // The probe finds a listener; the update check never runs on a first start.
    config.set(common::ToolkitSetting::ProbeHost, QString("127.0.0.1:%1").arg(site_.port()));
    config.set(common::ToolkitSetting::MakerSite, site_.baseUrl());
    common::ToolkitConfig::setCurrent(config);
  }
  void TearDown() override {
    QDir::setCurrent(previousDir_);
    if (savedPath_) qputenv("PATH", *savedPath_);
  }

  // The engine beside the program, as in the installation, and no file manager on the PATH to
  // open the results with (the PATH comes back after the test).
  void installEngineWithoutFileManager() {
    ASSERT_TRUE(QFile::link(KARTILO_FEATMATCH_EXE, installDir_.filePath("featmatch")));
    savedPath_ = qgetenv("PATH");
    qputenv("PATH", emptyPath_.path().toLocal8Bit());
  }

  // The engine beside the program behind a stand-in that, for a dataset copy whose name holds
  // `hangOn`, writes its process id to `pidFile` and then hangs until it is ended, as a matcher
  // stuck on a large image would; every other image goes to the real engine. No file manager.
  void installMatcherThatHangs(const QString& hangOn, const QString& pidFile) {
    QFile script(installDir_.filePath("featmatch"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\n"
                         "case \"$2\" in\n"
                         "  *%1*) echo $$ > '%2.part' && /bin/mv '%2.part' '%2' && "
                         "exec /bin/sleep 600;;\n"
                         "esac\n"
                         "exec '%3' \"$@\"\n")
                     .arg(hangOn, pidFile, KARTILO_FEATMATCH_EXE)
                     .toUtf8());
    script.close();
    ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    savedPath_ = qgetenv("PATH");
    qputenv("PATH", emptyPath_.path().toLocal8Bit());
  }

  // The sample pair chosen as a user does (the base's code and subsampling follow from it), and
  // `output` typed.
  void enterSampleRun(MainWindow& w, const QString& output) {
    enterRun(w, QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif",
             QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg", output);
  }

  // The base and photo chosen through the choosers, as a user does.
  void enterRun(MainWindow& w, const QString& base, const QString& photo, const QString& output) {
    choosers_->file = base;
    w.onBaseImage();
    choosers_->files = QStringList{photo};
    w.onDataset();
    w.findChild<QLineEdit*>("filename")->setText(output);
  }

  // Presses Run as a user does; the run works on its own thread while the test lets the window
  // answer events until the run and its last box are over.
  static void runToEnd(MainWindow& w) {
    w.onRun();
    ASSERT_TRUE(common::testing::waitUntil([&w] { return !w.isRunning(); }, kRunTimeoutMs))
        << "the run did not end";
  }

  // Answers every box with OK after taking its picture as it shows.
  static auto okAfterPicture(QImage& picture) {
    return [&picture](const common::MessageBoxSpec& box, QMessageBox& shown) {
      shown.show();
      picture = shown.grab().toImage();
      return common::MessageBoxAnswer{QMessageBox::Ok, box.offerDontShowAgain};
    };
  }

  static void keepPicture(const QImage& picture, const QString& name) {
    if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
      picture.save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/" + name);
    }
  }

  // A window over a settings file with these keys.
  std::unique_ptr<MainWindow> window(const common::SettingValues& stored = {}) {
    common::loadSettings(appData_.path());
    if (!stored.isEmpty()) common::updateSettings(appData_.path(), stored);
    auto choosers = std::make_unique<common::testing::FileChooserStandIn>();
    choosers_ = choosers.get();
    return std::make_unique<MainWindow>(common::loadSettings(appData_.path()), std::move(choosers));
  }

  template <class T>
  static T* widget(const MainWindow& w, const char* name) {
    return w.findChild<T*>(name);
  }

  static QStringList entries(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
  }

  QTemporaryDir installDir_;
  QTemporaryDir appData_;
  QTemporaryDir emptyPath_;
  std::optional<QByteArray> savedPath_;
  QString previousDir_;
  common::testing::LoopbackHttpServer site_;
  common::testing::FileChooserStandIn* choosers_ = nullptr;
};

TEST_F(MainWindowTest, OpensWithFormTitleAndStoredDefaults) {
  MessageBoxResponder boxes;
  const auto w = window();
  EXPECT_EQ(w->windowTitle(), QString("Kartilo .:. SIFT v5.0 [%1bit]").arg(QSysInfo::WordSize));
  EXPECT_EQ(w->size(), QSize(kNarrowWidth, kWindowHeight));
  EXPECT_TRUE(widget<QPushButton>(*w, "b_kill")->isHidden());
  EXPECT_FALSE(widget<QLabel>(*w, "icon_baseimage")->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_FALSE(widget<QLabel>(*w, "label_icon")->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(widget<QLineEdit>(*w, "subsampling")->text(), "500");
  EXPECT_EQ(widget<QSlider>(*w, "horizontalSlider")->value(), 500);
  EXPECT_TRUE(widget<QCheckBox>(*w, "checkbox_kml")->isChecked());
  EXPECT_FALSE(widget<QCheckBox>(*w, "checkbox_geotiff")->isChecked());
  EXPECT_FALSE(widget<QCheckBox>(*w, "checkbox_refine")->isChecked());
  // No runner beside the program: SuperGLUE is not offered.
  EXPECT_EQ(widget<QComboBox>(*w, "alg_descriptor")->findText("SuperGLUE"), -1);
  EXPECT_TRUE(boxes.seen().isEmpty());
}

TEST_F(MainWindowTest, NoInternetIsAWarningAndTheWindowOpens) {
  common::ToolkitConfig config = common::ToolkitConfig::current();
  config.set(common::ToolkitSetting::ProbeHost,
             QString("127.0.0.1:%1").arg(common::testing::unusedLoopbackPort()));
  common::ToolkitConfig::setCurrent(config);
  MessageBoxResponder boxes;
  const auto w = window();
  ASSERT_EQ(boxes.seen().size(), 1);
  EXPECT_EQ(boxes.seen().front().title, "Kartilo-SIFT - No Internet");
  EXPECT_TRUE(boxes.seen().front().text.startsWith("<b>Attention!</b><br>No active Internet"));
  EXPECT_TRUE(boxes.seen().front().text.contains(
      "only the check for updates and the donation page are disabled"));
}

TEST_F(MainWindowTest, StoredOptionsAreRestored) {
  MessageBoxResponder boxes;
  QFile runner(installDir_.filePath("gluematch"));
  ASSERT_TRUE(runner.open(QIODevice::WriteOnly));
  runner.close();
  const auto w = window({{common::SettingKey::Subsampling, "1200"},
                         {common::SettingKey::Kml, "False"},
                         {common::SettingKey::Geotiff, "True"},
                         {common::SettingKey::Refine, "True"},
                         {common::SettingKey::SiftingMethod, "orb"},
                         {common::SettingKey::SiftingMatcher, "BRUTEFORCE_HAMMING"}});
  EXPECT_EQ(widget<QLineEdit>(*w, "subsampling")->text(), "1200");
  EXPECT_EQ(widget<QSlider>(*w, "horizontalSlider")->value(), 1200);
  EXPECT_FALSE(widget<QCheckBox>(*w, "checkbox_kml")->isChecked());
  EXPECT_TRUE(widget<QCheckBox>(*w, "checkbox_geotiff")->isChecked());
  EXPECT_TRUE(widget<QCheckBox>(*w, "checkbox_refine")->isChecked());
  EXPECT_EQ(widget<QComboBox>(*w, "alg_descriptor")->currentText(), "ORB");
  EXPECT_EQ(widget<QComboBox>(*w, "alg_matcher")->currentText(), "BRUTEFORCE_HAMMING");
  if (QSysInfo::WordSize == 64) {
    EXPECT_NE(widget<QComboBox>(*w, "alg_descriptor")->findText("SuperGLUE"), -1);
  }
}

TEST_F(MainWindowTest, OptionHandlers) {
  MessageBoxResponder boxes;
  const auto w = window();
  auto* subsampling = widget<QLineEdit>(*w, "subsampling");
  auto* slider = widget<QSlider>(*w, "horizontalSlider");
  auto* fullRes = widget<QCheckBox>(*w, "checkbox_fullres");
  auto* saveOriginal = widget<QCheckBox>(*w, "checkbox_saveoriginal");
  auto* descriptor = widget<QComboBox>(*w, "alg_descriptor");
  auto* matcher = widget<QComboBox>(*w, "alg_matcher");
  w->show();

  struct TypedSize {
    const char* typed;
    const char* text;
    int slider;
  };
  for (const TypedSize& c : {TypedSize{"750", "750", 750}, TypedSize{"12a", "500", 500},
                             TypedSize{"2000", "2000", 2000}}) {
    SCOPED_TRACE(c.typed);
    subsampling->clear();
    QTest::keyClicks(subsampling, c.typed);
    EXPECT_EQ(subsampling->text(), c.text);
    EXPECT_EQ(slider->value(), c.slider);
  }
  slider->setValue(3000);
  EXPECT_EQ(subsampling->text(), "3000");

  QTest::mouseClick(fullRes, Qt::LeftButton, {}, QPoint(4, fullRes->height() / 2));
  EXPECT_TRUE(fullRes->isChecked());
  EXPECT_TRUE(saveOriginal->isChecked());
  EXPECT_FALSE(saveOriginal->isEnabled());
  EXPECT_FALSE(slider->isEnabled());
  fullRes->setChecked(false);
  EXPECT_FALSE(saveOriginal->isChecked());
  EXPECT_TRUE(saveOriginal->isEnabled());
  EXPECT_TRUE(subsampling->isEnabled());

  // Refining writes the full-size points too: the box shows it while either asks, and the
  // user's own choice comes back when neither does.
  auto* refine = widget<QCheckBox>(*w, "checkbox_refine");
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen);
    saveOriginal->setChecked(chosen);
    refine->setChecked(true);
    EXPECT_TRUE(saveOriginal->isChecked());
    EXPECT_FALSE(saveOriginal->isEnabled());
    fullRes->setChecked(true);
    refine->setChecked(false);
    EXPECT_TRUE(saveOriginal->isChecked());
    EXPECT_FALSE(saveOriginal->isEnabled());
    fullRes->setChecked(false);
    EXPECT_EQ(saveOriginal->isChecked(), chosen);
    EXPECT_TRUE(saveOriginal->isEnabled());
  }

  descriptor->setCurrentText("ORB");
  EXPECT_EQ(entries(matcher),
            QStringList({"BRUTEFORCE", "BRUTEFORCE_HAMMING", "BRUTEFORCE_HAMMINGLUT",
                         "BRUTEFORCE_L1", "BRUTEFORCE_SL2"}));
  EXPECT_EQ(matcher->currentText(), "BRUTEFORCE_SL2");
  descriptor->setCurrentText("SIFT");
  EXPECT_EQ(entries(matcher),
            QStringList({"FLANNBASED", "BRUTEFORCE", "BRUTEFORCE_L1", "BRUTEFORCE_SL2"}));
  EXPECT_EQ(matcher->currentText(), "FLANNBASED");

  auto* extras = widget<QPushButton>(*w, "b_viewprocessing");
  QTest::mouseClick(extras, Qt::LeftButton);
  EXPECT_EQ(w->width(), kWideWidth);
  EXPECT_EQ(extras->text(), "< Hide extras");
  QTest::mouseClick(extras, Qt::LeftButton);
  EXPECT_EQ(w->width(), kNarrowWidth);
  EXPECT_EQ(extras->text(), "View extras >");
}

TEST_F(MainWindowTest, DatasetChoicesAndTheirPreviews) {
  MessageBoxResponder boxes;
  const auto w = window();
  auto* files = widget<QLineEdit>(*w, "dataset_files");
  auto* preview = widget<QLabel>(*w, "icon_dataset");
  const QString photo = QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg";

  choosers_->files = QStringList{photo, photo + "2", photo + "3"};
  w->onDataset();
  EXPECT_EQ(files->text(), photo + ", " + photo + "2, " + photo + "3");
  EXPECT_TRUE(w->isBatch());
  EXPECT_EQ(w->reloadvar(common::SettingKey::LastFolder2), QString(KARTILO_SAMPLES_DIR));
  const QImage several = preview->pixmap(Qt::ReturnByValue).toImage();
  widget<QComboBox>(*w, "rotate")->setCurrentText("90");  // a batch has no rotated preview
  EXPECT_EQ(preview->pixmap(Qt::ReturnByValue).toImage(), several);

  choosers_->files.clear();
  w->onDataset();
  EXPECT_EQ(preview->text(), "No image selected.");
  EXPECT_TRUE(files->text().isEmpty());

  // Typed paths are separated by ", " as the chooser joins them; a comma alone is part of a
  // name.
  files->setText("/data/photos,2026/site.jpg");
  EXPECT_FALSE(w->isBatch());
  files->setText("/data/a.jpg, /data/b.jpg");
  EXPECT_TRUE(w->isBatch());
}

TEST_F(MainWindowTest, OutputFolderIsStoredOrMarked) {
  MessageBoxResponder boxes;
  const auto w = window();
  auto* folder = widget<QLineEdit>(*w, "filename");
  choosers_->folder = "";
  w->onOutputFolder();
  EXPECT_EQ(folder->styleSheet(), "background-color: red;");
  choosers_->folder = appData_.path();
  w->onOutputFolder();
  EXPECT_EQ(folder->text(), QDir(appData_.path()).absolutePath());
  EXPECT_EQ(w->reloadvar(common::SettingKey::LastOutput), QDir(appData_.path()).absolutePath());
  EXPECT_EQ(choosers_->titles.back(), "Select the output folder");
}

TEST_F(MainWindowTest, BaseImageChoiceDetectsItsReferenceSystem) {
  MessageBoxResponder boxes;
  const auto w = window();
  auto* path = widget<QLineEdit>(*w, "path_baseimage");
  auto* epsg = widget<QLineEdit>(*w, "recognized_EPSG");
  auto* preview = widget<QLabel>(*w, "icon_baseimage");
  choosers_->file = QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif";
  w->onBaseImage();
  EXPECT_EQ(choosers_->titles.back(), "Select GeoTIFF");
  EXPECT_EQ(path->text(), choosers_->file);
  EXPECT_EQ(epsg->text(), "31985");
  EXPECT_EQ(epsg->styleSheet(), "background-color: #f0f0f0;");
  EXPECT_EQ(widget<QSlider>(*w, "horizontalSlider")->maximum(), 352);
  EXPECT_FALSE(preview->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_TRUE(w->isEnabled());
  EXPECT_EQ(w->reloadvar(common::SettingKey::LastInput1), choosers_->file);
  EXPECT_TRUE(boxes.seen().isEmpty());

  // Cancelled: no image, the code stays.
  choosers_->file.clear();
  w->onBaseImage();
  EXPECT_EQ(preview->text(), "No image selected.");
  EXPECT_TRUE(path->text().isEmpty());
  EXPECT_EQ(epsg->text(), "31985");
}

// A regional mosaic of more pixels than the toolkit decodes whole: 40000 x 40000 px of one tile
// repeated, which GDAL previews by a reduced read. The preview, the code and the subsampling's
// range come as for any base, with no box.
TEST_F(MainWindowTest, BaseOfAnySizeIsPreviewed) {
  QTemporaryDir folder;
  QProcess maker;
  maker.start(QString(KARTILO_SOURCE_DIR) + "/scripts/make-large-base", {folder.path()});
  ASSERT_TRUE(maker.waitForFinished(120000) && maker.exitCode() == 0)
      << maker.readAllStandardError().toStdString();
  MessageBoxResponder boxes;
  const auto w = window();
  w->show();
  choosers_->file = folder.filePath("large_base.vrt");
  EXPECT_NO_THROW(w->onBaseImage());
  const QImage preview = widget<QLabel>(*w, "icon_baseimage")->pixmap(Qt::ReturnByValue).toImage();
  EXPECT_EQ(preview.size(), QSize(255, 255));
  // The sample's colours, not the not-available picture: the tile repeats 40 times across.
  EXPECT_GT(QColor(preview.pixel(100, 100)).saturation(), 10);
  EXPECT_EQ(widget<QLineEdit>(*w, "recognized_EPSG")->text(), "31985");
  EXPECT_EQ(widget<QSlider>(*w, "horizontalSlider")->maximum(), 40000);
  EXPECT_TRUE(w->isEnabled());
  EXPECT_TRUE(boxes.seen().isEmpty());
  keepPicture(w->grab().toImage(), "kartilo_sift_large_base.png");
}

// Paths typed or pasted into the fields count as chosen ones once Return is pressed; a path to
// nothing is marked, and no dialog is involved.
TEST_F(MainWindowTest, PathsTypedIntoTheFieldsAreTakenOnReturn) {
  MessageBoxResponder boxes;
  const auto w = window();
  w->show();
  auto* path = widget<QLineEdit>(*w, "path_baseimage");
  auto* files = widget<QLineEdit>(*w, "dataset_files");
  const QString base = QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif";
  const QString photo = QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg";
  const struct {
    const char* name;
    QLineEdit* field;
    QString typed;
    QString style;
    QString epsg;
    QString iconText;
  } cases[] = {
      {"base that exists", path, base, "background-color: #f0f0f0;", "31985", ""},
      {"base that does not", path, base + "x", "background-color: red;", "31985", "No such file."},
      {"photo that exists", files, photo, "background-color: #f0f0f0;", "31985", ""},
      {"photos, one missing", files, photo + ", " + photo + "x", "background-color: red;", "31985",
       "A file is missing: olinda_photo.jpgx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.field->clear();
    c.field->setFocus();
    QTest::keyClicks(c.field, c.typed);
    QTest::keyClick(c.field, Qt::Key_Return);
    EXPECT_EQ(c.field->styleSheet(), c.style);
    EXPECT_EQ(widget<QLineEdit>(*w, "recognized_EPSG")->text(), c.epsg);
    auto* icon = widget<QLabel>(*w, c.field == path ? "icon_baseimage" : "icon_dataset");
    if (c.iconText.isEmpty()) {
      EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
    } else {
      EXPECT_EQ(icon->text(), c.iconText);
    }
  }
  EXPECT_EQ(w->reloadvar(common::SettingKey::LastInput1), base);
  EXPECT_EQ(w->reloadvar(common::SettingKey::LastFolder2), QString(KARTILO_SAMPLES_DIR));
  EXPECT_TRUE(choosers_->titles.isEmpty());
  EXPECT_TRUE(boxes.seen().isEmpty());
}

TEST_F(MainWindowTest, BaseImageWithoutReferenceSystemIsFlagged) {
  MessageBoxResponder boxes;
  const auto w = window();
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  const QString png = appData_.filePath("scan.png");
  ASSERT_TRUE(picture.save(png));
  QFile world(appData_.filePath("scan.wld"));
  ASSERT_TRUE(world.open(QIODevice::WriteOnly));
  world.write("1.0\n0.0\n0.0\n-1.0\n100.5\n200.5\n");
  world.close();
  choosers_->file = png;
  w->onBaseImage();
  EXPECT_EQ(widget<QLineEdit>(*w, "recognized_EPSG")->text(), "00000");
  EXPECT_FALSE(widget<QCheckBox>(*w, "checkbox_kml")->isChecked());
  ASSERT_EQ(boxes.seen().size(), 1);
  EXPECT_EQ(boxes.seen().front().title, "Kartilo-SIFT - Orthophoto");
  EXPECT_TRUE(boxes.seen().front().text.startsWith("Problem detected with the BaseImage"));
  EXPECT_EQ(widget<QLineEdit>(*w, "recognized_EPSG")->styleSheet(), "background-color: orange;");
  EXPECT_EQ(widget<QLineEdit>(*w, "path_baseimage")->styleSheet(), "background-color: orange;");
}

TEST_F(MainWindowTest, SingleDatasetPreviewTurnsWithTheRotation) {
  MessageBoxResponder boxes;
  const auto w = window();
  auto* preview = widget<QLabel>(*w, "icon_dataset");
  choosers_->files = QStringList{QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg"};
  w->onDataset();
  EXPECT_FALSE(w->isBatch());
  const QImage upright = preview->pixmap(Qt::ReturnByValue).toImage();
  EXPECT_FALSE(upright.isNull());
  widget<QComboBox>(*w, "rotate")->setCurrentText("90");
  const QImage turned = preview->pixmap(Qt::ReturnByValue).toImage();
  EXPECT_FALSE(turned.isNull());
  EXPECT_NE(turned, upright);

  // A path that cannot be read shows the not-available picture.
  widget<QLineEdit>(*w, "dataset_files")->setText(appData_.filePath("gone.jpg"));
  widget<QComboBox>(*w, "rotate")->setCurrentText("180");
  EXPECT_NE(preview->pixmap(Qt::ReturnByValue).toImage(), turned);

  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    choosers_->file = QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif";
    w->onBaseImage();
    widget<QLineEdit>(*w, "dataset_files")
        ->setText(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg");
    widget<QComboBox>(*w, "rotate")->setCurrentText("0");
    widget<QLineEdit>(*w, "path_dtm")
        ->setText(QString(KARTILO_SAMPLES_DIR) + "/olinda_dem_utm25s.tif");
    w->show();
    w->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/kartilo_sift_window.png");
    w->onViewProcessing();
    w->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/kartilo_sift_extras.png");
  }
}

TEST_F(MainWindowTest, TerrainModelIsChosenUsedByTheRunAndRestored) {
  ASSERT_TRUE(QFile::link(KARTILO_FEATMATCH_EXE, installDir_.filePath("featmatch")));
  MessageBoxResponder boxes;
  const QString dem = QString(KARTILO_SAMPLES_DIR) + "/olinda_dem_utm25s.tif";
  QTemporaryDir output;
  {
    const auto w = window();
    auto* field = widget<QLineEdit>(*w, "path_dtm");
    EXPECT_TRUE(field->text().isEmpty());
    choosers_->file = dem;
    QTest::mouseClick(widget<QPushButton>(*w, "b_Dtm"), Qt::LeftButton);
    EXPECT_EQ(field->text(), dem);
    // Cancelling the chooser keeps the model.
    choosers_->file.clear();
    w->onTerrainModel();
    EXPECT_EQ(field->text(), dem);

    widget<QLineEdit>(*w, "path_baseimage")
        ->setText(QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif");
    widget<QLineEdit>(*w, "recognized_EPSG")->setText("31985");
    widget<QLineEdit>(*w, "dataset_files")
        ->setText(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg");
    widget<QLineEdit>(*w, "filename")->setText(output.path());
    runToEnd(*w);
    const QString logged = widget<QPlainTextEdit>(*w, "processing_window")->toPlainText();
    // The run worked over the model: a camera, or why the photo keeps its homography.
    EXPECT_TRUE(logged.contains("Camera: ")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("PROCESS COMPLETED!!")) << logged.toStdString();
    EXPECT_EQ(w->reloadvar(common::SettingKey::LastDtm), dem);
  }
  // The next window starts with it.
  const auto w = window();
  EXPECT_EQ(widget<QLineEdit>(*w, "path_dtm")->text(), dem);
}

TEST_F(MainWindowTest, SplineWarpIsChosenUsedByTheRunAndRestored) {
  installEngineWithoutFileManager();
  MessageBoxResponder boxes;
  QTemporaryDir output;
  {
    const auto w = window({{common::SettingKey::Geotiff, "False"}});
    auto* warp = widget<QComboBox>(*w, "geotiff_warp");
    EXPECT_EQ(entries(warp), QStringList({"Homography", "Thin-plate spline"}));
    EXPECT_EQ(warp->currentIndex(), 0);
    // The spline bends the GeoTIFF, so choosing it asks for one.
    warp->setCurrentIndex(1);
    EXPECT_TRUE(widget<QCheckBox>(*w, "checkbox_geotiff")->isChecked());
    if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
      w->show();
      keepPicture(w->grab().toImage(), "kartilo_sift_spline_warp.png");
    }
    enterSampleRun(*w, output.path());
    runToEnd(*w);
    const QString logged = widget<QPlainTextEdit>(*w, "processing_window")->toPlainText();
    EXPECT_TRUE(
        logged.contains("olinda_photo_geo.tif: bent by a thin-plate spline through the "
                        "consistent control points at "))
        << logged.toStdString();
    EXPECT_TRUE(QFile::exists(output.filePath("olinda_photo_geo.tif")));
    EXPECT_EQ(w->reloadvar(common::SettingKey::GeotiffWarp), "tps");
  }
  // The next window starts with the stored choice.
  EXPECT_EQ(widget<QComboBox>(*window(), "geotiff_warp")->currentIndex(), 1);
  EXPECT_EQ(
      widget<QComboBox>(*window({{common::SettingKey::GeotiffWarp, "homography"}}), "geotiff_warp")
          ->currentIndex(),
      0);
}

TEST_F(MainWindowTest, RunIsRefusedWithWhatIsMissing) {
  MessageBoxResponder boxes;
  const auto w = window();
  widget<QLineEdit>(*w, "recognized_EPSG")->setText("31985");
  widget<QLineEdit>(*w, "output_epsg")->setText("abc");
  QTest::mouseClick(widget<QPushButton>(*w, "b_Run"), Qt::LeftButton);
  ASSERT_EQ(boxes.seen().size(), 1);
  const common::MessageBoxSpec& box = boxes.seen().front();
  EXPECT_EQ(box.title, "Missing/Incomplete information");
  EXPECT_TRUE(box.text.startsWith("The following parameters are <b>not correct</b>:<br>"));
  EXPECT_TRUE(
      box.text.endsWith("<i><br>- No BaseImage and/or dataset selected<br>- Error in the "
                        "output EPSG value<br>- No output folder selected</i>"));
  EXPECT_EQ(box.informativeText, "Check below for details");
  EXPECT_EQ(widget<QLineEdit>(*w, "filename")->styleSheet(), "background-color: red;");
  EXPECT_EQ(widget<QLineEdit>(*w, "output_epsg")->styleSheet(), "background-color: red;");
  EXPECT_EQ(widget<QLineEdit>(*w, "recognized_EPSG")->styleSheet(), "background-color: #f0f0f0;");
  EXPECT_EQ(w->reloadvar(common::SettingKey::SiftingMethod),
            "");  // nothing stored for a refused run
}

TEST_F(MainWindowTest, RunGeoreferencesAndTheNoticeCanBeSilenced) {
  installEngineWithoutFileManager();
  QTemporaryDir output;
  int notices = 0;
  MessageBoxResponder boxes([&notices](const common::MessageBoxSpec& box, QMessageBox&) {
    if (box.title == "Kartilo-SIFT - Process completed") ++notices;
    return common::MessageBoxAnswer{QMessageBox::Ok, box.offerDontShowAgain};
  });
  const auto w = window();
  enterSampleRun(*w, output.path());
  // The slider stops at the base's longer side, as the command line's default does.
  EXPECT_EQ(widget<QLineEdit>(*w, "subsampling")->text(), "352");
  widget<QCheckBox>(*w, "checkbox_geotiff")->setChecked(true);
  widget<QCheckBox>(*w, "checkbox_refine")->setChecked(true);
  runToEnd(*w);
  EXPECT_EQ(widget<QProgressBar>(*w, "progBar")->value(), 100);
  EXPECT_TRUE(QFile::exists(output.filePath("olinda_photo_geo.tif")));
  EXPECT_EQ(w->reloadvar(common::SettingKey::Geotiff), "True");
  const QString logged = widget<QPlainTextEdit>(*w, "processing_window")->toPlainText();
  EXPECT_TRUE(logged.contains("PROCESS COMPLETED!!"));
  EXPECT_TRUE(logged.contains("Full-resolution refinement: ")) << logged.toStdString();
  EXPECT_TRUE(QFile::exists(output.filePath("ORIGINAL_olinda_photo.tif.points")));
  EXPECT_EQ(w->reloadvar(common::SettingKey::Refine), "True");
  EXPECT_TRUE(
      widget<QPlainTextEdit>(*w, "storevalues")->toPlainText().startsWith("BI= olinda_base.tif"));
  EXPECT_TRUE(QFile::exists(output.filePath("SCALED_olinda_photo.tif.points")));
  EXPECT_FALSE(QFile::exists(output.filePath("SCALED_olinda_photo_corners.txt")));
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  EXPECT_EQ(w->reloadvar(common::SettingKey::SiftingMethod), "SIFT");
  EXPECT_EQ(w->reloadvar(common::SettingKey::ProccompHideinfo), "True");
  EXPECT_EQ(notices, 1);
  // The run opened the extras to show its overview beside the log's ending.
  EXPECT_EQ(widget<QPushButton>(*w, "b_viewprocessing")->text(), "< Hide extras");
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    w->show();
    w->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/kartilo_sift_after_run.png");
  }
  runToEnd(*w);  // silenced for the rest of the session
  EXPECT_EQ(notices, 1);
}

// A run in which a photo did not match ends with a warning that says so, not with the completion
// notice, and the log's last line agrees; a dataset chosen with a comma in its name is matched
// under that name.
TEST_F(MainWindowTest, RunWithUnmatchedPhotosEndsWithAWarning) {
  installEngineWithoutFileManager();
  QTemporaryDir inputs;
  const QString elsewhere = inputs.filePath("elsewhere, 1.jpg");
  ASSERT_TRUE(QFile::copy(QString(KARTILO_FEATMATCH_TESTDATA_DIR) + "/aero1.jpg", elsewhere));
  const QString photo = QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg";
  const struct {
    const char* name;
    QStringList datasets;
    QString title;
    QString textStart;
    QString lastLogLine;
  } cases[] = {
      {"none",
       {elsewhere},
       "Kartilo-SIFT - No image matched",
       "The dataset image did <b>not match</b>",
       "PROCESS ENDED: NO IMAGE MATCHED."},
      {"some",
       {photo, elsewhere},
       "Kartilo-SIFT - Some images did not match",
       "1 of the 2 dataset images <b>did not match</b>",
       "PROCESS ENDED: 1 OF 2 IMAGES MATCHED."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir output;
    MessageBoxResponder boxes;
    const auto w = window();
    choosers_->files = c.datasets;
    w->onDataset();
    EXPECT_EQ(widget<QLineEdit>(*w, "dataset_files")->text(), c.datasets.join(", "));
    widget<QLineEdit>(*w, "path_baseimage")
        ->setText(QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif");
    widget<QLineEdit>(*w, "recognized_EPSG")->setText("31985");
    widget<QLineEdit>(*w, "filename")->setText(output.path());
    runToEnd(*w);
    ASSERT_FALSE(boxes.seen().isEmpty());
    const common::MessageBoxSpec& last = boxes.seen().back();
    EXPECT_EQ(last.icon, QMessageBox::Warning);
    EXPECT_EQ(last.title, c.title);
    EXPECT_TRUE(last.text.startsWith(c.textStart)) << last.text.toStdString();
    // Too few matching points, or enough of them that agree on no placement the engine takes:
    // the reason says which, with the engine's counts.
    EXPECT_TRUE(last.text.contains("elsewhere, 1.jpg: the matcher found too few matching points") ||
                last.text.contains(QRegularExpression(
                    "elsewhere, 1\\.jpg: the matcher refused the match: [0-9]+ of the [0-9]+ "
                    "matching points agree on")))
        << last.text.toStdString();
    EXPECT_FALSE(last.text.contains("olinda_photo.jpg")) << last.text.toStdString();
    for (const common::MessageBoxSpec& box : boxes.seen()) {
      EXPECT_NE(box.title, "Kartilo-SIFT - Process completed");
    }
    const QString logged = widget<QPlainTextEdit>(*w, "processing_window")->toPlainText();
    EXPECT_TRUE(logged.endsWith(c.lastLogLine)) << logged.right(200).toStdString();
    EXPECT_FALSE(logged.contains("All images have been correctly processed"))
        << logged.toStdString();
    EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
    EXPECT_FALSE(QFile::exists(output.filePath("SCALED_elsewhere, 1.jpg")));
    // The overview still says which photo was refused, beside the log.
    EXPECT_TRUE(QFile::exists(output.filePath("overview.png")));
    EXPECT_FALSE(widget<QLabel>(*w, "overview")->pixmap(Qt::ReturnByValue).isNull());
  }
}

// A run stopped part way (here a folder holds the name of the photo's residual table; a full
// disk ends it the same way) says why in one box, and the window is ready for the next run.
TEST_F(MainWindowTest, RunStoppedPartWaySaysWhyInABox) {
  installEngineWithoutFileManager();
  QTemporaryDir output;
  ASSERT_TRUE(QDir(output.path()).mkdir("olinda_photo_residuals.csv"));
  QImage boxPicture;
  MessageBoxResponder boxes(okAfterPicture(boxPicture));
  const auto w = window();
  enterSampleRun(*w, output.path());
  runToEnd(*w);
  ASSERT_EQ(boxes.seen().size(), 1);
  const common::MessageBoxSpec& box = boxes.seen().front();
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.title, "Kartilo-SIFT - Run stopped");
  EXPECT_TRUE(box.text.contains("olinda_photo_residuals.csv")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("while working on \"" + QString(KARTILO_SAMPLES_DIR) +
                                "/olinda_photo.jpg\""))
      << box.text.toStdString();
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  EXPECT_TRUE(QFile::exists(output.filePath("run_report.csv")));
  EXPECT_FALSE(QFile::exists(output.filePath("olinda_photo_footprint.kml")));
  EXPECT_FALSE(boxPicture.isNull());
  keepPicture(boxPicture, "kartilo_sift_run_stopped.png");
}

// Cancel, and closing the window, stop a batch part way while its second photo is matched: the
// window answers a click while the run works, the first photo keeps its files, the stopped one
// gets its earlier files back and nothing of this run, the matcher is ended, and the log, the
// report and the last box say that the user stopped the run.
TEST_F(MainWindowTest, BatchStoppedPartWayKeepsTheFinishedPhotosOnly) {
  QTemporaryDir photos;
  const QString matcherPid = photos.filePath("matcher.pid");
  installMatcherThatHangs("second_hang", matcherPid);
  QStringList datasets;
  for (const char* name : {"first.jpg", "second_hang.jpg", "third.jpg"}) {
    ASSERT_TRUE(
        QFile::copy(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg", photos.filePath(name)));
    datasets << photos.filePath(name);
  }
  const struct {
    const char* name;
    bool byClosing;
  } cases[] = {{"Cancel", false}, {"closing the window", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(matcherPid);
    QTemporaryDir output;
    // An earlier run's footprint of the photo that is stopped, which must come back whole.
    const QString earlier = output.filePath("second_hang_footprint.kml");
    {
      QFile file(earlier);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("earlier run");
    }
    QImage boxPicture;
    MessageBoxResponder boxes(okAfterPicture(boxPicture));
    const auto w = window();
    w->show();
    choosers_->files = datasets;
    w->onDataset();
    widget<QLineEdit>(*w, "path_baseimage")
        ->setText(QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif");
    widget<QLineEdit>(*w, "recognized_EPSG")->setText("31985");
    widget<QLineEdit>(*w, "filename")->setText(output.path());
    auto* extras = widget<QPushButton>(*w, "b_viewprocessing");
    auto* cancel = widget<QPushButton>(*w, "b_cancel");
    auto* progress = widget<QProgressBar>(*w, "progBar");
    EXPECT_FALSE(cancel->isEnabled());

    bool answeredDuringRun = false;
    QTimer::singleShot(100, w.get(), [&] {
      QTest::mouseClick(extras, Qt::LeftButton);
      answeredDuringRun = w->isRunning() && extras->text() == "< Hide extras";
    });
    w->onRun();
    ASSERT_TRUE(
        common::testing::waitUntil([&] { return QFile::exists(matcherPid); }, kRunTimeoutMs));
    EXPECT_TRUE(answeredDuringRun);
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_FALSE(widget<QPushButton>(*w, "b_Run")->isEnabled());
    EXPECT_TRUE(common::testing::waitUntil(
        [&] { return progress->text().startsWith("1 of 3 images done"); }, 10000))
        << progress->text().toStdString();
    if (!c.byClosing) keepPicture(w->grab().toImage(), "kartilo_sift_run_cancel.png");
    QFile pidFile(matcherPid);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t matcher = pid_t(pidFile.readAll().trimmed().toLongLong());
    ASSERT_GT(matcher, 0);

    if (c.byClosing) {
      EXPECT_FALSE(w->close());  // not before the run has stopped
    } else {
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
    ASSERT_TRUE(common::testing::waitUntil([&] { return !w->isRunning(); }, 30000));
    // Ended and reaped.
    EXPECT_EQ(::kill(matcher, 0), -1);

    const QDir folder(output.path());
    const auto namesOf = [&folder](const char* pattern) {
      return folder.entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
    };
    for (const char* name : {"SCALED_first.jpg", "SCALED_first.tif.points", "first_footprint.kml",
                             "first_residuals.csv"}) {
      EXPECT_TRUE(folder.exists(name)) << name;
    }
    // The engine's own files of the finished photo are gone, as at the end of any run.
    EXPECT_FALSE(folder.exists("SCALED_first_corners.txt"));
    EXPECT_EQ(namesOf("*second_hang*"), QStringList{"second_hang_footprint.kml"});
    QFile kept(earlier);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier run");
    EXPECT_TRUE(namesOf("*third*").isEmpty()) << namesOf("*third*").join(", ").toStdString();

    QFile report(output.filePath("run_report.csv"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(report.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 4) << rows.join('\n').toStdString();
    EXPECT_TRUE(rows[1].contains("first.jpg,1,")) << rows[1].toStdString();
    EXPECT_TRUE(rows[2].contains("second_hang.jpg,0,Stopped by the user,"))
        << rows[2].toStdString();
    EXPECT_TRUE(rows[3].contains("third.jpg,0,\"not worked on: the run stopped at"))
        << rows[3].toStdString();

    const QString logged = widget<QPlainTextEdit>(*w, "processing_window")->toPlainText();
    EXPECT_TRUE(logged.contains("Stopped by the user at \"" + datasets[1] +
                                "\": 1 of 3 images are finished."))
        << logged.toStdString();
    EXPECT_TRUE(logged.endsWith("PROCESS STOPPED BY THE USER.")) << logged.right(300).toStdString();
    EXPECT_FALSE(logged.contains("PROCESS COMPLETED"));

    if (c.byClosing) {
      EXPECT_TRUE(boxes.seen().isEmpty());
      EXPECT_FALSE(w->isVisible());
    } else {
      ASSERT_EQ(boxes.seen().size(), 1);
      const common::MessageBoxSpec& box = boxes.seen().front();
      EXPECT_EQ(box.icon, QMessageBox::Information);
      EXPECT_EQ(box.title, "Kartilo-SIFT - Stopped by the user");
      EXPECT_TRUE(box.text.startsWith("Stopped by the user at \"" + datasets[1] + "\""))
          << box.text.toStdString();
      EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
      EXPECT_FALSE(cancel->isEnabled());
      EXPECT_TRUE(w->isVisible());
      keepPicture(boxPicture, "kartilo_sift_run_cancelled_box.png");
    }
  }
}

TEST_F(MainWindowTest, PhotoOverReliefEndsWithAWarningThatPointsToTheTerrainModel) {
  QTemporaryDir pair;
  const QString makerError = testing::makeReliefPair(pair.path());
  if (makerError.contains("No module named")) GTEST_SKIP() << makerError.toStdString();
  ASSERT_TRUE(makerError.isEmpty()) << makerError.toStdString();
  installEngineWithoutFileManager();
  QTemporaryDir output;
  QImage boxPicture;
  MessageBoxResponder boxes(okAfterPicture(boxPicture));
  const auto w = window();
  enterRun(*w, pair.filePath("fine_base.tif"), pair.filePath("relief_photo.jpg"), output.path());
  runToEnd(*w);
  ASSERT_EQ(boxes.seen().size(), 1);
  const common::MessageBoxSpec& box = boxes.seen().front();
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_EQ(box.title, "Kartilo-SIFT - Ground not flat");
  EXPECT_TRUE(box.text.contains("relief_photo.jpg")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("Terrain model...")) << box.text.toStdString();
  EXPECT_FALSE(box.text.contains("correctly")) << box.text.toStdString();
  EXPECT_TRUE(QFile::exists(output.filePath("run_report.csv")));
  keepPicture(boxPicture, "kartilo_sift_ground_not_flat.png");
}

TEST_F(MainWindowTest, RunThatWouldReplaceAnInputIsRefusedWithABox) {
  // At full resolution the photo's working copy takes its own name: in its own folder it would
  // replace it.
  QTemporaryDir folder;
  const QString photo = folder.filePath("olinda_photo.jpg");
  ASSERT_TRUE(QFile::copy(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg", photo));
  const QByteArray before = [&photo] {
    QFile file(photo);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  MessageBoxResponder boxes;
  const auto w = window();
  widget<QLineEdit>(*w, "path_baseimage")
      ->setText(QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif");
  widget<QLineEdit>(*w, "recognized_EPSG")->setText("31985");
  widget<QLineEdit>(*w, "dataset_files")->setText(photo);
  widget<QLineEdit>(*w, "filename")->setText(folder.path());
  widget<QCheckBox>(*w, "checkbox_fullres")->setChecked(true);
  runToEnd(*w);
  ASSERT_FALSE(boxes.seen().isEmpty());
  EXPECT_EQ(boxes.seen().back().title, "Kartilo-SIFT - Run refused");
  EXPECT_TRUE(boxes.seen().back().text.contains("olinda_photo.jpg"))
      << boxes.seen().back().text.toStdString();
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  QFile after(photo);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), before);
}

TEST_F(MainWindowTest, OverviewShownBesideTheLogScaledToFit) {
  MessageBoxResponder boxes;
  const auto w = window();
  w->show();
  auto* overview = widget<QLabel>(*w, "overview");
  const QString placeholder = overview->text();

  // The sample photo's footprint on the sample base, by the truth homography.
  const QTransform truth(0.7484824907764476, 0.36502929996308114, 0.00018597865457556782,
                         -0.3960290015300251, 0.6558689308216543, -0.00034786707135994743,
                         112.75860149930132, 34.18730074287334, 1.0);
  const QSize photo = QImage(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg").size();
  const QPolygonF corners = truth.map(QPolygonF(QRectF(QPointF(0, 0), photo)));
  const OverviewFootprint footprint{"olinda_photo",
                                    {corners[0], corners[1], corners[2], corners[3]}};
  const QString path = installDir_.filePath("overview.png");
  writeOverview(QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif", {footprint},
                {"olinda_elsewhere.jpg: no match"}, path);

  w->showOverview(path);
  EXPECT_EQ(w->width(), kWideWidth);  // the extras area opens
  const QPixmap shown = overview->pixmap(Qt::ReturnByValue);
  ASSERT_FALSE(shown.isNull());
  const QSize box = overview->contentsRect().size();
  const QSize picture = QImage(path).size();
  const QSizeF fitted = QSizeF(shown.size()) / shown.devicePixelRatio();
  // Scaled to fit: inside the box, touching it on one side, with the picture's aspect.
  EXPECT_LE(fitted.width(), box.width());
  EXPECT_LE(fitted.height(), box.height());
  EXPECT_TRUE(qAbs(fitted.width() - box.width()) <= 1 || qAbs(fitted.height() - box.height()) <= 1);
  EXPECT_NEAR(fitted.width() / fitted.height(), double(picture.width()) / picture.height(), 0.02);
  EXPECT_EQ(overview->toolTip(), QDir::toNativeSeparators(path));
  // Beside the log, in the extras area.
  const QRect log = widget<QPlainTextEdit>(*w, "processing_window")->geometry();
  EXPECT_GE(overview->geometry().left(), kNarrowWidth);
  EXPECT_FALSE(overview->geometry().intersects(log));

  // A missing picture says so, and the next run starts from the placeholder again.
  w->showOverview(installDir_.filePath("missing.png"));
  EXPECT_TRUE(overview->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_TRUE(overview->text().startsWith("No overview picture: "))
      << overview->text().toStdString();
  QTest::mouseClick(widget<QPushButton>(*w, "b_Run"), Qt::LeftButton);  // refused: no inputs
  EXPECT_EQ(overview->text(), placeholder);
  EXPECT_TRUE(boxes.seen().size() == 1);
}

}  // namespace
}  // namespace kartilo::sift

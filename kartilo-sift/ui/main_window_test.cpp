// The georeferencing window driven through its real form, offscreen: option handlers, stored
// options, choosers (answered by a stand-in) and the boxes it raises.
#include "kartilo-sift/ui/main_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "common/message_box.h"
#include "common/testing/file_chooser_standin.h"
#include "common/testing/loopback_http_server.h"
#include "common/testing/qt_printers.h"
#include "common/toolkit_config.h"

namespace kartilo::sift {
namespace {

using common::MessageBoxResponder;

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
  void TearDown() override { QDir::setCurrent(previousDir_); }

  // A window over a settings file with these keys of section Kartilo_Toolkit.
  std::unique_ptr<MainWindow> window(const QList<QPair<QString, QString>>& stored = {}) {
    common::loadSettings(appData_.path());
    if (!stored.isEmpty()) common::updateSettingKeys(appData_.path(), "Kartilo_Toolkit", stored);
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
}

TEST_F(MainWindowTest, StoredOptionsAreRestored) {
  MessageBoxResponder boxes;
  QFile runner(installDir_.filePath("gluematch"));
  ASSERT_TRUE(runner.open(QIODevice::WriteOnly));
  runner.close();
  const auto w = window({{"subsampling", "1200"},
                         {"kml", "False"},
                         {"refine", "True"},
                         {"sifting_method", "orb"},
                         {"sifting_matcher", "BRUTEFORCE_HAMMING"}});
  EXPECT_EQ(widget<QLineEdit>(*w, "subsampling")->text(), "1200");
  EXPECT_EQ(widget<QSlider>(*w, "horizontalSlider")->value(), 1200);
  EXPECT_FALSE(widget<QCheckBox>(*w, "checkbox_kml")->isChecked());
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
  EXPECT_EQ(w->reloadvar("last_folder2"), QString(KARTILO_SAMPLES_DIR));
  const QImage several = preview->pixmap(Qt::ReturnByValue).toImage();
  widget<QComboBox>(*w, "rotate")->setCurrentText("90");  // a batch has no rotated preview
  EXPECT_EQ(preview->pixmap(Qt::ReturnByValue).toImage(), several);

  choosers_->files.clear();
  w->onDataset();
  EXPECT_EQ(preview->text(), "No image selected.");
  EXPECT_TRUE(files->text().isEmpty());

  // A comma in a single path makes a batch all the same.
  files->setText("/data/photos,2026/site.jpg");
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
  EXPECT_EQ(w->reloadvar("last_output"), QDir(appData_.path()).absolutePath());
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
  EXPECT_EQ(w->reloadvar("last_input1"), choosers_->file);
  EXPECT_TRUE(boxes.seen().isEmpty());

  // Cancelled: no image, the code stays.
  choosers_->file.clear();
  w->onBaseImage();
  EXPECT_EQ(preview->text(), "No image selected.");
  EXPECT_TRUE(path->text().isEmpty());
  EXPECT_EQ(epsg->text(), "31985");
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
    w->show();
    w->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/kartilo_sift_window.png");
    w->onViewProcessing();
    w->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/kartilo_sift_extras.png");
  }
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
  EXPECT_EQ(w->reloadvar("sifting_method"), "");  // nothing stored for a refused run
}

TEST_F(MainWindowTest, RunGeoreferencesAndTheNoticeCanBeSilenced) {
  // The engine beside the program, as in the installation; no file manager to open.
  ASSERT_TRUE(QFile::link(KARTILO_FEATMATCH_EXE, installDir_.filePath("featmatch")));
  QTemporaryDir emptyPath;
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", emptyPath.path().toLocal8Bit());
  QTemporaryDir output;
  int notices = 0;
  MessageBoxResponder boxes([&notices](const common::MessageBoxSpec& box, QMessageBox&) {
    if (box.title == "Kartilo-SIFT - Process completed") ++notices;
    return common::MessageBoxAnswer{QMessageBox::Ok, box.offerDontShowAgain};
  });
  const auto w = window();
  widget<QLineEdit>(*w, "path_baseimage")
      ->setText(QString(KARTILO_SAMPLES_DIR) + "/olinda_base.tif");
  widget<QLineEdit>(*w, "recognized_EPSG")->setText("31985");
  widget<QLineEdit>(*w, "dataset_files")
      ->setText(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg");
  widget<QLineEdit>(*w, "filename")->setText(output.path());
  widget<QCheckBox>(*w, "checkbox_refine")->setChecked(true);
  w->onRun();
  EXPECT_EQ(widget<QProgressBar>(*w, "progBar")->value(), 100);
  const QString logged = widget<QPlainTextEdit>(*w, "processing_window")->toPlainText();
  EXPECT_TRUE(logged.contains("PROCESS COMPLETED!!"));
  EXPECT_TRUE(logged.contains("Full-resolution refinement: ")) << logged.toStdString();
  EXPECT_TRUE(QFile::exists(output.filePath("ORIGINAL_olinda_photo.tif.points")));
  EXPECT_EQ(w->reloadvar("refine"), "True");
  EXPECT_TRUE(
      widget<QPlainTextEdit>(*w, "storevalues")->toPlainText().startsWith("BI= olinda_base.tif"));
  EXPECT_TRUE(QFile::exists(output.filePath("SCALED_olinda_photo.tif.points")));
  EXPECT_FALSE(QFile::exists(output.filePath("SCALED_olinda_photo_corners.txt")));
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  EXPECT_EQ(w->reloadvar("sifting_method"), "SIFT");
  EXPECT_EQ(w->reloadvar("proccomp_hideinfo"), "True");
  EXPECT_EQ(notices, 1);
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    w->onViewProcessing();
    w->show();
    w->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/kartilo_sift_after_run.png");
  }
  w->onRun();  // silenced for the rest of the session
  EXPECT_EQ(notices, 1);
  qputenv("PATH", path);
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
  w->onRun();
  ASSERT_FALSE(boxes.seen().isEmpty());
  EXPECT_EQ(boxes.seen().back().title, "Kartilo-SIFT - Run refused");
  EXPECT_TRUE(boxes.seen().back().text.contains("olinda_photo.jpg"))
      << boxes.seen().back().text.toStdString();
  EXPECT_TRUE(widget<QPushButton>(*w, "b_Run")->isEnabled());
  QFile after(photo);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), before);
}

}  // namespace
}  // namespace kartilo::sift

// The ground-control dialog driven through its real form, offscreen: the folder's reference
// system, the provider choice, refused and complete builds, and the boxes they raise.
#include "kartilo-photogrammetry/ui/create_gcp_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include "common/crs_catalogue.h"
#include "common/message_box.h"
#include "common/testing/file_chooser_standin.h"
#include "common/testing/loopback_http_server.h"
#include "common/testing/qt_printers.h"
#include "common/testing/wait_until.h"
#include "common/toolkit_config.h"

namespace kartilo::photogrammetry {
namespace {

void writeText(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

class CreateGcpDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = QDir::currentPath();
    ASSERT_TRUE(QFile::copy(QString(KARTILO_FORMS_DIR) + "/create_gcp.ui",
                            installDir_.filePath("create_gcp.ui")));
    QDir::setCurrent(installDir_.path());
    // The DEM's own description names no system: a ".prj" beside it does.
    ASSERT_TRUE(QFile::copy(KARTILO_PHOTOGRAMMETRY_DTM, data_.filePath("dtm.tif")));
    utmPrj_ = common::crsDefinition("32725", common::CrsForm::Wkt, common::ToolkitConfig());
    writeText(data_.filePath("dtm.prj"), utmPrj_);
    // A run's folder: its base working copy's ".prj" and two photos sharing one position.
    QDir(data_.path()).mkdir("run");
    writeText(run("SCALED_base.prj"), utmPrj_);
    const QByteArray header = "mapX,mapY,pixelX,pixelY,enable\n";
    writeText(run("ORIGINAL_a.tif.points"),
              header + "288781.25,9120755.75,10.0,-20.0,1\n1000.0,2000.0,4.0,-5.0,1\n");
    writeText(run("ORIGINAL_b.tif.points"),
              header + "288781.25,9120755.75,30.0,-120.0,1\n1000.0,2000.0,5.0,-6.0,1\n" +
                  "1000.0,2000.0,6.0,-7.0,1\n");
    common::loadSettings(appData_.path());
    // No file manager is opened for the results.
    path_ = qgetenv("PATH");
    qputenv("PATH", emptyBin_.path().toLocal8Bit());
  }
  void TearDown() override {
    qputenv("PATH", path_);
    QDir::setCurrent(previousDir_);
  }

  QString run(const QString& name) const { return data_.filePath("run/" + name); }

  std::unique_ptr<CreateGCP_ui> dialog() {
    auto choosers = std::make_unique<common::testing::FileChooserStandIn>();
    choosers_ = choosers.get();
    return std::make_unique<CreateGCP_ui>(nullptr, common::loadSettings(appData_.path()),
                                          std::move(choosers));
  }

  // Presses Create and lets the dialog answer events until the build and its boxes are over.
  static void buildToEnd(CreateGCP_ui& d) {
    d.onRun();
    ASSERT_TRUE(common::testing::waitUntil([&d] { return !d.isBuilding(); }, 120000))
        << "the build did not end";
  }

  template <class T>
  static T* widget(const QDialog& d, const char* name) {
    return d.findChild<T*>(name);
  }

  QTemporaryDir installDir_;
  QTemporaryDir appData_;
  QTemporaryDir data_;
  QTemporaryDir emptyBin_;
  QByteArray path_;
  QString previousDir_;
  QByteArray utmPrj_;
  common::testing::FileChooserStandIn* choosers_ = nullptr;
};

TEST_F(CreateGcpDialogTest, FolderGivesItsReferenceSystemOrAsksForIt) {
  common::MessageBoxResponder boxes;
  const auto d = dialog();
  choosers_->folder = data_.filePath("run");
  d->onFolder();
  EXPECT_EQ(widget<QLineEdit>(*d, "files_path")->text(), data_.filePath("run"));
  EXPECT_EQ(widget<QLineEdit>(*d, "in_EPSG")->text(), "32725");
  EXPECT_EQ(widget<QLineEdit>(*d, "out_EPSG")->text(), "32725");
  EXPECT_TRUE(boxes.seen().isEmpty());

  // No ".prj" at all, or ".prj" files that name different systems.
  for (int prjFiles : {0, 2}) {
    SCOPED_TRACE(prjFiles);
    QTemporaryDir folder;
    if (prjFiles > 0) {
      writeText(folder.filePath("b0.prj"), utmPrj_);
      writeText(folder.filePath("b1.prj"),
                "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],"
                "AUTHORITY[\"EPSG\",\"4326\"]]");
    }
    d->checkproj(folder.path());
    ASSERT_FALSE(boxes.seen().isEmpty());
    EXPECT_EQ(boxes.seen().back().title, "Problem with projection file");
    EXPECT_EQ(boxes.seen().back().informativeText, "Check below for details");
    EXPECT_EQ(widget<QLineEdit>(*d, "in_EPSG")->styleSheet(), "background-color: red;");
    EXPECT_TRUE(widget<QLineEdit>(*d, "in_EPSG")->text().isEmpty());
  }
}

TEST_F(CreateGcpDialogTest, RunIsRefusedWhileTheBrowseEntryIsChosen) {
  common::MessageBoxResponder boxes;
  const auto d = dialog();
  d->checkproj(data_.filePath("run"));
  widget<QLineEdit>(*d, "files_path")->setText(data_.filePath("run"));
  choosers_->file.clear();  // the DTM chooser is cancelled
  widget<QLineEdit>(*d, "providerEPSG")->setText("32725");
  // Choosing "search..." opens the chooser: it is no choice the box already holds.
  widget<QComboBox>(*d, "combo_Provider")->setCurrentIndex(0);
  EXPECT_EQ(choosers_->titles.back(), "Select DTM");
  EXPECT_EQ(widget<QLineEdit>(*d, "providerEPSG")->text(), "32725");  // unchanged
  // Back to no choice, so that choosing "search..." again opens the chooser again.
  EXPECT_EQ(widget<QComboBox>(*d, "combo_Provider")->currentIndex(), -1);
  d->onRun();
  ASSERT_EQ(boxes.seen().size(), 1);
  EXPECT_EQ(boxes.seen().front().title, "Missing information");
  EXPECT_FALSE(QDir(run("GCPs")).exists());
}

// A DTM that names no system leaves the field empty and red for its code, not a placeholder.
TEST_F(CreateGcpDialogTest, DtmWithoutCodeAsksForIt) {
  common::MessageBoxResponder boxes;
  const auto d = dialog();
  ASSERT_TRUE(QFile::copy(KARTILO_PHOTOGRAMMETRY_DTM, data_.filePath("bare.tif")));
  choosers_->file = data_.filePath("bare.tif");
  widget<QComboBox>(*d, "combo_Provider")->setCurrentIndex(0);
  auto* code = widget<QLineEdit>(*d, "providerEPSG");
  EXPECT_TRUE(code->text().isEmpty()) << code->text().toStdString();
  EXPECT_EQ(code->styleSheet(), "background-color: red;");
}

TEST_F(CreateGcpDialogTest, BuildsWithAltitudesFromTheChosenDtm) {
  common::MessageBoxResponder boxes;
  const auto d = dialog();
  choosers_->folder = data_.filePath("run");
  d->onFolder();
  choosers_->file = data_.filePath("dtm.tif");
  auto* provider = widget<QComboBox>(*d, "combo_Provider");
  EXPECT_EQ(provider->currentIndex(), -1);  // nothing chosen: "search..." opens the chooser
  provider->setCurrentIndex(1);  // the elevation service first...
  EXPECT_EQ(widget<QLineEdit>(*d, "providerEPSG")->text(), "4326");
  provider->setCurrentIndex(0);  // ...then a DTM through the chooser
  EXPECT_EQ(provider->currentText(), data_.filePath("dtm.tif"));
  EXPECT_EQ(widget<QLineEdit>(*d, "providerEPSG")->text(), "32725");

  buildToEnd(*d);
  EXPECT_EQ(widget<QProgressBar>(*d, "progressBar")->value(), 100);
  QFile link(run("GCPs/sfm_georef-link_32725.txt"));
  ASSERT_TRUE(link.open(QIODevice::ReadOnly));
  // The second shared position lies outside the DTM: "None" and one box for it, then one that
  // tells which rows the OpenDroneMap file, which has no word for a missing altitude, left out.
  EXPECT_EQ(link.readAll(),
            "x y z descriptor\n288781.25 9120755.75 38.0 target_1\n1000.0 2000.0 None target_2\n");
  ASSERT_EQ(boxes.seen().size(), 2);
  EXPECT_EQ(boxes.seen().front().title, "Error with altitude");
  // The last box names every file written and what the OpenDroneMap file, which has no word for
  // a missing altitude, left out.
  const common::MessageBoxSpec& done = boxes.seen().back();
  EXPECT_EQ(done.title, "Kartilo-Photogrammetry - Ground control written");
  EXPECT_TRUE(done.text.startsWith("2 ground-control points (seen in at least 2 photos)"))
      << done.text.toStdString();
  EXPECT_TRUE(done.text.contains("2 rows of points without altitude")) << done.text.toStdString();
  for (const char* name :
       {"sfm_georef-link_32725.txt", "sfm_georef-observation_32725.txt", "vsfm_points_32725.gcp",
        "Metashape-RunScript_32725.py", "gcp_list_32725.txt"}) {
    EXPECT_TRUE(QFile::exists(run(QString("GCPs/") + name))) << name;
    EXPECT_TRUE(done.text.contains(QString("- ") + name + "<br>")) << name;
  }
  const common::SettingsSnapshot stored = common::loadSettings(appData_.path());
  EXPECT_EQ(stored.value(common::SettingKey::OutEpsg), "32725");
  EXPECT_EQ(stored.value(common::SettingKey::LastProcfold), data_.filePath("run"));
  if (qEnvironmentVariableIsSet("KARTILO_SCREENSHOT_DIR")) {
    d->show();
    d->grab().save(qEnvironmentVariable("KARTILO_SCREENSHOT_DIR") + "/create_gcp.png");
  }
}

// Fewer photos than asked for share a position: a box says so and the earlier files stay.
TEST_F(CreateGcpDialogTest, NothingToBuildKeepsTheEarlierFiles) {
  common::MessageBoxResponder boxes;
  const auto d = dialog();
  choosers_->folder = data_.filePath("run");
  d->onFolder();
  choosers_->file = data_.filePath("dtm.tif");
  widget<QComboBox>(*d, "combo_Provider")->setCurrentIndex(1);
  widget<QComboBox>(*d, "combo_Provider")->setCurrentIndex(0);  // the chooser gives the DTM
  QDir(run("")).mkdir("GCPs");
  writeText(run("GCPs/sfm_georef-link_32725.txt"), "earlier\n");
  widget<QSpinBox>(*d, "spinBox")->setValue(3);
  buildToEnd(*d);
  ASSERT_EQ(boxes.seen().size(), 1);
  EXPECT_EQ(boxes.seen().front().title, "Kartilo-Photogrammetry - Nothing to build");
  EXPECT_TRUE(boxes.seen().front().text.contains("seen in at least 3 photos"))
      << boxes.seen().front().text.toStdString();
  QFile link(run("GCPs/sfm_georef-link_32725.txt"));
  ASSERT_TRUE(link.open(QIODevice::ReadOnly));
  EXPECT_EQ(link.readAll(), "earlier\n");
  EXPECT_EQ(QDir(run("GCPs")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Cancel while the elevation service is asked: the dialog answers meanwhile, the build stops
// before the next point's altitude, writes nothing and says so.
TEST_F(CreateGcpDialogTest, CancelStopsTheBuildAndWritesNothing) {
  common::testing::LoopbackHttpServer service;
  service.serve("/v1/aster30m",
                {200, "application/json", R"({"results":[{"elevation":12.5}]})", 1500});
  const common::ToolkitConfig previous = common::ToolkitConfig::current();
  common::ToolkitConfig config = previous;
  config.set(common::ToolkitSetting::ElevationServiceBase, service.baseUrl());
  common::ToolkitConfig::setCurrent(config);
  common::MessageBoxResponder boxes;
  const auto d = dialog();
  choosers_->folder = data_.filePath("run");
  d->onFolder();
  widget<QComboBox>(*d, "combo_Provider")->setCurrentIndex(1);  // the elevation service
  QDir(run("")).mkdir("GCPs");
  writeText(run("GCPs/sfm_georef-link_32725.txt"), "earlier\n");
  auto* cancel = widget<QPushButton>(*d, "b_cancel");
  EXPECT_FALSE(cancel->isEnabled());

  d->onRun();
  EXPECT_TRUE(d->isBuilding());
  EXPECT_FALSE(widget<QPushButton>(*d, "b_Run")->isEnabled());
  ASSERT_TRUE(common::testing::waitUntil([&] { return !service.requests().isEmpty(); }, 20000));
  auto* minimum = widget<QSpinBox>(*d, "spinBox");
  minimum->stepUp();
  EXPECT_EQ(minimum->value(), 3);
  EXPECT_TRUE(d->isBuilding());
  cancel->click();
  ASSERT_TRUE(common::testing::waitUntil([&] { return !d->isBuilding(); }, 30000));
  common::ToolkitConfig::setCurrent(previous);

  EXPECT_EQ(service.requests().size(), 1);
  ASSERT_EQ(boxes.seen().size(), 1);
  EXPECT_EQ(boxes.seen().back().title, "Kartilo-Photogrammetry - Stopped by the user");
  EXPECT_TRUE(boxes.seen().back().text.startsWith("Stopped by the user"));
  QFile link(run("GCPs/sfm_georef-link_32725.txt"));
  ASSERT_TRUE(link.open(QIODevice::ReadOnly));
  EXPECT_EQ(link.readAll(), "earlier\n");
  EXPECT_EQ(QDir(run("GCPs")).entryList(QDir::Files | QDir::Hidden).size(), 1);
  EXPECT_EQ(widget<QProgressBar>(*d, "progressBar")->value(), 0);
  EXPECT_TRUE(widget<QPushButton>(*d, "b_Run")->isEnabled());
  EXPECT_FALSE(cancel->isEnabled());
}

}  // namespace
}  // namespace kartilo::photogrammetry

// The toolkit's two command lines in a row, as a user runs them: kartilo-sift georeferences
// two photos with full-size control points, kartilo-photogrammetry turns them into ground
// control with altitudes from a DTM.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include "common/crs_catalogue.h"
#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"
#include "common/toolkit_config.h"

namespace kartilo::photogrammetry {
namespace {

TEST(CommandLines, GeoreferencedPhotosBecomeGroundControl) {
  QTemporaryDir work;
  for (const char* name :
       {"olinda_base.tif", "olinda_base.tfw", "olinda_base.prj", "olinda_photo.jpg"}) {
    ASSERT_TRUE(QFile::copy(QString(KARTILO_SAMPLES_DIR) + "/" + name, work.filePath(name)));
  }
  QImage photo(work.filePath("olinda_photo.jpg"));
  ASSERT_TRUE(photo.transformed(QTransform().rotate(90)).save(work.filePath("turned.jpg")));
  ASSERT_TRUE(QDir(work.path()).mkdir("out"));
  ASSERT_TRUE(QFile::copy(KARTILO_PHOTOGRAMMETRY_DTM, work.filePath("dtm.tif")));
  QFile prj(work.filePath("dtm.prj"));
  ASSERT_TRUE(prj.open(QIODevice::WriteOnly));
  prj.write(common::crsDefinition("32725", common::CrsForm::Wkt, common::ToolkitConfig()));
  prj.close();

  QTemporaryDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", home.path());
  environment.remove("APPDATA");
  environment.remove("DISPLAY");
  const common::testing::ProgramRun sift = common::testing::runProgram(
      KARTILO_SIFT_EXE,
      {"--base", work.filePath("olinda_base.tif"), "--dataset", work.filePath("olinda_photo.jpg"),
       "--dataset", work.filePath("turned.jpg"), "--output", work.filePath("out"),
       "--save-original"},
      environment);
  ASSERT_EQ(sift.exitCode, 0) << sift.output.toStdString() << sift.errors.toStdString();

  const common::testing::ProgramRun gcp =
      common::testing::runProgram(KARTILO_PHOTOGRAMMETRY_EXE,
                                  {"--folder", work.filePath("out"), "--in-epsg", "31985",
                                   "--out-epsg", "32725", "--dtm", work.filePath("dtm.tif")},
                                  environment);
  EXPECT_EQ(gcp.exitCode, 0) << gcp.output.toStdString() << gcp.errors.toStdString();
  EXPECT_TRUE(gcp.output.contains("Point files: 2")) << gcp.output.toStdString();
  for (const char* name :
       {"sfm_georef-link_32725.txt", "sfm_georef-observation_32725.txt", "vsfm_points_32725.gcp",
        "Metashape-RunScript_32725.py", "gcp_list_32725.txt"}) {
    EXPECT_TRUE(QFile::exists(work.filePath(QString("out/GCPs/") + name))) << name;
  }
  // Base positions matched in both photos are shared points: the link file lists some.
  QFile link(work.filePath("out/GCPs/sfm_georef-link_32725.txt"));
  ASSERT_TRUE(link.open(QIODevice::ReadOnly));
  EXPECT_GT(link.readAll().count('\n'), 1);
  // kartilo-sift recorded which photo each point file belongs to: the rows name the photos.
  QFile observations(work.filePath("out/GCPs/sfm_georef-observation_32725.txt"));
  ASSERT_TRUE(observations.open(QIODevice::ReadOnly));
  const QByteArray rows = observations.readAll();
  EXPECT_TRUE(rows.contains("\"olinda_photo.jpg\" target_")) << rows.left(300).toStdString();
  EXPECT_TRUE(rows.contains("\"turned.jpg\" target_")) << rows.left(300).toStdString();
  EXPECT_FALSE(rows.contains("ORIGINAL_")) << rows.left(300).toStdString();
  const common::testing::ProgramRun compiled = common::testing::runProgram(
      "/usr/bin/python3",
      {"-m", "py_compile", work.filePath("out/GCPs/Metashape-RunScript_32725.py")}, environment);
  EXPECT_EQ(compiled.exitCode, 0) << compiled.errors.toStdString();
}

}  // namespace
}  // namespace kartilo::photogrammetry

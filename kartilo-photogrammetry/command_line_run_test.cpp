// The toolkit's two command lines in a row, as a user runs them: kartilo-sift georeferences
// two photos with full-size control points, kartilo-photogrammetry turns them into ground
// control with altitudes from a DTM.
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common/crs_catalogue.h"
#include "common/testing/program_run.h"
#include "common/testing/qt_printers.h"
#include "common/toolkit_config.h"

namespace kartilo::photogrammetry {
namespace {

struct Position {
  double x = 0.0;  // easting first
  double y = 0.0;
  bool operator==(const Position&) const = default;
};

// The map positions of the accepted lines ("mapX,mapY,column,row,flag", flag 1) that appear in
// both full-size point files the georeferencing wrote, in the order first seen.
std::vector<Position> positionsInBothFiles(const QString& folder) {
  const QStringList names = QDir(folder).entryList({"ORIGINAL_*.points"}, QDir::Files, QDir::Name);
  EXPECT_EQ(names.size(), 2) << names.join(' ').toStdString();
  std::vector<std::vector<Position>> files;
  for (const QString& name : names) {
    QFile file(QDir(folder).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << name.toStdString();
    std::vector<Position> accepted;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
      const QStringList fields = line.split(',');
      if (line.contains("mapX") || fields.size() != 5 || fields[4].trimmed() != "1") continue;
      accepted.push_back({fields[0].toDouble(), fields[1].toDouble()});
    }
    files.push_back(std::move(accepted));
  }
  std::vector<Position> shared;
  if (files.size() != 2) return shared;
  for (const Position& position : files[0]) {
    if (std::find(files[1].begin(), files[1].end(), position) != files[1].end() &&
        std::find(shared.begin(), shared.end(), position) == shared.end()) {
      shared.push_back(position);
    }
  }
  return shared;
}

Position carried(Position position, int fromEpsg, int toEpsg) {
  OGRSpatialReference from;
  OGRSpatialReference to;
  from.importFromEPSG(fromEpsg);
  to.importFromEPSG(toEpsg);
  from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const std::unique_ptr<OGRCoordinateTransformation> transform(
      OGRCreateCoordinateTransformation(&from, &to));
  EXPECT_TRUE(transform && transform->Transform(1, &position.x, &position.y));
  return position;
}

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
  const QProcessEnvironment environment = common::testing::headlessEnvironment(home.path());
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
  // Base positions matched in both photos are shared points: the link file lists each once, in
  // the order first seen, carried from the photos' system into the output system.
  const std::vector<Position> shared = positionsInBothFiles(work.filePath("out"));
  ASSERT_FALSE(shared.empty());
  QFile link(work.filePath("out/GCPs/sfm_georef-link_32725.txt"));
  ASSERT_TRUE(link.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList linkRows = QString::fromUtf8(link.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(linkRows.size(), static_cast<int>(shared.size()) + 1)
      << linkRows.join('\n').toStdString();
  EXPECT_EQ(linkRows.front(), "x y z descriptor");
  for (std::size_t i = 0; i < shared.size(); ++i) {
    const QString& row = linkRows[static_cast<int>(i) + 1];
    SCOPED_TRACE(row.toStdString());
    const QStringList fields = row.split(' ');
    ASSERT_EQ(fields.size(), 4);
    const Position expected = carried(shared[i], 31985, 32725);
    EXPECT_NEAR(fields[0].toDouble(), expected.x, 0.01);
    EXPECT_NEAR(fields[1].toDouble(), expected.y, 0.01);
    bool isNumber = false;
    const double altitude = fields[2].toDouble(&isNumber);
    EXPECT_TRUE(isNumber && std::isfinite(altitude));  // the DTM covers the photos
    EXPECT_EQ(fields[3], QString("target_%1").arg(i + 1));
  }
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

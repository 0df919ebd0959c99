// The ground-control build as a user meets it on the command line: for each troublesome
// folder, the exit status, what is said, and the files of GCPs before and after.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <string>

#include "common/atomic_file.h"
#include "common/testing/full_disk_run.h"
#include "common/testing/qt_printers.h"
#include "kartilo-photogrammetry/core/command_line.h"
#include "kartilo-photogrammetry/core/gcp_files.h"

namespace kartilo::photogrammetry {
namespace {

constexpr char kHeader[] = "mapX,mapY,pixelX,pixelY,enable\n";
// Serves twice in writeDtm: as the no-data value declared on the band and as the content of the
// cell under kB. -9999 is exact in Float32, so the cell and the declared value compare equal.
constexpr double kNoData = -9999.0;

// Positions in SWEREF 99 TM (northing-first in EPSG's definition) and the cells of the DTM
// below that hold them.
constexpr char kA[] = "500005.5,6399995.25";  // 12.5
constexpr char kB[] = "500015.0,6399995.0";   // no-data
constexpr char kC[] = "500025.0,6399995.0";   // NaN
// The cell follows from column = (x - 500000) / 10 and row = (6400000 - y) / 10, cut to whole
// numbers. Here both are 1.5, so column 1 of row 1, which is index 1 * 3 + 1 = 4 of `cells`: 21.0.
constexpr char kD[] = "500015.0,6399985.0";   // 21.0
// 100 km west of the raster's left edge at x = 500000. It tests a position that has no cell at
// all, as against kB and kC, whose cells exist but hold no height.
constexpr char kOutside[] = "400000.0,6399995.0";

// Positions are kept as text because the expected outputs repeat them digit for digit. The closing
// 1 fills the "enable" column. Pixel y is negative here and positive in the outputs: "1.0,-2.0"
// comes out as "1.0 2.0".
QByteArray line(const char* position, const char* pixels) {
  return QByteArray(position) + "," + pixels + ",1\n";
}

// A 3 x 2 DTM of 10 m cells, Float32, no-data -9999, written with GDAL.
void writeDtm(const QString& path) {
  // The GTiff driver can be looked up only after the drivers are registered; without this call
  // GetDriverByName returns null and the first assertion stops the function.
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  ASSERT_NE(driver, nullptr);
  GDALDataset* dataset = driver->Create(path.toUtf8().constData(), 3, 2, 1, GDT_Float32, nullptr);
  ASSERT_NE(dataset, nullptr);
  // Top left corner at x 500000, y 6400000, cells 10 m wide. The negative row step makes y fall
  // from one row to the next, so row 0 is the northern one, from 6400000 down to 6399990.
  double geotransform[6] = {500000.0, 10.0, 0.0, 6400000.0, 0.0, -10.0};
  dataset->SetGeoTransform(geotransform);
  OGRSpatialReference sweref;
  sweref.importFromEPSG(3006);
  dataset->SetSpatialRef(&sweref);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  band->SetNoDataValue(kNoData);
  // Row by row from the north: the first three cells are row 0, under kA, kB and kC. The NaN
  // differs from the declared no-data value, so "no height" is reached in two separate ways.
  float cells[6] = {12.5f, static_cast<float>(kNoData), std::nanf(""), 20.0f, 21.0f, 22.0f};
  EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, 3, 2, cells, 3, 2, GDT_Float32, 0, 0, nullptr), CE_None);
  // Closing writes out what GDAL still holds in memory and frees the dataset. The builds open the
  // file by its path afterwards, so it has to be complete by then.
  GDALClose(dataset);
  // The DTM's code is then read from a ".prj" as a user would give it.
  char* wkt = nullptr;
  // GDAL allocates the text and the caller owns it, hence CPLFree once it is written; delete or
  // free would be the wrong counterpart.
  sweref.exportToWkt(&wkt);
  QFile prj(QString(path).replace(".tif", ".prj"));
  ASSERT_TRUE(prj.open(QIODevice::WriteOnly));
  prj.write(wkt);
  CPLFree(wkt);
}

// An absent file yields a marker instead of empty bytes, so a comparison that fails tells a file
// that is gone from one that was emptied.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed ASSERT leaves only this function, and the calling test goes on with its failure
// recorded. The bytes are on disk when `file` goes out of scope, so a build may read them right
// after the call.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// The names come from the code under test, for output code 3006, so a renamed output is followed
// here. The contents expected in the table still spell the names out.
const QStringList kOutputs = gcpFileNames("3006").all();

QStringList sorted(QStringList names) {
  names.sort();
  return names;
}

// Hidden and system entries are listed too, since a temporary file left behind may well have a
// name starting with a dot, which a plain listing would pass over.
QStringList namesIn(const QString& folder) {
  return sorted(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System));
}

// The text holds the file's own name, so the comparison notices an output that was rewritten and
// also one that received another output's bytes.
QByteArray earlier(const QString& name) { return "an earlier build's " + name.toUtf8() + "\n"; }

// The status starts at -1, which is neither of the two results of a build, 0 and 1, so a status
// that was never set cannot pass for one.
struct BuildRun {
  int status = -1;
  QString out;
  QString err;
};

// Calls runCommandLineBuild directly, without the argument parser, and catches both streams as
// text. Each caller gives a DTM, so the service is not needed; its address is a loopback port,
// which keeps the test off the network even if it were asked.
BuildRun build(const QString& folder, const QString& dtm, int minimum = 2,
               const QString& inEpsg = QStringLiteral("3006"),
               const QString& outEpsg = QStringLiteral("3006")) {
  CommandLineBuild request;
  request.folder = folder;
  request.inEpsg = inEpsg;
  request.outEpsg = outEpsg;
  request.dtm = dtm;
  request.minimumObservations = minimum;
  ElevationServiceOptions unused;
  unused.base = QStringLiteral("http://127.0.0.1:1");
  BuildRun run;
  QTextStream out(&run.out);
  QTextStream err(&run.err);
  run.status = runCommandLineBuild(request, unused, "https://maker.example/", out, err);
  // The streams outlive the forming of the return value, so whatever they still hold has to reach
  // the strings of `run` before the return.
  out.flush();
  err.flush();
  return run;
}

// The status chooses the checks. Non-zero: the earlier outputs must keep their bytes. Zero: each
// output must have changed, and those listed in `after` must match to the byte. `said` is checked
// in both cases, because a build that succeeds may still warn.
struct Case {
  const char* name;
  // Point files (and photo records) of the run folder: name -> content.
  std::map<QString, QByteArray> files;
  int status;
  // Texts that standard error must hold.
  QStringList said;
  // Expected outputs after the run; empty: every earlier output keeps its bytes.
  std::map<QString, QByteArray> after;
  // The rows below leave this at 2, so a position matched in two photos becomes a target and one
  // matched in a single photo does not.
  int minimum = 2;
};

QByteArray points(std::initializer_list<QByteArray> lines) {
  QByteArray text(kHeader);
  for (const QByteArray& l : lines) text += l;
  return text;
}

// Built with Qt's JSON writer so that line breaks and quotes in a photo name are escaped. The
// record stays valid JSON, and it is the name that the build refuses, not the file.
QByteArray record(const char* photo, int rotation = 0) {
  return QJsonDocument(QJsonObject{{"photo", photo}, {"rotation", rotation}}).toJson();
}

// The same position in two photos, at different pixels: together they make the smallest folder
// that builds, one target with two observations.
const QByteArray kAinA = line(kA, "1.0,-2.0");
const QByteArray kAinB = line(kA, "3.0,-4.0");

TEST(CommandLineBuild, TroublesomeFoldersTable) {
  QTemporaryDir work;
  const QString dtm = work.filePath("dtm.tif");
  writeDtm(dtm);

  // Counts to follow: kA twice in one photo is 2 accepted matches but 1 photo, below the minimum
  // of 2. With kA, kB and kC in two photos there are 6 rows for OpenDroneMap; kB and kC have no
  // height, so 4 are left out and 2 written. Without a photo record, or with one turned by 90, the
  // image is named after the point file in capitals: ORIGINAL_B.TIF.
  const Case cases[] = {
      {"a number that is not finite skips its line and says where",
       {{"ORIGINAL_a.tif.points",
         points({line("nan,6399995.0", "1.0,-1.0"), line("500005.5,1e400", "1.0,-1.0"), kAinA})},
        {"ORIGINAL_b.tif.points", points({line(kA, "-inf,-4.0"), kAinB})}},
       0,
       {"ORIGINAL_a.tif.points, line 2", "ORIGINAL_a.tif.points, line 3",
        "ORIGINAL_b.tif.points, line 2"},
       {{"sfm_georef-link_3006.txt", "x y z descriptor\n500005.5 6399995.25 12.5 target_1\n"}}},
      {"NaN positions never merge into a target",
       {{"ORIGINAL_a.tif.points", points({line("nan,nan", "1.0,-1.0"), kAinA})},
        {"ORIGINAL_b.tif.points", points({line("nan,nan", "3.0,-4.0")})}},
       1,
       {"Nothing to build", "seen in at least 2 photos"},
       {}},
      {"a match listed twice in one photo counts once",
       {{"ORIGINAL_a.tif.points", points({kAinA, line(kA, "1.5,-2.5")})}},
       1,
       {"Nothing to build", "1 point files", "2 accepted matches"},
       {}},
      {"and gives one row per photo",
       {{"ORIGINAL_a.tif.points", points({kAinA, line(kA, "1.5,-2.5")})},
        {"ORIGINAL_b.tif.points", points({kAinB})}},
       0,
       {},
       {{"sfm_georef-observation_3006.txt",
         "image pt_descriptor x y\n\"ORIGINAL_A.TIF\" target_1 1.0 2.0\n"
         "\"ORIGINAL_B.TIF\" target_1 3.0 4.0\n"}}},
      {"a folder without point files builds nothing", {}, 1, {"Nothing to build"}, {}},
      {"no-data and NaN cells are None; OpenDroneMap leaves their rows out",
       {{"ORIGINAL_a.tif.points", points({kAinA, line(kB, "5.0,-6.0"), line(kC, "7.0,-8.0")})},
        {"ORIGINAL_b.tif.points", points({kAinB, line(kB, "9.0,-10.0"), line(kC, "11.0,-12.0")})}},
       0,
       {"Error with altitude: target_2", "Error with altitude: target_3", "no-data cell",
        "4 rows of points without altitude left out"},
       {{"sfm_georef-link_3006.txt",
         "x y z descriptor\n500005.5 6399995.25 12.5 target_1\n"
         "500015.0 6399995.0 None target_2\n500025.0 6399995.0 None target_3\n"},
        {"gcp_list_3006.txt",
         "EPSG:3006\n500005.5 6399995.25 12.5 1.0 2.0 ORIGINAL_A.TIF target_1\n"
         "500005.5 6399995.25 12.5 3.0 4.0 ORIGINAL_B.TIF target_1\n"}}},
      {"every altitude failed",
       {{"ORIGINAL_a.tif.points", points({line(kB, "1.0,-2.0"), line(kOutside, "1.0,-2.0")})},
        {"ORIGINAL_b.tif.points", points({line(kB, "3.0,-4.0"), line(kOutside, "3.0,-4.0")})}},
       1,
       {"lies outside the DTM", "No altitude could be found for any of the 2"},
       {}},
      {"a line break in a photo name is refused",
       {{"ORIGINAL_a.tif.points", points({kAinA})},
        {"ORIGINAL_a.tif.points.json", record("/photos/IMG\n0001.JPG")},
        {"ORIGINAL_b.tif.points", points({kAinB})}},
       1,
       {"'IMG\\x0a0001.JPG'", "line break"},
       {}},
      {"a double quote in a photo name is refused",
       {{"ORIGINAL_a.tif.points", points({kAinA})},
        {"ORIGINAL_b.tif.points", points({kAinB})},
        {"ORIGINAL_b.tif.points.json", record("/photos/say \"cheese\".jpg")}},
       1,
       {"double quote"},
       {}},
      {"recorded photos name the images unless they were turned",
       {{"ORIGINAL_a.tif.points", points({kAinA})},
        {"ORIGINAL_a.tif.points.json", record("/photos/IMG_0001.JPG")},
        {"ORIGINAL_b.tif.points", points({kAinB})},
        {"ORIGINAL_b.tif.points.json", record("/photos/IMG_0002.JPG", 90)}},
       0,
       {},
       {{"sfm_georef-observation_3006.txt",
         "image pt_descriptor x y\n\"IMG_0001.JPG\" target_1 1.0 2.0\n"
         "\"ORIGINAL_B.TIF\" target_1 3.0 4.0\n"},
        {"vsfm_points_3006.gcp",
         "# Each line of the GCP is as follows: \n"
         "# FileName image_point_x image_point_y 3d_point_x 3d_point_y 3d_point_z\n"
         "\"IMG_0001.JPG\" 1.0 2.0 500005.5 6399995.25 12.5\n"
         "\"ORIGINAL_B.TIF\" 3.0 4.0 500005.5 6399995.25 12.5\n"}}},
      {"a blank in a photo name: quoted where the format allows, left out of OpenDroneMap's",
       {{"ORIGINAL_a.tif.points", points({kAinA})},
        {"ORIGINAL_a.tif.points.json", record("/photos/my photo.jpg")},
        {"ORIGINAL_b.tif.points", points({kAinB})}},
       0,
       {"the rows of \"my photo.jpg\" left out"},
       {{"sfm_georef-observation_3006.txt",
         "image pt_descriptor x y\n\"my photo.jpg\" target_1 1.0 2.0\n"
         "\"ORIGINAL_B.TIF\" target_1 3.0 4.0\n"},
        {"gcp_list_3006.txt",
         "EPSG:3006\n500005.5 6399995.25 12.5 3.0 4.0 ORIGINAL_B.TIF target_1\n"}}},
  };

  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a numbered folder of its own, so neither point files nor outputs of one case
    // can affect the next. The DTM is shared.
    const QString folder = work.filePath(QStringLiteral("run%1").arg(++index));
    ASSERT_TRUE(QDir().mkpath(folder + "/GCPs"));
    for (const auto& [name, content] : c.files) writeFile(folder + "/" + name, content);
    // Earlier outputs are planted before each run. Without them a failed build that deletes or
    // empties files could not be told from one that leaves them alone.
    for (const QString& name : kOutputs) writeFile(folder + "/GCPs/" + name, earlier(name));

    const BuildRun run = build(folder, dtm, c.minimum);
    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    for (const QString& text : c.said) {
      EXPECT_TRUE(run.err.contains(text)) << text.toStdString() << " not in\n"
                                          << run.err.toStdString();
    }
    // Nothing but the five outputs: no temporary file is left behind.
    EXPECT_EQ(namesIn(folder + "/GCPs"), sorted(kOutputs));
    if (c.status != 0) {
      for (const QString& name : kOutputs) {
        EXPECT_EQ(readAll(folder + "/GCPs/" + name), earlier(name)) << name.toStdString();
      }
      EXPECT_FALSE(run.out.contains("Wrote")) << run.out.toStdString();
    } else {
      // Comparing with the planted text proves that all the outputs were replaced, including those
      // whose contents the case does not spell out. Each must also be named on standard output.
      for (const QString& name : kOutputs) {
        EXPECT_NE(readAll(folder + "/GCPs/" + name), earlier(name)) << name.toStdString();
        EXPECT_TRUE(run.out.contains(name)) << run.out.toStdString();
      }
      for (const auto& [name, content] : c.after) {
        EXPECT_EQ(readAll(folder + "/GCPs/" + name), content) << name.toStdString();
      }
    }
  }
}

// A height datum or an earth-centred system cannot be the map system of ground control: refused
// by name before anything is read, and the earlier outputs keep their bytes.
TEST(CommandLineBuild, CodesOfTheWrongKindAreRefusedByName) {
  QTemporaryDir work;
  const QString dtm = work.filePath("dtm.tif");
  writeDtm(dtm);
  // `said` is searched as part of the message, and it holds the name of the system as well as its
  // code. The first two rows show that the message tells the input from the output system.
  const struct {
    const char* in;
    const char* out;
    const char* said;
  } cases[] = {
      {"3006", "5773",
       "The output system EPSG:5773 \"EGM96 height\" is a vertical reference system (heights)"},
      {"5773", "3006", "The input system EPSG:5773 \"EGM96 height\" is a vertical reference"},
      {"3006", "4978", "EPSG:4978 \"WGS 84\" is a geocentric reference system"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const QString folder = work.filePath(QStringLiteral("run%1").arg(++index));
    ASSERT_TRUE(QDir().mkpath(folder + "/GCPs"));
    // These points build without trouble under 3006, as the table shows, so the refusal can come
    // only from the code.
    writeFile(folder + "/ORIGINAL_a.tif.points", points({kAinA}));
    writeFile(folder + "/ORIGINAL_b.tif.points", points({kAinB}));
    for (const QString& name : kOutputs) writeFile(folder + "/GCPs/" + name, earlier(name));

    const BuildRun run = build(folder, dtm, 2, c.in, c.out);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
    EXPECT_EQ(namesIn(folder + "/GCPs"), sorted(kOutputs));
    for (const QString& name : kOutputs) {
      EXPECT_EQ(readAll(folder + "/GCPs/" + name), earlier(name)) << name.toStdString();
    }
  }
}

// The file as OpenDroneMap reads it: the first line the system, then rows split at white space
// into geo_x geo_y geo_z im_x im_y image_name and an optional label.
TEST(CommandLineBuild, OpenDroneMapReadsTheGroundControlList) {
  QTemporaryDir work;
  const QString dtm = work.filePath("dtm.tif");
  writeDtm(dtm);
  const QString folder = work.filePath("run");
  ASSERT_TRUE(QDir().mkpath(folder));
  // Two targets in two photos make four rows. kD lies in the second row of the DTM, so its 21.0
  // also shows that rows are counted from the north.
  writeFile(folder + "/ORIGINAL_a.tif.points", points({kAinA, line(kD, "5.5,-6.25")}));
  writeFile(folder + "/ORIGINAL_a.tif.points.json", record("/photos/IMG_0001.JPG"));
  writeFile(folder + "/ORIGINAL_b.tif.points", points({kAinB, line(kD, "7.0,-8.0")}));
  writeFile(folder + "/ORIGINAL_b.tif.points.json", record("/photos/IMG_0002.JPG"));
  const BuildRun run = build(folder, dtm);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();

  // A separate reader in Python splits the rows, so the check does not depend on the code that
  // wrote them. It exits with an error on a row of fewer than six fields.
  QProcess python;
  python.start("/usr/bin/python3",
               {"-c",
                "import json, sys\n"
                "contents = open(sys.argv[1], encoding='utf-8').read().strip()\n"
                "lines = [l.strip() for l in contents.split('\\n')]\n"
                "rows = []\n"
                "for l in lines[1:]:\n"
                "    if not l or l[0] == '#':\n"
                "        continue\n"
                "    parts = l.split()\n"
                "    if len(parts) < 6:\n"
                "        sys.exit('malformed: ' + l)\n"
                "    rows.append([float(v) for v in parts[:5]] + [parts[5], ' '.join(parts[6:])])\n"
                "print(json.dumps({'srs': lines[0], 'rows': rows}))\n",
                folder + "/GCPs/gcp_list_3006.txt"});
  // False after 30 seconds, and also when the interpreter could not be started; either way the
  // test stops before it reads the output.
  ASSERT_TRUE(python.waitForFinished(30000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QJsonObject parsed = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  EXPECT_EQ(parsed.value("srs").toString(), "EPSG:3006");
  // The order counts: grouped by target, then by photo. Coordinates are compared as numbers, so
  // only their values matter here, not how many decimals the file shows.
  const QJsonArray expected = QJsonDocument::fromJson(R"([
      [500005.5, 6399995.25, 12.5, 1.0, 2.0, "IMG_0001.JPG", "target_1"],
      [500005.5, 6399995.25, 12.5, 3.0, 4.0, "IMG_0002.JPG", "target_1"],
      [500015.0, 6399985.0, 21.0, 5.5, 6.25, "IMG_0001.JPG", "target_2"],
      [500015.0, 6399985.0, 21.0, 7.0, 8.0, "IMG_0002.JPG", "target_2"]])")
                                  .array();
  EXPECT_EQ(parsed.value("rows").toArray(), expected)
      << QJsonDocument(parsed).toJson().toStdString();
}

// A full disk must neither empty the earlier files nor pass for success. A small tmpfs in a
// private mount namespace is a real full disk; where the machine refuses the namespace (no
// root) the test is skipped.
TEST(CommandLineBuild, AFullDiskKeepsTheEarlierFilesAndSaysWhy) {
  QTemporaryDir work;
  const QString dtm = work.filePath("dtm.tif");
  writeDtm(dtm);
  // The DTM lies beside this folder and not in it, so it stays readable whatever happens to the
  // small disk.
  const QString disk = work.filePath("disk");
  ASSERT_TRUE(QDir().mkpath(disk));
  const QString folder = disk + "/run";
  // The first callable lays out the folder and its earlier outputs; the second builds and returns
  // what went wrong as text, empty when all is well.
  const common::testing::FullDiskOutcome outcome = common::testing::runOnFullDisk(
      common::toFsPath(disk),
      [&] {
        QDir().mkpath(folder + "/GCPs");
        writeFile(folder + "/ORIGINAL_a.tif.points", points({kAinA}));
        writeFile(folder + "/ORIGINAL_b.tif.points", points({kAinB}));
        for (const QString& name : kOutputs) writeFile(folder + "/GCPs/" + name, earlier(name));
      },
      [&]() -> std::string {
        const BuildRun run = build(folder, dtm);
        // Findings are gathered instead of asserted, because the callable's only result is its
        // text. The last EXPECT_EQ of the test turns that text into a failure.
        std::string failure;
        if (run.status != 1) failure += "status " + std::to_string(run.status) + "; ";
        if (!run.err.contains("No space left on device")) failure += "no reason; ";
        if (!run.err.contains(folder + "/GCPs/")) failure += "no file named; ";
        for (const QString& name : kOutputs) {
          if (readAll(folder + "/GCPs/" + name) != earlier(name)) failure += "bytes changed; ";
        }
        if (namesIn(folder + "/GCPs") != sorted(kOutputs)) failure += "stray file; ";
        if (run.out.contains("Wrote")) failure += "success reported; ";
        // Standard error is added only when something failed: an empty string must stay empty,
        // since that is what stands for success.
        return failure.empty() ? failure : failure + "\n" + run.err.toStdString();
      });
  // Checked before the failure text, which means nothing when the disk was never set up.
  if (outcome.refused) GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root)";
  EXPECT_EQ(outcome.failure, "");
}

}  // namespace
}  // namespace kartilo::photogrammetry

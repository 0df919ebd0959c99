// Whole runs with the real engine as the child process: a batch against the sample base, the
// files it leaves, what it logs, and the control points as GDAL reads them.
#include "kartilo-sift/core/georeferencing_run.h"

#include <cpl_string.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTransform>
#include <cmath>
#include <functional>
#include <vector>

#include "common/testing/qt_printers.h"

namespace kartilo::sift {
namespace {

// The homography that carries sample photo pixels onto sample base pixels.
QTransform photoToBase() {
  QFile file(QString(KARTILO_SAMPLES_DIR) + "/olinda_photo_truth.txt");
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QList<double> h;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith('#') || line.trimmed().isEmpty()) continue;
    for (const QByteArray& value : line.simplified().split(' ')) h << value.toDouble();
  }
  // QTransform holds the transpose: x' = m11 x + m21 y + m31.
  return QTransform(h[0], h[3], h[6], h[1], h[4], h[7], h[2], h[5], h[8]);
}

class GeoreferencingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString samples = KARTILO_SAMPLES_DIR;
    for (const char* name :
         {"olinda_base.tif", "olinda_base.tfw", "olinda_base.prj", "olinda_photo.jpg"}) {
      ASSERT_TRUE(QFile::copy(samples + "/" + name, inputs_.filePath(name)));
    }
    // A second view that matches (the photo turned a quarter) and one of other ground.
    QImage photo(inputs_.filePath("olinda_photo.jpg"));
    ASSERT_TRUE(photo.transformed(QTransform().rotate(90)).save(inputs_.filePath("turned.jpg")));
    ASSERT_TRUE(QFile::copy(QString(KARTILO_FEATMATCH_TESTDATA_DIR) + "/aero1.jpg",
                            inputs_.filePath("elsewhere.jpg")));
  }

  RunOptions settings(const QStringList& datasets) const {
    RunOptions run;
    run.basePath = inputs_.filePath("olinda_base.tif");
    for (const QString& name : datasets) run.datasetPaths << inputs_.filePath(name);
    run.baseEpsg = 31985;
    run.subsampling = 500;
    run.outputFolder = output_.path();
    run.detector = "SIFT";
    run.saveOriginal = true;
    run.apppath = appData_.path();
    run.featmatchProgram = KARTILO_FEATMATCH_EXE;
    return run;
  }

  QStringList outputFiles() const {
    QStringList names = QDir(output_.path()).entryList(QDir::Files);
    names.sort();
    return names;
  }

  QTemporaryDir inputs_;
  QTemporaryDir output_;
  QTemporaryDir appData_;
};

TEST_F(GeoreferencingRunTest, BatchOfThreeWithOneOtherGround) {
  QStringList log;
  QList<int> progress;
  const RunOutcome outcome =
      runGeoreferencing(settings({"olinda_photo.jpg", "turned.jpg", "elsewhere.jpg"}),
                        {[&log](const QString& entry) { log << entry; },
                         [&progress](int percent) { progress << percent; },
                         {}});
  EXPECT_EQ(outcome.images.size(), 3u);
  EXPECT_EQ(outcome.matchedCount(), 2);
  EXPECT_FALSE(outcome.allMatched());
  EXPECT_EQ(progress, QList<int>({5, 10, 35, 40, 70, 100, 100}));
  EXPECT_TRUE(log.contains("BaseImage & Image #3"));
  EXPECT_TRUE(
      log.contains("1 of 3 images did not match the base image (listed above).\nChange "
                   "settings or scaling and try again."));
  EXPECT_EQ(log.back(), "\nPROCESS ENDED: 2 OF 3 IMAGES MATCHED.");

  const QStringList files = outputFiles();
  for (const char* stem : {"olinda_photo", "turned"}) {
    SCOPED_TRACE(stem);
    for (const char* pattern :
         {"SCALED_%1.jpg", "SCALED_%1_HOM.jpg", "SCALED_%1_HOM.jpw", "SCALED_%1_HOM.prj",
          "SCALED_%1.tif.points", "SCALED_%1_arcgis.txt", "SCALED_%1_arcgis-INLIERS.txt",
          "ORIGINAL_%1.tif.points", "ORIGINAL_%1_arcgis.txt", "ORIGINAL_%1_arcgis-INLIERS.txt",
          "%1_footprint.kml"}) {
      const QString made = QString(pattern).arg(stem);
      EXPECT_TRUE(files.contains(made)) << made.toStdString();
    }
  }
  EXPECT_TRUE(files.contains("SCALED_olinda_base.png"));
  EXPECT_TRUE(files.contains("SCALED_olinda_base.wld"));
  EXPECT_TRUE(files.contains("SCALED_olinda_base.prj"));
  // An image without a match leaves none of its files, its working copy included.
  EXPECT_FALSE(files.contains("SCALED_elsewhere.jpg"));
  EXPECT_FALSE(files.contains("SCALED_elsewhere.tif.points"));
  // The engine's intermediate files are gone.
  for (const QString& name : files) {
    EXPECT_FALSE(name.endsWith("_corners.txt")) << name.toStdString();
    EXPECT_FALSE(name.startsWith("SCALED_") && name.endsWith(".txt") && !name.contains("arcgis"))
        << name.toStdString();
  }
}

// The full-size control points are positions in the photo as the user stored it, whatever turn
// (and with it, crop) the working copy was made with: mapped by the known homography they land
// where their map positions say.
TEST_F(GeoreferencingRunTest, FullSizeControlPointsAreInTheStoredPhotoUnderAnyTurn) {
  const QTransform truth = photoToBase();
  const double baseX0 = 288790.5000008028, basePixel = 28.4999999993, baseY0 = 9120746.5000287369;
  const double copyPixel = 20.0939393934;  // the base working copy's pixel, from its world file
  for (const int rotation : {0, 90, 33}) {
    SCOPED_TRACE(rotation);
    RunOptions options = settings({"olinda_photo.jpg"});
    options.rotation = rotation;
    const RunOutcome outcome = runGeoreferencing(options, RunReporting{});
    ASSERT_TRUE(outcome.allMatched());
    ASSERT_TRUE(outcome.images.front().controlPoints);
    EXPECT_EQ(outcome.images.front().controlPoints->originalSize, QSize(300, 240));

    QFile points(output_.filePath("ORIGINAL_olinda_photo.tif.points"));
    ASSERT_TRUE(points.open(QIODevice::ReadOnly));
    QSet<QByteArray> lines;
    int inliers = 0;
    double worst = 0;
    for (const QByteArray& line : points.readAll().split('\n')) {
      const QList<QByteArray> f = line.trimmed().split(',');
      if (f.size() != 5 || f[0] == "mapX") continue;
      EXPECT_FALSE(lines.contains(line)) << "written twice: " << line.toStdString();
      lines.insert(line);
      if (f[4] != "1") continue;
      ++inliers;
      // Positions from the photo's corner (rows negated); the known homography counts from
      // pixel centres on both sides, as the base's world file does.
      const QPointF onBase = truth.map(QPointF(f[2].toDouble() - 0.5, -f[3].toDouble() - 0.5));
      const double mapX = baseX0 + onBase.x() * basePixel;
      const double mapY = baseY0 - onBase.y() * basePixel;
      worst =
          std::max(worst, std::hypot(f[0].toDouble() - mapX, f[1].toDouble() - mapY) / copyPixel);
    }
    EXPECT_GT(inliers, 10);
    EXPECT_LT(worst, 1.5) << inliers << " inliers";
    RecordProperty("worst_full_size_error_in_base_pixels_turned_" + std::to_string(rotation),
                   std::to_string(worst));

    // The record beside them names the photo and no turn: the positions hold none.
    QFile record(output_.filePath("ORIGINAL_olinda_photo.tif.points.json"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_TRUE(record.readAll().contains("\"rotation\":0"));
  }
}

TEST_F(GeoreferencingRunTest, ControlPointsPutThePhotoOnTheGroundAsGdalReadsThem) {
  const RunOutcome outcome = runGeoreferencing(settings({"olinda_photo.jpg"}), RunReporting{});
  ASSERT_TRUE(outcome.allMatched());

  // The inlier control points, handed to GDAL as a GIS would: pixel, line, map x, map y.
  QFile points(output_.filePath("SCALED_olinda_photo.tif.points"));
  ASSERT_TRUE(points.open(QIODevice::ReadOnly));
  QStringList gcpOptions = {"-of", "VRT"};
  for (const QByteArray& line : points.readAll().split('\n')) {
    const QList<QByteArray> fields = line.trimmed().split(',');
    if (fields.size() != 5 || fields[4] != "1") continue;
    gcpOptions << "-gcp" << fields[2] << QString::number(-fields[3].toDouble(), 'g', 17)
               << fields[0] << fields[1];
  }
  ASSERT_GT(gcpOptions.size(), 2 + 5 * 10);
  CPLStringList arguments;
  for (const QString& option : gcpOptions) arguments.AddString(option.toUtf8().constData());
  GDALAllRegister();
  GDALTranslateOptions* options = GDALTranslateOptionsNew(arguments.List(), nullptr);
  GDALDatasetH photo =
      GDALOpen(output_.filePath("SCALED_olinda_photo.jpg").toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(photo, nullptr);
  GDALDatasetH withGcps = GDALTranslate("/vsimem/gcps.vrt", photo, options, nullptr);
  GDALTranslateOptionsFree(options);
  ASSERT_NE(withGcps, nullptr);

  // Where the base has the same ground: working-copy pixel, full photo pixel, base pixel by
  // the known homography, map through the base's own world file (which names pixel centres).
  const QImage full(inputs_.filePath("olinda_photo.jpg"));
  const QImage copy(output_.filePath("SCALED_olinda_photo.jpg"));
  const double sx = double(full.width()) / copy.width();
  const double sy = double(full.height()) / copy.height();
  const QTransform truth = photoToBase();
  const double baseX0 = 288790.5000008028, basePixel = 28.4999999993, baseY0 = 9120746.5000287369;
  const double copyPixel = 20.0939393934;  // the base working copy's pixel, from its world file
  const int count = GDALGetGCPCount(withGcps);
  const GDAL_GCP* gcps = GDALGetGCPs(withGcps);
  double worst = 0;
  for (int i = 0; i < count; ++i) {
    // GDAL counts from the image's corner (the first pixel's centre is at 0.5), the known
    // homography from pixel centres.
    const QPointF full((gcps[i].dfGCPPixel) * sx - 0.5, (gcps[i].dfGCPLine) * sy - 0.5);
    const QPointF onBase = truth.map(full);
    const double mapX = baseX0 + onBase.x() * basePixel;
    const double mapY = baseY0 - onBase.y() * basePixel;
    worst = std::max(worst, std::hypot(gcps[i].dfGCPX - mapX, gcps[i].dfGCPY - mapY) / copyPixel);
  }
  RecordProperty("worst_inlier_error_in_base_pixels", std::to_string(worst));
  EXPECT_LT(worst, 1.5) << count << " control points";

  // And as a GIS applies them: the photo warped by its control points onto the base's grid
  // shows the base's ground where it lands.
  // The base image's extent: its world file names pixel centres.
  const double west = baseX0 - basePixel / 2;
  const double north = baseY0 + basePixel / 2;
  CPLStringList warpArguments;
  for (const QString& argument :
       QStringList{"-of", "GTiff", "-t_srs", "EPSG:31985", "-order", "2", "-r", "bilinear", "-te",
                   QString::number(west, 'f', 6), QString::number(north - 352 * basePixel, 'f', 6),
                   QString::number(west + 349 * basePixel, 'f', 6), QString::number(north, 'f', 6),
                   "-ts", "349", "352", "-dstnodata", "0"}) {
    warpArguments.AddString(argument.toUtf8().constData());
  }
  GDALWarpAppOptions* warpOptions = GDALWarpAppOptionsNew(warpArguments.List(), nullptr);
  ASSERT_NE(warpOptions, nullptr);
  GDALDatasetH warped = GDALWarp("/vsimem/warped.tif", nullptr, 1, &withGcps, warpOptions, nullptr);
  GDALWarpAppOptionsFree(warpOptions);
  ASSERT_NE(warped, nullptr);
  std::vector<float> landed(349 * 352);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(warped, 1), GF_Read, 0, 0, 349, 352, landed.data(), 349,
                         352, GDT_Float32, 0, 0),
            CE_None);
  // The base in grey with the working copy's weights, pixel for pixel.
  const QImage base =
      QImage(inputs_.filePath("olinda_base.tif")).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(base.size(), QSize(349, 352));
  double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0;
  int overlap = 0;
  for (int y = 0; y < 352; ++y) {
    for (int x = 0; x < 349; ++x) {
      const float a = landed[std::size_t(y) * 349 + x];
      if (a <= 0) continue;
      const QRgb pixel = base.pixel(x, y);
      const double b = (299 * qRed(pixel) + 587 * qGreen(pixel) + 114 * qBlue(pixel)) / 1000.0;
      sumA += a, sumB += b, sumAA += a * a, sumBB += b * b, sumAB += a * b;
      ++overlap;
    }
  }
  const double n = overlap;
  const double correlation =
      (sumAB - sumA * sumB / n) / std::sqrt((sumAA - sumA * sumA / n) * (sumBB - sumB * sumB / n));
  RecordProperty("warped_photo_correlation_with_base", std::to_string(correlation));
  EXPECT_GT(overlap, 349 * 352 / 3);
  EXPECT_GT(correlation, 0.9);
  GDALClose(warped);
  VSIUnlink("/vsimem/warped.tif");
  GDALClose(withGcps);
  GDALClose(photo);
  VSIUnlink("/vsimem/gcps.vrt");
}

// What a run reports is what this run did: files in the output folder neither count as results
// nor survive beside them, and two images never share their outputs.
TEST_F(GeoreferencingRunTest, OutcomesComeFromThisRunAlone) {
  const auto copyInput = [this](const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(inputs_.filePath(to)).path());
    QFile::remove(inputs_.filePath(to));
    return QFile::copy(inputs_.filePath(from), inputs_.filePath(to));
  };
  const auto touch = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("1,2\n") == 4;
  };
  const auto filesIn = [](const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files);
    names.sort();
    return names;
  };
  struct Case {
    const char* name;
    // Gets the case's output folder; makes inputs and earlier files.
    std::function<void(const QString&)> prepare;
    QStringList datasets;
    int matched;            // -1: the run is refused
    const char* refusal;    // in the refusal's message
    QStringList mustExist;  // in the output folder afterwards
    QStringList mustNotExist;
    bool fullResolution = false;
    const char* outputInInputs = nullptr;  // the output folder is this folder of the inputs
  };
  const Case cases[] = {
      {"stale corners files count for nothing",
       [&](const QString& out) {
         ASSERT_TRUE(touch(out + "/SCALED_gone_corners.txt"));
         ASSERT_TRUE(touch(out + "/SCALED_elsewhere_corners.txt"));
       },
       {"olinda_photo.jpg", "elsewhere.jpg"},
       1,
       nullptr,
       {"SCALED_olinda_photo.tif.points", "SCALED_gone_corners.txt"},
       {"SCALED_elsewhere_corners.txt", "SCALED_elsewhere.tif.points"}},
      {"same stem in two folders",
       [&](const QString&) {
         ASSERT_TRUE(copyInput("olinda_photo.jpg", "a/IMG_1.jpg"));
         ASSERT_TRUE(copyInput("turned.jpg", "b/IMG_1.jpg"));
       },
       {"a/IMG_1.jpg", "b/IMG_1.jpg"},
       -1,
       "b/IMG_1.jpg\" would write the same output file \"",
       {},
       {"SCALED_olinda_base.png", "SCALED_IMG_1.jpg"}},
      {"same stem with two extensions",
       [&](const QString&) {
         ASSERT_TRUE(copyInput("olinda_photo.jpg", "IMG_1.jpg"));
         ASSERT_TRUE(QImage(inputs_.filePath("turned.jpg")).save(inputs_.filePath("IMG_1.png")));
       },
       {"IMG_1.jpg", "IMG_1.png"},
       -1,
       "IMG_1.png\" would write the same output file \"",
       {},
       {"SCALED_olinda_base.png"}},
      {"commas in names",
       [&](const QString&) {
         ASSERT_TRUE(copyInput("olinda_photo.jpg", "olinda,photo.jpg"));
         ASSERT_TRUE(copyInput("turned.jpg", "olinda, turned.jpg"));
       },
       {"olinda,photo.jpg", "olinda, turned.jpg"},
       2,
       nullptr,
       {"SCALED_olinda,photo.tif.points", "ORIGINAL_olinda, turned.tif.points",
        "olinda,photo_footprint.kml"},
       {"SCALED_olinda,photo.txt", "SCALED_olinda,photo_corners.txt", "SCALED_olinda, turned.txt",
        "SCALED_olinda, turned_corners.txt"}},
      {"a failed rerun leaves no mixed set",
       [&](const QString& out) {
         ASSERT_TRUE(copyInput("olinda_photo.jpg", "again.jpg"));
         RunOptions first = settings({"again.jpg"});
         first.outputFolder = out;
         ASSERT_EQ(runGeoreferencing(first, {}).matchedCount(), 1);
         ASSERT_TRUE(QFile::exists(out + "/again_footprint.kml"));
         ASSERT_TRUE(copyInput("elsewhere.jpg", "again.jpg"));
       },
       {"again.jpg"},
       0,
       nullptr,
       {"SCALED_olinda_base.png"},
       {"SCALED_again.jpg", "SCALED_again_HOM.jpg", "SCALED_again_HOM.jpw",
        "SCALED_again.tif.points", "SCALED_again_arcgis.txt", "ORIGINAL_again.tif.points",
        "ORIGINAL_again.tif.points.json", "again_footprint.kml"}},
      {"a photo in the output folder stays when it does not match",
       [&](const QString&) {
         ASSERT_TRUE(QDir().mkpath(inputs_.filePath("here")));
         ASSERT_TRUE(
             QImage(inputs_.filePath("elsewhere.jpg")).save(inputs_.filePath("here/lone.png")));
       },
       {"here/lone.png"},
       0,
       nullptr,
       {"lone.png"},
       {"lone.jpg", "lone.txt", "lone_corners.txt"},
       true,
       "here"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString out = c.outputInInputs ? inputs_.filePath(c.outputInInputs)
                                         : output_.filePath(QString::number(index++));
    ASSERT_TRUE(QDir().mkpath(out));
    c.prepare(out);
    RunOptions options = settings(c.datasets);
    options.outputFolder = out;
    options.fullResolution = c.fullResolution;
    QStringList log;
    const RunReporting reporting{[&log](const QString& entry) { log << entry; }, {}, {}};
    if (c.matched < 0) {
      const QStringList before = filesIn(out);
      try {
        runGeoreferencing(options, reporting);
        ADD_FAILURE() << "not refused";
      } catch (const OutputNameClashError& refusal) {
        EXPECT_TRUE(QString(refusal.what()).contains(c.refusal)) << refusal.what();
      }
      EXPECT_EQ(filesIn(out), before);
    } else {
      const RunOutcome outcome = runGeoreferencing(options, reporting);
      ASSERT_EQ(outcome.images.size(), std::size_t(c.datasets.size()));
      EXPECT_EQ(outcome.matchedCount(), c.matched);
      EXPECT_EQ(outcome.allMatched(), c.matched == c.datasets.size());
      for (const ImageResult& image : outcome.images) {
        EXPECT_EQ(image.matched, image.controlPoints.has_value());
        EXPECT_EQ(image.matched, image.reason.isEmpty()) << image.reason.toStdString();
      }
      EXPECT_EQ(log.back() == "\nPROCESS COMPLETED!!", c.matched == c.datasets.size())
          << log.back().toStdString();
    }
    const QStringList files = filesIn(out);
    for (const QString& name : c.mustExist) {
      EXPECT_TRUE(files.contains(name)) << name.toStdString();
    }
    for (const QString& name : c.mustNotExist) {
      EXPECT_FALSE(files.contains(name)) << name.toStdString();
    }
  }
}

// With the GeoTIFF asked for: the photo in colour where the truth puts it, also when it was
// turned for matching (the photo as stored is placed, not its turned working copy), and its
// footprint draped with a reduced copy that lies beside it, by the stored photo's corners.
TEST_F(GeoreferencingRunTest, GeoTiffLiesWhereTheTruthPutsThePhotoAndTheFootprintDrapesIt) {
  GDALAllRegister();
  const QTransform truth = photoToBase();
  // A stored photo position (corner convention) on the map, by the truth, which counts from
  // pixel centres, and the base's world file.
  const auto truthOnMap = [&truth](QPointF photo) {
    const QPointF base = truth.map(photo - QPointF(0.5, 0.5));
    return QPointF(288790.5000008028 + base.x() * 28.4999999993,
                   9120746.5000287369 - base.y() * 28.4999999993);
  };
  const QPointF photoCorners[] = {{0, 0}, {300, 0}, {300, 240}, {0, 240}};
  OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(wgs84, 4326);
  OSRImportFromEPSG(utm, 31985);
  OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH toUtm = OCTNewCoordinateTransformation(wgs84, utm);
  ASSERT_NE(toUtm, nullptr);

  for (const int rotation : {33, 0}) {
    SCOPED_TRACE(rotation);
    RunOptions run = settings({"olinda_photo.jpg"});
    run.geotiff = true;
    run.rotation = rotation;
    QStringList log;
    RunReporting reporting;
    reporting.log = [&log](const QString& entry) { log << entry; };
    ASSERT_TRUE(runGeoreferencing(run, reporting).allMatched());
    EXPECT_TRUE(log.contains("olinda_photo_geo.tif -> OK!\n\n")) << log.join('|').toStdString();

    GDALDatasetH geotiff =
        GDALOpen(output_.filePath("olinda_photo_geo.tif").toUtf8().constData(), GA_ReadOnly);
    ASSERT_NE(geotiff, nullptr);
    EXPECT_EQ(GDALGetRasterCount(geotiff), 4);
    EXPECT_STREQ(OSRGetAuthorityCode(GDALGetSpatialRef(geotiff), nullptr), "31985");
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(geotiff, gt), CE_None);
    const double extent[4] = {gt[0], gt[3] + GDALGetRasterYSize(geotiff) * gt[5],
                              gt[0] + GDALGetRasterXSize(geotiff) * gt[1], gt[3]};
    GDALClose(geotiff);
    double west = 1e300, south = 1e300, east = -1e300, north = -1e300;
    for (const QPointF corner : photoCorners) {
      const QPointF map = truthOnMap(corner);
      west = std::min(west, map.x()), east = std::max(east, map.x());
      south = std::min(south, map.y()), north = std::max(north, map.y());
    }
    const double expected[4] = {west, south, east, north};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(extent[i], expected[i], 1.5 * 28.5) << "extent side " << i;
    }

    QFile kml(output_.filePath("olinda_photo_footprint.kml"));
    ASSERT_TRUE(kml.open(QIODevice::ReadOnly));
    const QString document = QString::fromUtf8(kml.readAll());
    const auto between = [](const QString& text, const QString& open, const QString& close) {
      const int start = text.indexOf(open);
      const int end = text.indexOf(close, start);
      return start < 0 || end < 0 ? QString()
                                  : text.mid(start + open.size(), end - start - open.size());
    };
    const QString href = between(document, "<href>olinda", "</href>");
    EXPECT_EQ("olinda" + href, "olinda_photo_overlay.jpg");
    EXPECT_TRUE(QFile::exists(output_.filePath("olinda" + href)));
    const QString overlay = document.mid(document.indexOf("<gx:LatLonQuad>"));
    const QStringList quad =
        between(overlay, "<coordinates>", "</coordinates>").simplified().split(' ');
    ASSERT_EQ(quad.size(), 4);
    // The quad runs from the photo's lower left counter-clockwise; each corner lies where the
    // truth puts the stored photo's corner, as closely as the GeoTIFF's extent.
    const int fromLowerLeft[] = {3, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
      const QStringList lonLat = quad[i].split(',');
      ASSERT_EQ(lonLat.size(), 3) << quad[i].toStdString();
      double x = lonLat[0].toDouble();
      double y = lonLat[1].toDouble();
      ASSERT_TRUE(OCTTransform(toUtm, 1, &x, &y, nullptr));
      const QPointF expectedCorner = truthOnMap(photoCorners[fromLowerLeft[i]]);
      EXPECT_LT(std::hypot(x - expectedCorner.x(), y - expectedCorner.y()), 1.5 * 28.5)
          << "quad corner " << i;
    }
    // One footprint: the outline runs through the drape's corners, from the photo's top-left,
    // and the run report lists them in map units.
    const QStringList ring =
        between(document, "<LinearRing>", "</LinearRing>").simplified().split(' ');
    // "<coordinates>", the five positions, "</coordinates>"
    ASSERT_EQ(ring.size(), 7) << document.toStdString();
    QFile reportFile(output_.filePath("run_report.csv"));
    ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
    // The sample's paths hold no comma or quote: a plain split reads the table.
    const QList<QByteArray> report = reportFile.readAll().trimmed().split('\n');
    ASSERT_EQ(report.size(), 2);
    const QList<QByteArray> header = report[0].split(',');
    const QList<QByteArray> row = report[1].split(',');
    const int topLeftX = header.indexOf("top_left_x");
    ASSERT_GE(topLeftX, 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(ring[1 + i], quad[3 - i]) << "outline corner " << i;
      const QStringList lonLat = quad[3 - i].split(',');
      double x = lonLat[0].toDouble();
      double y = lonLat[1].toDouble();
      ASSERT_TRUE(OCTTransform(toUtm, 1, &x, &y, nullptr));
      EXPECT_NEAR(row[topLeftX + 2 * i].toDouble(), x, 0.01) << "report corner " << i;
      EXPECT_NEAR(row[topLeftX + 2 * i + 1].toDouble(), y, 0.01) << "report corner " << i;
    }
  }
  OCTDestroyCoordinateTransformation(toUtm);
  OSRDestroySpatialReference(wgs84);
  OSRDestroySpatialReference(utm);
}

// Every file under `folder` (hidden ones too) with its bytes.
QMap<QString, QByteArray> folderBytes(const QString& folder) {
  QMap<QString, QByteArray> files;
  for (const QFileInfo& entry :
       QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    QFile file(entry.filePath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << entry.filePath().toStdString();
    files.insert(entry.fileName(), file.readAll());
  }
  return files;
}

// Names one photo's files would take from another's, or from the base's working copy, at any
// number of jobs: refused before anything is written, naming both.
TEST_F(GeoreferencingRunTest, NamesThatWouldCollideAreRefusedBeforeAnyWork) {
  const auto copy = [this](const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(inputs_.filePath(to)).path());
    ASSERT_TRUE(QFile::copy(inputs_.filePath(from), inputs_.filePath(to)));
  };
  copy("olinda_base.tif", "ortho/area.tif");
  copy("olinda_base.tfw", "ortho/area.tfw");
  copy("olinda_base.prj", "ortho/area.prj");
  ASSERT_TRUE(QDir().mkpath(inputs_.filePath("photos")));
  ASSERT_TRUE(QImage(inputs_.filePath("olinda_photo.jpg")).save(inputs_.filePath("photos/area.tif")));
  copy("olinda_photo.jpg", "photos/view.jpg");
  copy("olinda_photo.jpg", "photo.jpg");
  copy("turned.jpg", "photo_HOM.jpg");
  copy("olinda_photo.jpg", "overview.jpg");
  const struct {
    const char* name;
    const char* base;  // empty: the sample base
    QStringList datasets;
    bool fullResolution;
    QStringList named;  // in the refusal
  } cases[] = {
      {"a photo named like the base", "ortho/area.tif", {"photos/area.tif", "photos/view.jpg"},
       false, {"the base image", "ortho/area.tif\"", "photos/area.tif\"", "SCALED_area.png\""}},
      {"a photo named like another's warped copy", "", {"photo.jpg", "photo_HOM.jpg"}, false,
       {"/photo.jpg\"", "/photo_HOM.jpg\"", "SCALED_photo_HOM.jpg\""}},
      {"a photo named like the run's overview", "", {"overview.jpg"}, true,
       {"the run's own report and overview", "/overview.jpg\"", "overview.png\""}},
      {"one photo given twice", "", {"photo.jpg", "photos/view.jpg", "photo.jpg"}, false,
       {"/photo.jpg\" and \"", "SCALED_photo.jpg\""}},
  };
  for (const auto& c : cases) {
    for (const int jobs : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
      RunOptions run = settings(c.datasets);
      if (*c.base) run.basePath = inputs_.filePath(c.base);
      run.fullResolution = c.fullResolution;
      run.jobs = jobs;
      const auto before = folderBytes(output_.path());
      try {
        runGeoreferencing(run, {});
        ADD_FAILURE() << "not refused";
      } catch (const OutputNameClashError& refusal) {
        for (const QString& part : c.named) {
          EXPECT_TRUE(QString(refusal.what()).contains(part)) << refusal.what();
        }
      }
      EXPECT_EQ(folderBytes(output_.path()), before);
    }
  }
}

// Archive batches hold scans that are no pictures: each fails alone with its own reason, the
// rest are matched, and the report and overview list every photo, at one job or two.
TEST_F(GeoreferencingRunTest, BadPhotosFailAloneAndTheReportListsEveryPhoto) {
  const auto write = [this](const QString& name, const QByteArray& bytes) {
    QFile file(inputs_.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  };
  QFile photo(inputs_.filePath("olinda_photo.jpg"));
  ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
  const QByteArray jpeg = photo.readAll();
  write("notes.jpg", "Meeting notes, not a picture.\n");
  write("empty.jpg", "");
  write("cut.jpg", jpeg.left(jpeg.size() / 3));
  QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\1\0\0\0\1\0\x08\x02\0\0\0", 29);
  png += QByteArray(200, '\x5a');
  write("garbage.png", png);
  const QStringList batch{"olinda_photo.jpg", "notes.jpg", "empty.jpg",
                          "cut.jpg",          "garbage.png", "turned.jpg"};

  QStringList reasonsAtOneJob;
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    QTemporaryDir out;
    RunOptions run = settings(batch);
    run.outputFolder = out.path();
    run.jobs = jobs;
    QStringList log;
    const RunOutcome outcome =
        runGeoreferencing(run, {[&log](const QString& entry) { log << entry; }, {}, {}});
    ASSERT_EQ(outcome.images.size(), std::size_t(batch.size()));
    EXPECT_TRUE(outcome.images[0].matched);
    EXPECT_TRUE(outcome.images[5].matched);
    QStringList reasons;
    for (int i = 1; i <= 4; ++i) {
      const ImageResult& image = outcome.images[std::size_t(i)];
      if (i != 3) {
        EXPECT_FALSE(image.matched) << batch[i].toStdString();
        // The reason names the photo, not a working copy.
        EXPECT_TRUE(image.reason.contains(inputs_.filePath(batch[i]))) << image.reason.toStdString();
        EXPECT_FALSE(image.reason.contains(out.path())) << image.reason.toStdString();
      }
      reasons << image.reason;
    }
    if (jobs == 1) reasonsAtOneJob = reasons;
    EXPECT_EQ(reasons, reasonsAtOneJob);
    EXPECT_EQ(log.back(), "\nPROCESS ENDED: 3 OF 6 IMAGES MATCHED.");

    QFile report(out.filePath("run_report.csv"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = report.readAll().split('\n');
    ASSERT_EQ(lines.size(), batch.size() + 2);  // header, photos, nothing after the last end
    for (int i = 0; i < batch.size(); ++i) {
      EXPECT_TRUE(lines[i + 1].startsWith(inputs_.filePath(batch[i]).toUtf8() + ","))
          << lines[i + 1].toStdString();
    }
    EXPECT_FALSE(QImage(out.filePath("overview.png")).isNull());
    // Nothing of the photos that failed stays but their records, which spare a later run them.
    for (const QString& name : QDir(out.path()).entryList(QDir::Files)) {
      if (name.endsWith("_done.json")) continue;
      for (const char* stem : {"notes", "empty", "garbage"}) {
        EXPECT_FALSE(name.contains(stem)) << name.toStdString();
      }
    }
  }
}

// A photo whose new set cannot be completed (here its residual table's name is taken by a
// folder) stops the run; it keeps its earlier set byte for byte, the photos before it keep
// their new ones, and the report lists every photo.
TEST_F(GeoreferencingRunTest, APhotoThatCannotBeWrittenWholeKeepsItsEarlierSet) {
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    QTemporaryDir out;
    RunOptions first = settings({"turned.jpg"});
    first.outputFolder = out.path();
    first.geotiff = true;
    ASSERT_TRUE(runGeoreferencing(first, {}).allMatched());
    ASSERT_TRUE(QFile::remove(out.filePath("turned_residuals.csv")));
    ASSERT_TRUE(QDir(out.path()).mkdir("turned_residuals.csv"));
    // The photo's record goes before its files are touched, so that a later run takes it up.
    const auto photoFiles = [&out] {
      QMap<QString, QByteArray> files = folderBytes(out.path());
      for (const QString& name : files.keys()) {
        if (!name.contains("turned") || name.endsWith("_done.json")) files.remove(name);
      }
      return files;
    };
    const QMap<QString, QByteArray> earlier = photoFiles();

    RunOptions second = settings({"olinda_photo.jpg", "turned.jpg", "elsewhere.jpg"});
    second.outputFolder = out.path();
    second.geotiff = true;
    second.jobs = jobs;
    second.rotation = 90;  // every file of the photo would change
    try {
      runGeoreferencing(second, {});
      ADD_FAILURE() << "not stopped";
    } catch (const RunStoppedError& stop) {
      EXPECT_TRUE(QString(stop.what()).contains("turned_residuals.csv")) << stop.what();
      EXPECT_TRUE(QString(stop.what()).contains("while working on \"" + inputs_.filePath("turned.jpg")))
          << stop.what();
    }
    const QMap<QString, QByteArray> now = photoFiles();
    EXPECT_EQ(now.keys(), earlier.keys());
    EXPECT_TRUE(now == earlier);
    EXPECT_TRUE(QFile::exists(out.filePath("olinda_photo_footprint.kml")));

    QFile report(out.filePath("run_report.csv"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = report.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[1].contains(",1,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains("turned_residuals.csv")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains("not worked on: the run stopped at")) << lines[3].toStdString();
  }
}

}  // namespace
}  // namespace kartilo::sift

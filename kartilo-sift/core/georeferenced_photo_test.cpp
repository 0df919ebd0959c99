#include "kartilo-sift/core/georeferenced_photo.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/atomic_file.h"
#include "common/testing/full_disk_run.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/world_file.h"
#include "kartilo-sift/testing/scratch_folder.h"
#include "kartilo-sift/testing/test_rasters.h"

namespace kartilo::sift {
namespace {

QString sample(const QString& name) { return testing::samplesDir() + "/" + name; }

// The sample's truth carries photo pixels onto base pixels with pixel centres at whole
// numbers (OpenCV's convention, in which it was made); the control points count from the
// corner, so it is shifted by half a pixel on both sides.
QTransform truthHomography() {
  QFile file(sample("olinda_photo_truth.txt"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  QTextStream in(&file);
  std::vector<double> h;
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.startsWith('#')) continue;
    for (const QString& field : line.split(' ', Qt::SkipEmptyParts)) h.push_back(field.toDouble());
  }
  EXPECT_EQ(h.size(), 9u);
  const QTransform centres(h[0], h[3], h[6], h[1], h[4], h[7], h[2], h[5], h[8]);
  return QTransform::fromTranslate(-0.5, -0.5) * centres * QTransform::fromTranslate(0.5, 0.5);
}

ImageControlPoints samplePoints(const WorldFile& world, int epsg) {
  ImageControlPoints points;
  points.photo = sample("olinda_photo.jpg");
  points.originalSize = QSize(300, 240);
  points.photoToBase = truthHomography();
  points.baseWorld = world;
  points.mapSystem = common::ReferenceSystem::fromEpsg(epsg);
  return points;
}

std::array<double, 6> geoTransformOf(GDALDatasetH dataset) {
  std::array<double, 6> gt{};
  GDALGetGeoTransform(dataset, gt.data());
  return gt;
}

std::vector<double> readBand(GDALDatasetH dataset, int band) {
  const int w = GDALGetRasterXSize(dataset);
  const int h = GDALGetRasterYSize(dataset);
  std::vector<double> values(size_t(w) * h);
  EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, band), GF_Read, 0, 0, w, h, values.data(), w, h,
                         GDT_Float64, 0, 0),
            CE_None);
  return values;
}

// Distance of p from the edges of the convex quadrilateral q, positive inside.
double signedDistance(QPointF p, const std::array<QPointF, 4>& q) {
  double inside = std::numeric_limits<double>::max();
  double orientation = 0;
  for (int i = 0; i < 4; ++i) {
    const QPointF a = q[i], b = q[(i + 1) % 4];
    orientation += (b.x() - a.x()) * (b.y() + a.y());
  }
  for (int i = 0; i < 4; ++i) {
    const QPointF a = q[i], b = q[(i + 1) % 4];
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    double d = ((b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x())) / length;
    if (orientation > 0) d = -d;
    inside = std::min(inside, d);
  }
  return inside;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = double(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i] / n, mb += b[i] / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

struct SystemCase {
  const char* name;
  int epsg;
  WorldFile world;
};

// The sample base as it is, and the same pixels placed by world files in a geographic system
// other than WGS 84 and in a northing-first projected one.
const SystemCase kSystems[] = {
    {"SIRGAS 2000 / UTM 25S, the sample's own",
     31985,
     {28.4999999993, -28.4999999993, 288790.5000008028, 9120746.5000287369}},
    {"SIRGAS 2000 geographic", 4674, {0.00025, -0.00025, -34.95, -7.95}},
    {"SWEREF99 TM, northing first", 3006, {28.5, -28.5, 600000.25, 6700000.75}},
};

class GeoreferencedPhotoTest : public testing::ScratchFolderTest,
                               public ::testing::WithParamInterface<SystemCase> {};

// What a GIS user does with the file: lays it over the base and expects it to fit.
TEST_P(GeoreferencedPhotoTest, OverlaysTheBaseWhereTheTruthPutsThePhoto) {
  const SystemCase& system = GetParam();
  const QString target = path("olinda_photo_geo.tif");
  const GeoreferencedPhoto written =
      writeGeoreferencedPhoto(samplePoints(system.world, system.epsg), target);
  EXPECT_FALSE(written.coarsenedByPixelLimit);
  EXPECT_EQ(QDir(dir_.root()).entryList(QDir::Files | QDir::Hidden),
            QStringList{"olinda_photo_geo.tif"});

  const GdalDataset geotiff = openRaster(target);
  GDALDatasetH g = geotiff.get();
  ASSERT_EQ(GDALGetRasterCount(g), 4);
  EXPECT_EQ(GDALGetRasterColorInterpretation(GDALGetRasterBand(g, 1)), GCI_RedBand);
  EXPECT_EQ(GDALGetRasterColorInterpretation(GDALGetRasterBand(g, 4)), GCI_AlphaBand);
  EXPECT_STREQ(GDALGetMetadataItem(g, "COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
  int blockX = 0, blockY = 0;
  GDALGetBlockSize(GDALGetRasterBand(g, 1), &blockX, &blockY);
  EXPECT_EQ(blockX, 256);
  EXPECT_EQ(blockY, 256);
  EXPECT_GE(GDALGetOverviewCount(GDALGetRasterBand(g, 1)), 1);
  OGRSpatialReferenceH srs = GDALGetSpatialRef(g);
  ASSERT_NE(srs, nullptr);
  EXPECT_STREQ(OSRGetAuthorityName(srs, nullptr), "EPSG");
  EXPECT_EQ(QString(OSRGetAuthorityCode(srs, nullptr)).toInt(), system.epsg);

  // Never coarser than the photo: one photo pixel is about 0.8 base pixels on the ground.
  const std::array<double, 6> gt = geoTransformOf(g);
  EXPECT_LE(gt[1], 0.8 * system.world.a);
  EXPECT_GT(gt[1], 0.5 * system.world.a);

  // Every pixel of the GeoTIFF, traced to the base through the geotransform and the world file,
  // is opaque well inside the truth's quadrilateral and transparent well outside it.
  const QTransform truth = truthHomography();
  std::array<QPointF, 4> quad;
  const QPointF photoCorners[4] = {{0, 0}, {300, 0}, {300, 240}, {0, 240}};
  for (int i = 0; i < 4; ++i) quad[i] = truth.map(photoCorners[i]);
  const std::vector<double> alpha = readBand(g, 4);
  const int w = GDALGetRasterXSize(g);
  const int h = GDALGetRasterYSize(g);
  int opaqueOutside = 0, clearInside = 0, inside = 0;
  double nearestOutside = 1e9;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double mx = gt[0] + (x + 0.5) * gt[1];
      const double my = gt[3] + (y + 0.5) * gt[5];
      const QPointF base((mx - system.world.c) / system.world.a + 0.5,
                         (my - system.world.f) / system.world.e + 0.5);
      const double d = signedDistance(base, quad);
      const double a = alpha[size_t(y) * w + x];
      if (a > 0) nearestOutside = std::min(nearestOutside, d);
      if (d > 1.5) {
        ++inside;
        if (a < 255) ++clearInside;
      }
      if (d < -1.5 && a > 0) ++opaqueOutside;
    }
  }
  EXPECT_GT(inside, 10000);
  EXPECT_EQ(clearInside, 0);
  EXPECT_EQ(opaqueOutside, 0) << "closest opaque pixel outside: " << nearestOutside;

  // Resampled onto the base grid, the photo's pixels follow the base's.
  const GdalDataset base = openRaster(sample("olinda_base.tif"));
  const int bw = GDALGetRasterXSize(base.get());
  const int bh = GDALGetRasterYSize(base.get());
  const double left = system.world.c - system.world.a / 2;
  const double top = system.world.f - system.world.e / 2;
  const QString resampled = "/vsimem/georeferenced_photo_on_base.tif";
  gdalWarp(
      g, resampled,
      {"-te", QString::number(left, 'g', 17), QString::number(top + bh * system.world.e, 'g', 17),
       QString::number(left + bw * system.world.a, 'g', 17), QString::number(top, 'g', 17), "-ts",
       QString::number(bw), QString::number(bh), "-r", "average", "-srcalpha", "-dstalpha"});
  const GdalDataset onBase = openRaster(resampled);
  const std::vector<double> coverage = readBand(onBase.get(), 4);
  std::vector<double> photoGrey, baseGrey;
  std::vector<std::vector<double>> photoBands, baseBands;
  for (int band = 1; band <= 3; ++band) {
    photoBands.push_back(readBand(onBase.get(), band));
    baseBands.push_back(readBand(base.get(), band));
  }
  for (size_t i = 0; i < coverage.size(); ++i) {
    if (coverage[i] < 255) continue;
    photoGrey.push_back(photoBands[0][i] + photoBands[1][i] + photoBands[2][i]);
    baseGrey.push_back(baseBands[0][i] + baseBands[1][i] + baseBands[2][i]);
  }
  VSIUnlink(resampled.toUtf8().constData());
  ASSERT_GT(photoGrey.size(), 20000u);
  const double r = correlation(photoGrey, baseGrey);
  RecordProperty("correlation_with_base", std::to_string(r));
  EXPECT_GT(r, 0.9);
}

INSTANTIATE_TEST_SUITE_P(Systems, GeoreferencedPhotoTest, ::testing::ValuesIn(kSystems),
                         [](const ::testing::TestParamInfo<SystemCase>& info) {
                           return "EPSG" + std::to_string(info.param.epsg);
                         });

class GeoreferencedPhotoRefusalTest : public testing::ScratchFolderTest {};

// A photo that cannot be placed writes nothing and leaves an older file as it was.
TEST_F(GeoreferencedPhotoRefusalTest, RefusesWhatCannotBePlacedAndKeepsTheOlderFile) {
  const WorldFile world = kSystems[0].world;
  struct Case {
    const char* name;
    ImageControlPoints points;
    const char* message;
  };
  ImageControlPoints noWorld = samplePoints(world, 31985);
  noWorld.baseWorld.reset();
  ImageControlPoints otherSize = samplePoints(world, 31985);
  otherSize.originalSize = QSize(600, 480);
  // A horizon across the photo: w = 1 - x / 100.
  ImageControlPoints beyondHorizon = samplePoints(world, 31985);
  beyondHorizon.photoToBase = QTransform(1, 0, -1.0 / 100, 0, 1, 0, 0, 0, 1);
  const Case cases[] = {
      {"base without world file", noWorld, "no world file"},
      {"photo changed since the match", otherSize, "600 x 480"},
      {"horizon inside the photo", beyondHorizon, "horizon"},
  };
  const QString target = path("olinda_photo_geo.tif");
  write("olinda_photo_geo.tif", "older");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      writeGeoreferencedPhoto(c.points, target);
      ADD_FAILURE() << "no refusal";
    } catch (const GeoreferencingError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(read("olinda_photo_geo.tif"), "older");
    EXPECT_EQ(QDir(dir_.root()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"olinda_photo_geo.tif"});
  }
}

// The sample's points on a grid of the photo, where the truth puts them, all consistent.
ImageControlPoints samplePointsOnAGrid(int columns, int rows) {
  ImageControlPoints points = samplePoints(kSystems[0].world, 31985);
  const QTransform truth = truthHomography();
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c <= columns; ++c) {
      ControlPoint point;
      point.originalPixel = QPointF(300.0 * c / columns, 240.0 * r / rows);
      point.basePixel = truth.map(point.originalPixel);
      point.map = QPointF(kSystems[0].world.c + (point.basePixel.x() - 0.5) * kSystems[0].world.a,
                          kSystems[0].world.f + (point.basePixel.y() - 0.5) * kSystems[0].world.e);
      point.consistent = true;
      points.points.push_back(point);
    }
  }
  return points;
}

// Through points of a homography, a spline bends nothing: the photo lies where the homography
// puts it, pixel for pixel.
TEST_F(GeoreferencedPhotoRefusalTest, ASplineThroughPointsOfAPlaneLiesWhereTheHomographyPutsIt) {
  const ImageControlPoints points = samplePointsOnAGrid(8, 6);
  const QString byHomography = path("homography_geo.tif");
  const QString bySpline = path("spline_geo.tif");
  const GeoreferencedPhoto plane = writeGeoreferencedPhoto(points, byHomography);
  GeoreferencedPhotoOptions options;
  options.warp = PhotoWarp::ThinPlateSpline;
  const GeoreferencedPhoto spline = writeGeoreferencedPhoto(points, bySpline, options);
  // The same footprint, to a hundredth of a base pixel.
  for (const int i : {0, 3}) {
    EXPECT_NEAR(spline.geoTransform[i], plane.geoTransform[i], 0.01 * kSystems[0].world.a);
  }
  // The spline's finest pixel is sought on a finer grid of the photo than the homography's.
  EXPECT_NEAR(spline.geoTransform[1], plane.geoTransform[1], 0.03 * plane.geoTransform[1]);

  // The spline's copy resampled onto the homography's grid shows the same pixels.
  const GdalDataset reference = openRaster(byHomography);
  const std::array<double, 6> gt = geoTransformOf(reference.get());
  const int w = GDALGetRasterXSize(reference.get());
  const int h = GDALGetRasterYSize(reference.get());
  const QString resampled = "/vsimem/spline_on_homography_grid.tif";
  gdalWarp(openRaster(bySpline).get(), resampled,
           {"-te", QString::number(gt[0], 'g', 17), QString::number(gt[3] + h * gt[5], 'g', 17),
            QString::number(gt[0] + w * gt[1], 'g', 17), QString::number(gt[3], 'g', 17), "-ts",
            QString::number(w), QString::number(h), "-r", "near"});
  const GdalDataset onGrid = openRaster(resampled);
  const std::vector<double> alphaPlane = readBand(reference.get(), 4);
  const std::vector<double> alphaSpline = readBand(onGrid.get(), 4);
  const std::vector<double> greenPlane = readBand(reference.get(), 2);
  const std::vector<double> greenSpline = readBand(onGrid.get(), 2);
  VSIUnlink(resampled.toUtf8().constData());
  std::vector<double> a, b;
  int disagreeing = 0;
  for (std::size_t i = 0; i < alphaPlane.size(); ++i) {
    if ((alphaPlane[i] > 0) != (alphaSpline[i] > 0)) ++disagreeing;
    if (alphaPlane[i] == 255 && alphaSpline[i] == 255) {
      a.push_back(greenPlane[i]);
      b.push_back(greenSpline[i]);
    }
  }
  // Only along the edge, where resampling rounds either way.
  EXPECT_LT(disagreeing, 2 * (w + h)) << "of " << alphaPlane.size();
  ASSERT_GT(a.size(), 20000u);
  EXPECT_GT(correlation(a, b), 0.98);
}

TEST_F(GeoreferencedPhotoRefusalTest, TooFewConsistentPointsForASpline) {
  ImageControlPoints points = samplePointsOnAGrid(2, 2);  // 9 points
  const QString target = path("olinda_photo_geo.tif");
  GeoreferencedPhotoOptions options;
  options.warp = PhotoWarp::ThinPlateSpline;
  EXPECT_THROW(writeGeoreferencedPhoto(points, target, options), GeoreferencingError);
  EXPECT_FALSE(QFileInfo::exists(target));

  // The run's GeoTIFF falls back to the homography and says so.
  QStringList log;
  writeGeoreferencedPhoto(points, target, [&log](const QString& line) { log << line; },
                          PhotoWarp::ThinPlateSpline);
  ASSERT_EQ(log.size(), 2) << log.join('|').toStdString();
  EXPECT_TRUE(log[0].contains("too few for a thin-plate spline")) << log[0].toStdString();
  EXPECT_TRUE(log[0].contains("warped by the homography")) << log[0].toStdString();
  EXPECT_TRUE(log[1].startsWith("olinda_photo_geo.tif -> OK!"));
  EXPECT_TRUE(QFileInfo::exists(target));
}

// A disk that fills while GDAL writes: an error, the older file kept, no partial file left.
TEST_F(GeoreferencedPhotoRefusalTest, AFullDiskKeepsTheOlderFileAndLeavesNoPartialOne) {
  namespace fs = std::filesystem;
  const fs::path folder = common::toFsPath(dir_.root());
  const fs::path target = folder / "olinda_photo_geo.tif";
  const auto outcome = common::testing::runOnFullDisk(
      folder, [&] { common::writeFileAtomically(target, "older"); },
      [&]() -> std::string {
        try {
          writeGeoreferencedPhoto(samplePoints(kSystems[0].world, 31985),
                                  common::fromFsPath(target));
          return "no error";
        } catch (const std::exception& error) {
          if (std::string(error.what()).empty()) return "an error without message";
        }
        std::ifstream in(target, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), {});
        if (now != "older") return "the older file changed";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
          names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        if (names != std::vector<std::string>{".filler", "olinda_photo_geo.tif"}) {
          return "files left: " + std::to_string(names.size());
        }
        return {};
      });
  if (outcome.refused) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(outcome.failure, "");
}

// The copy a footprint drapes by the stored photo's corners: reduced, in colour, and without
// the photo's orientation tag, which would turn it in viewers that honour it.
TEST_F(GeoreferencedPhotoRefusalTest, OverlayImageIsAReducedColourCopyAsStored) {
  struct Case {
    const char* name;
    QSize photo;
    QSize expected;
  };
  const Case cases[] = {
      {"landscape, reduced", {3000, 1000}, {2048, 683}},
      {"portrait, reduced", {900, 2500}, {737, 2048}},
      {"small, kept", {300, 240}, {300, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString stored = path("photo.tif");
    testing::writeRaster(stored, "GTiff", c.photo.width(), c.photo.height(), 3, GDT_Byte,
                         [](int band, int x, int y) { return (band * 60 + x + y) % 256; });
    // A camera's JPEG that asks viewers to turn it a quarter.
    const QString photo = path("photo.jpg");
    gdalTranslate(openRaster(stored).get(), photo,
                  {"-of", "JPEG", "-mo", "EXIF_Orientation=6", "-co", "QUALITY=95"});
    ASSERT_STREQ(GDALGetMetadataItem(openRaster(photo).get(), "EXIF_Orientation", nullptr), "6");

    const QString overlay = path("photo_overlay.jpg");
    writeOverlayImage(photo, overlay);
    ASSERT_TRUE(testing::holdsJpegData(overlay));
    const GdalDataset copy = openRaster(overlay);
    EXPECT_EQ(rasterSize(copy.get()), c.expected);
    EXPECT_EQ(GDALGetRasterCount(copy.get()), 3);
    EXPECT_EQ(GDALGetMetadataItem(copy.get(), "EXIF_Orientation", nullptr), nullptr);
    EXPECT_FALSE(QFileInfo::exists(overlay + ".aux.xml"));
  }
}

// A 1-bit scan stores 0 and 1; its drape shows black and white, not a black picture.
TEST_F(GeoreferencedPhotoRefusalTest, OneBitScansAreStretchedToBlackAndWhite) {
  const QString values = path("bits.tif");
  testing::writeRaster(values, "GTiff", 64, 48, 1, GDT_Byte,
                       [](int, int x, int y) { return ((x / 8 + y / 8) % 2); });
  for (const char* format : {"PNG", "GTiff"}) {
    SCOPED_TRACE(format);
    const QString scan = path(QString("scan.") + (QString(format) == "PNG" ? "png" : "tif"));
    gdalTranslate(openRaster(values).get(), scan, {"-of", format, "-co", "NBITS=1"});
    ASSERT_STREQ(GDALGetMetadataItem(GDALGetRasterBand(openRaster(scan).get(), 1), "NBITS",
                                     "IMAGE_STRUCTURE"),
                 "1");
    const QString overlay = path("scan_overlay.jpg");
    writeOverlayImage(scan, overlay);
    const GdalDataset copy = openRaster(overlay);
    double range[2] = {0, 0};
    GDALComputeRasterMinMax(GDALGetRasterBand(copy.get(), 1), FALSE, range);
    EXPECT_LT(range[0], 10);
    EXPECT_GT(range[1], 245);
  }
}

}  // namespace
}  // namespace kartilo::sift

// The parts of a run with a terrain model, each alone, so that their time and peak memory can be
// measured apart (see bench/orthophoto_bench.sh):
//   orthophoto_bench ortho PHOTO CAMERA_JSON DTM BASE OUTPUT   the true orthophoto
//   orthophoto_bench geo   PHOTO CAMERA_JSON DTM BASE OUTPUT   _geo.tif of the same footprint
//                                                              through the homography of its
//                                                              corners
//   orthophoto_bench fit   PHOTO RESIDUALS_CSV DTM BASE REPEATS  the camera fit, REPEATS times
// CAMERA_JSON is a run's <photo>_camera.json; BASE the base image (its extent bounds the terrain
// read); RESIDUALS_CSV a run's <photo>_residuals.csv (its map and photo positions).
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <iostream>

#include "common/crs_detection.h"
#include "common/terrain_model.h"
#include "kartilo-sift/core/camera/camera_fit.h"
#include "kartilo-sift/core/camera/orthophoto.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/georeferenced_photo.h"

namespace {

using namespace kartilo;

struct Base {
  std::array<double, 6> geo{};
  QSize size;
  common::ReferenceSystem system;
  QRectF extent() const {
    return QRectF(QPointF(geo[0], geo[3]),
                  QPointF(geo[0] + size.width() * geo[1], geo[3] + size.height() * geo[5]))
        .normalized();
  }
};

Base readBase(const QString& path) {
  Base base;
  const sift::GdalDataset raster = sift::openRaster(path);
  GDALGetGeoTransform(raster.get(), base.geo.data());
  base.size = sift::rasterSize(raster.get());
  base.system = common::detectBaseImageReference(path).system;
  return base;
}

common::TerrainModel terrainUnder(const QString& dtm, const Base& base) {
  const QRectF area = base.extent();
  return common::TerrainModel(
      {dtm, {}}, base.system,
      area.adjusted(-area.width(), -area.height(), area.width(), area.height()));
}

sift::FrameCamera readCamera(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the camera file");
  const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
  sift::FrameCamera camera;
  const QJsonArray position = json.value("position").toArray();
  const QJsonArray rotation = json.value("rotation_map_to_camera").toArray();
  const QJsonArray principal = json.value("principal_point_px").toArray();
  const QJsonArray size = json.value("photo_size_px").toArray();
  for (int i = 0; i < 3; ++i) camera.centre[i] = position[i].toDouble();
  for (int i = 0; i < 9; ++i) camera.rotation[i] = rotation[i].toDouble();
  camera.focal = json.value("focal_px").toDouble();
  camera.principal = QPointF(principal[0].toDouble(), principal[1].toDouble());
  camera.k1 = json.value("distortion").toObject().value("k1").toDouble();
  camera.photoSize = QSize(size[0].toInt(), size[1].toInt());
  return camera;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int writeOne(const QString& mode, const QStringList& a) {
  const Base base = readBase(a[5]);
  const sift::CameraPlacement placement(readCamera(a[3]), terrainUnder(a[4], base),
                                        /*fallbackHeight=*/0.0);
  const auto start = std::chrono::steady_clock::now();
  if (mode == "ortho") {
    const sift::Orthophoto written = sift::writeOrthophoto(a[2], placement, base.system, a[6]);
    std::cout << "orthophoto " << written.size.width() << " x " << written.size.height()
              << " cells of " << written.geoTransform[1] << " m in " << secondsSince(start)
              << " s\n";
    return 0;
  }
  // The homography that puts the photo's corners where the camera puts them on the terrain.
  const auto corners = placement.corners();
  if (!corners) throw std::runtime_error("the camera's corners do not come down");
  const QSize photo = placement.camera().photoSize;
  QPolygonF from{{QPointF(0, 0), QPointF(photo.width(), 0), QPointF(photo.width(), photo.height()),
                  QPointF(0, photo.height())}};
  QPolygonF to;
  for (const sift::GroundHit& hit : *corners) {
    to << QPointF((hit.ground[0] - base.geo[0]) / base.geo[1],
                  (hit.ground[1] - base.geo[3]) / base.geo[5]);
  }
  sift::ImageControlPoints points;
  points.photo = a[2];
  points.originalSize = photo;
  QTransform::quadToQuad(from, to, points.photoToBase);
  points.baseWorld = sift::WorldFile{base.geo[1], base.geo[5], base.geo[0] + base.geo[1] / 2,
                                     base.geo[3] + base.geo[5] / 2};
  points.mapSystem = base.system;
  const sift::GeoreferencedPhoto written = sift::writeGeoreferencedPhoto(points, a[6]);
  std::cout << "_geo.tif " << written.size.width() << " x " << written.size.height() << " cells of "
            << written.geoTransform[1] << " m in " << secondsSince(start) << " s\n";
  return 0;
}

int fit(const QStringList& a) {
  const Base base = readBase(a[5]);
  const common::TerrainModel terrain = terrainUnder(a[4], base);
  QFile file(a[3]);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the residuals");
  const QList<QByteArray> lines = file.readAll().split('\n');
  const QList<QByteArray> header = lines.front().trimmed().split(',');
  const int ox = header.indexOf("original_x"), oy = header.indexOf("original_y");
  const int mx = header.indexOf("map_x"), my = header.indexOf("map_y");
  std::vector<sift::CameraObservation> observations;
  for (int i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].trimmed().split(',');
    if (f.size() < header.size()) continue;
    const double x = f[mx].toDouble(), y = f[my].toDouble();
    const std::optional<double> h = terrain.heightAt(x, y);
    if (h) observations.push_back({{f[ox].toDouble(), f[oy].toDouble()}, {x, y, *h}});
  }
  sift::CameraFitOptions options;
  options.photoSize = sift::rasterSize(sift::openRaster(a[2]).get());
  options.inlierPixels =
      3.0 * std::max(options.photoSize.width(), options.photoSize.height()) / 500;
  const int repeats = std::max(1, a[6].toInt());
  const auto start = std::chrono::steady_clock::now();
  sift::CameraFit result;
  for (int i = 0; i < repeats; ++i) result = sift::fitFrameCamera(observations, options);
  std::cout << "camera fit of " << observations.size() << " points (" << result.figures.inliers
            << " inliers" << (result.camera ? "" : ", refused")
            << "): " << secondsSince(start) / repeats << " s each\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList a = application.arguments();
  if (a.size() != 7 || !QStringList{"ortho", "geo", "fit"}.contains(a[1])) {
    std::cerr << "usage: orthophoto_bench ortho|geo PHOTO CAMERA_JSON DTM BASE OUTPUT\n"
                 "       orthophoto_bench fit PHOTO RESIDUALS_CSV DTM BASE REPEATS\n";
    return 2;
  }
  try {
    return a[1] == "fit" ? fit(a) : writeOne(a[1], a);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}

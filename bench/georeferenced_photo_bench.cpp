// Writes the georeferenced GeoTIFF of one photo as a run does, from a homography given on the
// command line, so that its time and peak memory can be measured alone (see
// bench/georeferenced_photo_bench.sh).
// Usage: georeferenced_photo_bench PHOTO BASE_WORLD_FILE EPSG H11 H12 H13 H21 H22 H23 H31 H32 H33
//        OUTPUT
// The homography carries photo pixels onto base pixels, by rows, both counted from the
// top-left corner.
#include <QCoreApplication>
#include <QImageReader>
#include <chrono>
#include <iostream>

#include "common/gdal_dataset.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/georeferenced_photo.h"
#include "kartilo-sift/core/world_file.h"

int main(int argc, char** argv) {
  using namespace kartilo;
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() != 14) {
    std::cerr << "usage: georeferenced_photo_bench PHOTO WORLD_FILE EPSG H11..H33 OUTPUT\n";
    return 2;
  }
  try {
    sift::ImageControlPoints points;
    points.photo = arguments[1];
    points.baseWorld = sift::readWorldFile(arguments[2]);
    points.mapSystem = common::ReferenceSystem::fromEpsg(arguments[3].toInt());
    double h[9];
    for (int i = 0; i < 9; ++i) h[i] = arguments[4 + i].toDouble();
    points.photoToBase = QTransform(h[0], h[3], h[6], h[1], h[4], h[7], h[2], h[5], h[8]);
    points.originalSize = sift::rasterSize(sift::openRaster(points.photo).get());
    const auto start = std::chrono::steady_clock::now();
    const sift::GeoreferencedPhoto written = sift::writeGeoreferencedPhoto(points, arguments[13]);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::cout << "photo " << points.originalSize.width() << " x " << points.originalSize.height()
              << " -> GeoTIFF " << written.size.width() << " x " << written.size.height()
              << " pixels of " << written.geoTransform[1] << " map units in " << seconds.count()
              << " s\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}

#pragma once

#include <QString>
#include <QStringList>
#include <array>

#include "common/reference_system.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/preparation_options.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {

// A WGS 84 position, longitude first as KML writes it.
struct LonLat {
  double lon = 0.0;
  double lat = 0.0;
};

// The KML 2.2 document of a footprint: document and placemark named `name`, a red outline
// without fill through the four corners (the image's top-left, top-right, bottom-right and
// bottom-left) and back to the first. With `overlayImage` (a reference relative to the
// document), also a ground overlay that drapes that picture over the same four corners. One
// entry per line, without line ends.
QStringList footprintKml(const QString& name, const std::array<LonLat, 4>& corners,
                         const QString& overlayImage = {});

// Writes the footprint of one matched dataset image. `tifName` is W".tif" (W the dataset
// working copy without its extension); its corners are read from W"_corners.txt" and carried
// into map coordinates through `world`, then into WGS 84 longitude and latitude from
// `mapSystem`, the system of the world file. The document,
// named after the dataset image (W's file name without "SCALED_"), goes to that name followed
// by "_footprint.kml" in W's folder, replacing an older one. A base without reference system, a
// missing corner file or a failed conversion is logged and writes nothing. Throws RunFileError
// for a corner file that is not four "x,y" lines, and, after logging, when the document cannot
// be written. With `overlayImage` (a picture of the whole dataset image beside the document)
// the document also drapes that picture over the footprint.
void createKML(const QString& tifName, const WorldFile& world,
               const common::ReferenceSystem& mapSystem, const PreparationLog& log,
               const QString& overlayImage = {});
// The footprint of a matched image from its control points: the four corners the engine
// projected, through the base working copy's world file and from its system; written to
// `footprintPath` and named after the photo's stem. Logs and writes nothing for a base without
// reference system or a failed conversion; throws RunFileError, after logging, when the
// document cannot be written.
void createKML(const ImageControlPoints& points, const QString& footprintPath,
               const PreparationLog& log, const QString& overlayImage = {});
// The same with the system given as `recognized_EPSG` holds it: "00000" for none; a code that
// GDAL and PROJ do not know fails as a conversion does.
void createKML(const QString& tifName, const WorldFile& world, const QString& recognizedEpsg,
               const PreparationLog& log, const QString& overlayImage = {});

}  // namespace kartilo::sift

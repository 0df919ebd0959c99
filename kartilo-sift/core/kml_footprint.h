#pragma once

#include <QString>
#include <QStringList>
#include <array>

#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/preparation_options.h"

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

// The footprint of a matched image from its control points: the four corners the engine
// projected, through the base working copy's world file and from its system into WGS 84; written
// to `footprintPath`, replacing an older one, and named after the photo's stem. With
// `overlayImage` (a picture of the whole photo beside the document) the document also drapes
// that picture over the footprint. A base without world file or reference system, or a failed
// conversion, is logged and writes nothing; throws RunFileError, after logging, when the
// document cannot be written.
void createKML(const ImageControlPoints& points, const QString& footprintPath,
               const PreparationLog& log, const QString& overlayImage = {});

}  // namespace kartilo::sift

#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "kartilo-sift/core/camera/frame_camera.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// A WGS 84 position, longitude first as KML writes it.
struct LonLat {
  double lon = 0.0;
  double lat = 0.0;
};

// A picture draped on the ground by its own corners: its top-left, top-right, bottom-right and
// bottom-left, as it is stored.
struct GroundPicture {
  QString href;  // a reference relative to the document
  std::array<LonLat, 4> corners;
};

// The KML 2.2 document of a footprint: document and placemark named `name`, a red outline
// without fill through the four corners (the image's top-left, top-right, bottom-right and
// bottom-left) and back to the first. With `picture`, also a ground overlay that drapes it by
// its corners (gx:LatLonQuad). One entry per line, without line ends.
QStringList footprintKml(const QString& name, const std::array<LonLat, 4>& corners,
                         const std::optional<GroundPicture>& picture = {});

// A WGS 84 position with its height above the terrain model's datum in metres.
struct LonLatHeight {
  double lon = 0.0;
  double lat = 0.0;
  double height = 0.0;
};

// The same document for a photo placed over a terrain model: the outline traced on the ground
// point by point with its heights (altitudeMode absolute), closed back to its first point.
QStringList terrainFootprintKml(const QString& name, const std::vector<LonLatHeight>& outline,
                                const std::optional<GroundPicture>& picture = {});

// A north-up picture beside the document and its corners in the map system (top-left,
// top-right, bottom-right, bottom-left).
struct DrapedPicture {
  QString path;
  std::array<QPointF, 4> mapCorners;
};

// The terrain footprint of a photo placed by its camera: `outline` (map x, y and height) into
// WGS 84, written to `footprintPath` and named after the photo's stem; with `drape` (the reduced
// orthophoto), draped by that picture's own corners. A failed conversion is logged and writes
// nothing; throws RunFileError, after logging, when the document cannot be written.
void createTerrainKML(const QString& photo, const std::vector<GroundPoint>& outline,
                      const common::ReferenceSystem& mapSystem, const QString& footprintPath,
                      const PreparationLog& log, const std::optional<DrapedPicture>& drape);

// The footprint of a matched image from its control points: the four corners the engine
// projected, through the base working copy's world file and from its system into WGS 84; written
// to `footprintPath`, replacing an older one, and named after the photo's stem. With
// `overlayImage` (a picture of the whole photo as stored, beside the document) the document
// also drapes that picture on the ground by the stored photo's own corners through the
// homography, which follow the photo also when it was turned for matching. A base without world
// file or reference system, or a failed conversion, is logged and writes nothing; throws
// RunFileError, after logging, when the document cannot be written.
void createKML(const ImageControlPoints& points, const QString& footprintPath,
               const PreparationLog& log, const QString& overlayImage = {});

}  // namespace kartilo::sift

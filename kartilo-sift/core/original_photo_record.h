#pragma once

#include <QString>
#include <vector>

#include "kartilo-sift/core/image_output_names.h"

namespace kartilo::sift {

// Records beside the full-size control points of a subsampled run (names.originalPoints,
// "ORIGINAL_<name>.tif.points") which photo they were measured on, so that ground-control files
// made from them can name the user's photo instead of the working copy: names.originalRecord
// ("ORIGINAL_<name>.tif.points.json") holds {"photo": "<absolute path>", "rotation": <degrees>}.
// "rotation" is the counter-clockwise turn that the pixel positions include. A run takes its
// turn back out of the full-size points, so it records 0 whatever it turned the working copy
// by. Does nothing when there are no full-size control points. Throws RunFileError when the
// record cannot be written.
void recordOriginalPhoto(const ImageOutputNames& names, const QString& photo, int rotation);

// A control point's map position (as the points file writes it) and the terrain model's height
// there in metres.
struct PointHeight {
  double mapX = 0;
  double mapY = 0;
  double height = 0;
};

// The same record with the heights of the points under a terrain model, so that ground-control
// files can be made from them without reading the model again: "terrain_model" names the model
// and "heights" holds [mapX, mapY, height] per point that has one.
void recordOriginalPhoto(const ImageOutputNames& names, const QString& photo, int rotation,
                         const QString& terrainModel, const std::vector<PointHeight>& heights);

}  // namespace kartilo::sift

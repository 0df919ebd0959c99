#pragma once

#include <QByteArray>
#include <QString>

#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/image_quality.h"

namespace kartilo::sift {

// The residual table of one matched image ("<photo stem>_residuals.csv", the name
// ImageOutputNames::residuals gives): a header, then one row per control point in the set's
// order with its photo working-copy position, its position in the user's photo, its base
// working-copy position, its map position, its residual in pixels and in map units, its
// inlier flag (1 or 0), the model the residual is measured against (homography or camera) and
// its terrain height (empty without a terrain model), and whether the model-free check found it
// consistent (1 or 0). Positions count from the image's top-left corner (first pixel centre at
// 0.5, 0.5); map fields stay empty for a base without world file. Numbers in the shortest text
// that reads back as the same double. `quality` is imageQuality(image); throws
// std::invalid_argument when its residuals are not one per control point.
QByteArray residualTable(const ImageControlPoints& image, const ImageQuality& quality);

// Writes residualTable to `path` as a whole (common::FileWriteError when it cannot).
void writeResidualTable(const QString& path, const ImageControlPoints& image,
                        const ImageQuality& quality);

}  // namespace kartilo::sift

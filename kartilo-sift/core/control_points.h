#pragma once

#include <vector>

#include "kartilo-sift/core/full_resolution_refinement.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/image_output_names.h"

namespace kartilo::sift {

// Writes the control points of one matched image: names.points for the QGIS Georeferencer and
// the link tables names.links and names.inlierLinks, in map coordinates when the base has a
// world file, otherwise in the base's pixel space with rows negated. With `saveOriginal` (and a
// subsampled run, whose names carry the full-size files) also the same points in pixels of the
// user's photo as stored: names.originalPoints, names.originalLinks, names.originalInlierLinks.
// All files reach the disk together, replacing earlier ones whole; a failure (RunFileError)
// leaves every earlier file as it was.
// With `refined`, the full-size files hold those points, measured again at full size, instead.
void writeControlPoints(const ImageControlPoints& points, const ImageOutputNames& names,
                        bool saveOriginal,
                        const std::vector<RefinedControlPoint>* refined = nullptr);

}  // namespace kartilo::sift

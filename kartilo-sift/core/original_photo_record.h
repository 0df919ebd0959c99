#pragma once

#include <QString>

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

}  // namespace kartilo::sift

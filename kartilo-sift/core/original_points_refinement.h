#pragma once

#include <QString>

namespace kartilo::sift {

// One matched image of a run, as the refinement of its full-size control points needs it.
struct OriginalRefinementInputs {
  QString base;             // the user's base image
  QString baseWorkingCopy;  // its working copy
  QString photo;            // the user's photo
  QString datasetWorkingCopy;
  double sx = 1.0;  // full-size pixels per working-copy pixel
  double sy = 1.0;
  int rotation = 0;  // the run's counter-clockwise turn of the photos
  bool fullResolution = false;
  // The base working copy is warped into another reference system.
  bool baseReprojected = false;
};

// Measures the control points of a matched image again on the original images and writes the
// "ORIGINAL_" files from them; where that cannot be done the scaled ones stay. Returns the log
// entry that says which, with the number of points measured again and the full-size RMSE;
// empty for an image without a match. Throws RunFileError for a file that cannot be read or
// written.
QString refineOriginalControlPoints(const OriginalRefinementInputs& inputs);

}  // namespace kartilo::sift

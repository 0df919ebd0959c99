#pragma once

#include <QString>
#include <optional>

#include "kartilo-sift/core/camera/camera_placement.h"
#include "kartilo-sift/core/full_resolution_refinement.h"
#include "kartilo-sift/core/image_control_points.h"

namespace kartilo::sift {

// What the refinement of a matched image's full-size control points needs besides its points.
struct OriginalRefinementInputs {
  QString base;             // the user's base image
  QString baseWorkingCopy;  // its working copy
  bool fullResolution = false;
  // The base working copy is warped into another reference system.
  bool baseReprojected = false;
};

struct OriginalRefinement {
  // The log entry that says whether the points were measured again, how many, and the
  // full-size RMSE, or why not.
  QString logEntry;
  // The points measured again; none when the scaled ones stay.
  std::optional<FullResolutionRefinement> refinement;
};

// Measures the control points of a matched image again on the original images. Where that
// cannot be done the scaled ones stay and the log entry says why; it never throws for an image
// that cannot be refined.
// With `camera` (the photo's camera over the terrain model, fitted to the working copy's
// matches) the windows are placed and the measures accepted through the camera; without, the
// measures of ground that is not flat are accepted by the model-free check.
OriginalRefinement refineOriginalControlPoints(const ImageControlPoints& image,
                                               const OriginalRefinementInputs& inputs,
                                               const CameraPlacement* camera = nullptr);

// The matched image as the refinement places it, for every writer after it (GeoTIFF, footprint,
// residuals, reports), so that they agree with the full-size control points: the points
// measured again (base positions in the base working copy, working-copy positions through the
// working copy's own geometry), the refit homography, and the working copy's outline through
// it. The engine's points stay those of the working-copy control point files.
ImageControlPoints refinedImageControlPoints(const ImageControlPoints& matched,
                                             const FullResolutionRefinement& refinement);

}  // namespace kartilo::sift

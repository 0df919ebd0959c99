#pragma once

#include <QTransform>

#include "kartilo-sift/core/camera/camera_placement.h"
#include "kartilo-sift/core/full_resolution_refinement.h"
#include "kartilo-sift/core/image_control_points.h"

namespace kartilo::sift {

// The refinement of a photo placed by its camera over a terrain model: each window where the
// camera sees the node's ground (the terrain's height under it), and the measures accepted by a
// camera fitted to them again, within kMeasuredCameraInlierPixels. The guide refers to `image`
// and `camera`, which must outlive it.
RefinementGuide cameraRefinementGuide(const ImageControlPoints& image,
                                      const QTransform& baseCopyToBase,
                                      const CameraPlacement& camera);

// The refinement of a photo without a terrain model: where the refit homography leaves out more
// than a tenth of the measures consistent with one rigid ground (the model-free check,
// matchConsistency), the ground is not one plane and the check accepts every consistent
// measure; otherwise the homography judges, as it always has.
RefinementGuide groundConsistencyGuide();

}  // namespace kartilo::sift

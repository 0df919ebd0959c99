#pragma once

#include <QString>
#include <optional>

#include "common/terrain_model.h"
#include "kartilo-sift/core/camera/camera_step.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/image_output_names.h"
#include "kartilo-sift/core/image_quality.h"
#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// Points of the footprint traced on the terrain, per side of the photo.
inline constexpr int kTerrainOutlinePointsPerSide = 16;

// The terrain model under a base working copy, read once for a run: the cells under the base
// and as far again on every side, where photos reaching past the base's edge lie. A base
// without place on the map is logged and gives none; a model that misses the base is logged
// and given (each photo then says why it has no camera). Throws RunFileError with the model's
// reason for a file that cannot serve (not a raster, no system, no transformation to the base's).
std::optional<common::TerrainModel> terrainUnderBase(const common::TerrainModelSource& source,
                                                     const QString& baseCopy,
                                                     const common::ReferenceSystem& mapSystem,
                                                     const PreparationLog& log);

struct CameraFileChoices {
  bool kml = true;
  bool geotiff = false;
};

// The files of a photo placed by its camera: "<stem>_camera.json", the true orthophoto, with
// `kml` its reduced copy and the footprint traced on the terrain and draped with it, with
// `geotiff` the homography's _geo.tif as before; the residual table through the camera. Logs
// each file and how much of the photo's edge has no height. Returns the figures through the
// camera. A photo without orthophoto (its edge above the horizon) is logged and goes on; GDAL
// and file failures are thrown.
ImageQuality writeCameraPlacedFiles(const ImageControlPoints& points, const CameraStep& camera,
                                    const ImageOutputNames& names, CameraFileChoices choices,
                                    const PreparationLog& log);

}  // namespace kartilo::sift

#pragma once

#include <QPointF>
#include <optional>
#include <vector>

#include "common/terrain_model.h"
#include "kartilo-sift/core/camera/frame_camera.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {

// Where a photo pixel's ray meets the ground.
struct GroundHit {
  GroundPoint ground{};
  // False where the terrain model has no height along the ray: the point is then where the ray
  // meets the level of the fallback height.
  bool onTerrain = false;
};

// A photo placed by its camera over a terrain model: photo pixels to the ground and back.
class CameraPlacement {
 public:
  // `fallbackHeight`: the level the photo is placed at where the terrain model has no height
  // (the mean height of the camera's points).
  CameraPlacement(FrameCamera camera, common::TerrainModel terrain, double fallbackHeight);

  const FrameCamera& camera() const { return camera_; }
  const common::TerrainModel& terrain() const { return terrain_; }

  // The ground point a photo pixel shows: its ray walked down to the terrain. None for a ray
  // that does not come down (it points above the horizon).
  std::optional<GroundHit> ground(QPointF photoPixel) const;
  // The photo pixel that shows a map position: its terrain height, then the camera; none where
  // the terrain has no height or the position is behind the camera. Hidden ground is not
  // detected: a steep slope turned away from the camera shows what is in front of it.
  std::optional<QPointF> photoPixel(double x, double y) const;

  // The photo's edge on the ground, clockwise from its top-left corner as stored: `perSide`
  // points along each side (the next side's first point closes it). Edges whose rays leave the
  // ground are left out.
  std::vector<GroundHit> outline(int perSide) const;
  // The four corners: top-left, top-right, bottom-right, bottom-left; none when a corner's ray
  // does not come down.
  std::optional<std::array<GroundHit, 4>> corners() const;

 private:
  FrameCamera camera_;
  common::TerrainModel terrain_;
  double fallbackHeight_;
};

}  // namespace kartilo::sift

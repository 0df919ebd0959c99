#pragma once

#include <QSize>
#include <QTransform>
#include <array>
#include <optional>
#include <vector>

#include "common/reference_system.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/image_preparation.h"
#include "kartilo-sift/core/matcher_outputs.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {

// The working copy -> base working copy homography that the engine's four projected corners
// determine, in the corner convention of ImageControlPoints. The engine projects the corner
// points (0, 0), (w, 0), (w, h), (0, h) of a `copySize` working copy with pixel centres at
// whole numbers. None when the four do not outline a convex quadrilateral.
std::optional<QTransform> homographyFromEngineCorners(QSize copySize,
                                                      const std::array<QPointF, 4>& corners);

// What one match of one dataset image left, as the engine wrote it.
struct EngineMatch {
  QString photo;       // the user's photo
  PreparedImage copy;  // its working copy and how it was made from the photo
  std::vector<Match> matches;
  std::array<QPointF, 4> corners{};  // the corners file's four points
  QTransform photoToBase;            // from homographyFromEngineCorners
  // The base working copy's world file and the system of its map positions; none for a base
  // in pixel space.
  std::optional<WorldFile> baseWorld;
  common::ReferenceSystem mapSystem;
};

// The control points of one matched image: every match once (exact duplicates, which the engine
// lists once per keypoint orientation, dropped), positions from the image's corner, the
// original photo's position through the working copy's own geometry, the map position from the
// engine's numbers through the world file (which names pixel centres, as the engine does).
ImageControlPoints buildImageControlPoints(const EngineMatch& match);

}  // namespace kartilo::sift

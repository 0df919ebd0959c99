#include "kartilo-sift/core/control_point_model.h"

#include <QFileInfo>
#include <QPolygonF>
#include <set>
#include <tuple>

namespace kartilo::sift {
namespace {

// The engine puts pixel centres at whole numbers; here they sit at .5 from the corner.
constexpr double kCentreToCorner = 0.5;

QPointF fromCentre(QPointF engine) { return engine + QPointF(kCentreToCorner, kCentreToCorner); }

// Every corner turns the same way and none is straight: a quadrilateral a photo can project to.
bool convex(const std::array<QPointF, 4>& corners) {
  double sign = 0;
  for (int i = 0; i < 4; ++i) {
    const QPointF a = corners[(i + 1) % 4] - corners[i];
    const QPointF b = corners[(i + 2) % 4] - corners[(i + 1) % 4];
    const double turn = a.x() * b.y() - a.y() * b.x();
    if (!(turn != 0) || (sign != 0 && turn * sign < 0)) return false;
    sign = turn;
  }
  return true;
}

}  // namespace

std::optional<QTransform> homographyFromEngineCorners(QSize copySize,
                                                      const std::array<QPointF, 4>& corners) {
  const double w = copySize.width();
  const double h = copySize.height();
  const QPolygonF outline(QVector<QPointF>{{0, 0}, {w, 0}, {w, h}, {0, h}});
  const QPolygonF projected(QVector<QPointF>{corners[0], corners[1], corners[2], corners[3]});
  QTransform centred;
  if (copySize.isEmpty() || !convex(corners) ||
      !QTransform::quadToQuad(outline, projected, centred)) {
    return std::nullopt;
  }
  // Corner convention on both sides: to the engine's centres, through, and back.
  return QTransform::fromTranslate(-kCentreToCorner, -kCentreToCorner) * centred *
         QTransform::fromTranslate(kCentreToCorner, kCentreToCorner);
}

ImageControlPoints buildImageControlPoints(const EngineMatch& match) {
  ImageControlPoints result;
  result.photo = QFileInfo(match.photo).absoluteFilePath();
  result.workingCopy = QFileInfo(match.copy.path).absoluteFilePath();
  result.workingCopySize = match.copy.size;
  result.originalSize = match.copy.originalSize;
  result.photoToBase = match.photoToBase;
  result.originalToPhoto = match.copy.copyToOriginal.inverted();
  // Not the engine's projected corners: those are the working copy's first and last pixel
  // centres, half a working-copy pixel (many photo pixels) inside the photo's outline.
  result.corners = photoCornersOnBase(result.originalSize, result.originalToBase());
  result.baseWorld = match.baseWorld;
  result.mapSystem = match.mapSystem;

  std::set<std::tuple<double, double, double, double, int>> seen;
  result.points.reserve(match.matches.size());
  for (const Match& m : match.matches) {
    if (!seen.emplace(m.base.x(), m.base.y(), m.dataset.x(), m.dataset.y(), m.flag).second) {
      continue;
    }
    ControlPoint point;
    point.basePixel = fromCentre(m.base);
    point.photoPixel = fromCentre(m.dataset);
    point.originalPixel = match.copy.copyToOriginal.map(point.photoPixel);
    if (match.baseWorld) point.map = match.baseWorld->toMap(m.base.x(), m.base.y());
    point.inlier = m.flag == 1;
    result.points.push_back(point);
  }
  return result;
}

}  // namespace kartilo::sift

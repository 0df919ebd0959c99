#include "kartilo-sift/core/residual_table.h"

#include <stdexcept>

#include "common/atomic_file.h"
#include "kartilo-sift/core/csv_text.h"
#include "kartilo-sift/core/number_text.h"

namespace kartilo::sift {
namespace {

QString optionalNumber(const std::optional<double>& value) {
  return value ? numberText(*value) : QString();
}

}  // namespace

QByteArray residualTable(const ImageControlPoints& image, const ImageQuality& quality) {
  if (quality.residuals.size() != image.points.size()) {
    throw std::invalid_argument("residual table: one residual per control point expected");
  }
  QByteArray table =
      csvRecord({"photo_x", "photo_y", "original_x", "original_y", "base_x", "base_y", "map_x",
                 "map_y", "residual_px", "residual_map", "inlier"});
  for (std::size_t i = 0; i < image.points.size(); ++i) {
    const ControlPoint& point = image.points[i];
    const ControlPointResidual& residual = quality.residuals[i];
    table += csvRecord({numberText(point.photoPixel.x()), numberText(point.photoPixel.y()),
                        numberText(point.originalPixel.x()), numberText(point.originalPixel.y()),
                        numberText(point.basePixel.x()), numberText(point.basePixel.y()),
                        point.map ? numberText(point.map->x()) : QString(),
                        point.map ? numberText(point.map->y()) : QString(),
                        numberText(residual.pixels), optionalNumber(residual.mapUnits),
                        point.inlier ? QStringLiteral("1") : QStringLiteral("0")});
  }
  return table;
}

void writeResidualTable(const QString& path, const ImageControlPoints& image,
                        const ImageQuality& quality) {
  common::writeFileAtomically(path, residualTable(image, quality));
}

}  // namespace kartilo::sift

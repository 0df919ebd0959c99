#include "kartilo-sift/core/residual_table.h"

#include <stdexcept>

#include "common/atomic_file.h"
#include "kartilo-sift/core/csv_text.h"
#include "kartilo-sift/core/number_text.h"

namespace kartilo::sift {
namespace {

// Fields of numbers and flags never need quotes, so a row is put together directly; through
// csvRecord a table of a thousand points took a millisecond more.
class NumberRow {
 public:
  void field(const QString& text) {
    if (fields_ > 0) bytes_ += ',';
    bytes_ += text.toLatin1();
    ++fields_;
  }
  void number(const std::optional<double>& value) { field(value ? numberText(*value) : QString()); }
  QByteArray ended() const { return bytes_ + "\r\n"; }

 private:
  QByteArray bytes_;
  int fields_ = 0;
};

}  // namespace

QByteArray residualTable(const ImageControlPoints& image, const ImageQuality& quality) {
  if (quality.residuals.size() != image.points.size()) {
    throw std::invalid_argument("residual table: one residual per control point expected");
  }
  QByteArray table =
      csvRecord({"photo_x", "photo_y", "original_x", "original_y", "base_x", "base_y", "map_x",
                 "map_y", "residual_px", "residual_map", "inlier", "model", "height", "consistent"});
  for (std::size_t i = 0; i < image.points.size(); ++i) {
    const ControlPoint& point = image.points[i];
    const ControlPointResidual& residual = quality.residuals[i];
    NumberRow row;
    for (const QPointF p : {point.photoPixel, point.originalPixel, point.basePixel}) {
      row.number(p.x());
      row.number(p.y());
    }
    row.number(point.map ? std::optional(point.map->x()) : std::nullopt);
    row.number(point.map ? std::optional(point.map->y()) : std::nullopt);
    row.number(residual.pixels);
    row.number(residual.mapUnits);
    row.field(point.inlier ? QStringLiteral("1") : QStringLiteral("0"));
    row.field(quality.model);
    row.number(point.height);
    row.field(point.consistent ? QStringLiteral("1") : QStringLiteral("0"));
    table += row.ended();
  }
  return table;
}

void writeResidualTable(const QString& path, const ImageControlPoints& image,
                        const ImageQuality& quality) {
  common::writeFileAtomically(path, residualTable(image, quality));
}

}  // namespace kartilo::sift

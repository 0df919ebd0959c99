#include "kartilo-photogrammetry/core/easting_first_transform.h"

#include "common/coordinate_transform.h"

namespace kartilo::photogrammetry {
namespace {

common::ReferenceSystem systemFor(const QString& epsg) {
  try {
    return common::ReferenceSystem::fromEpsgText(epsg);
  } catch (const common::ReferenceSystemError& error) {
    throw ConversionError(error.what());
  }
}

}  // namespace

EastingFirstTransform::EastingFirstTransform(const QString& fromEpsg, const QString& toEpsg) {
  const common::ReferenceSystem from = systemFor(fromEpsg);
  const common::ReferenceSystem to = systemFor(toEpsg);
  try {
    transform_ = std::make_unique<common::CoordinateTransform>(from, to);
  } catch (const common::CoordinateError& error) {
    throw ConversionError(error.what());
  }
}

EastingFirstTransform::~EastingFirstTransform() = default;
EastingFirstTransform::EastingFirstTransform(EastingFirstTransform&&) noexcept = default;
EastingFirstTransform& EastingFirstTransform::operator=(EastingFirstTransform&&) noexcept = default;

std::pair<double, double> EastingFirstTransform::apply(double x, double y) const {
  try {
    return transform_->apply(x, y);
  } catch (const common::CoordinateError& error) {
    throw ConversionError(error.what());
  }
}

}  // namespace kartilo::photogrammetry

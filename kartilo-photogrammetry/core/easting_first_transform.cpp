/*
 * Wraps the shared coordinate code so that callers have a single error type to catch. The
 * constructor checks both systems before it builds the transformation, and apply then hands each
 * point to it; the reference-system and coordinate errors caught on the way leave as
 * ConversionError with their text kept.
 */
#include "kartilo-photogrammetry/core/easting_first_transform.h"

#include "common/coordinate_transform.h"

namespace kartilo::photogrammetry {
namespace {

common::ReferenceSystem systemFor(const QString& epsg, const QString& role) {
  try {
    common::ReferenceSystem system = common::ReferenceSystem::fromEpsgText(epsg);
    common::requireHorizontal(system, role);
    return system;
  } catch (const common::ReferenceSystemError& error) {
    throw ConversionError(error.what());
  }
}

}  // namespace

void requireMapSystem(const QString& epsg, const QString& role) { systemFor(epsg, role); }

EastingFirstTransform::EastingFirstTransform(const QString& fromEpsg, const QString& toEpsg) {
  const common::ReferenceSystem from = systemFor(fromEpsg, QStringLiteral("The source system"));
  const common::ReferenceSystem to = systemFor(toEpsg, QStringLiteral("The target system"));
  try {
    transform_ = std::make_unique<common::CoordinateTransform>(from, to);
  } catch (const common::CoordinateError& error) {
    throw ConversionError(error.what());
  }
}

// Defaulted here because the header only declares CoordinateTransform, and unique_ptr needs the
// complete type to delete it.
EastingFirstTransform::~EastingFirstTransform() = default;
EastingFirstTransform::EastingFirstTransform(EastingFirstTransform&&) noexcept = default;
EastingFirstTransform& EastingFirstTransform::operator=(EastingFirstTransform&&) noexcept = default;

// A moved-from object holds a null transform_ and must be assigned again before this is called.
std::pair<double, double> EastingFirstTransform::apply(double x, double y) const {
  try {
    return transform_->apply(x, y);
  } catch (const common::CoordinateError& error) {
    throw ConversionError(error.what());
  }
}

}  // namespace kartilo::photogrammetry

#include "common/coordinate_transform.h"

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <map>

namespace kartilo::common {
namespace {

void destroyTransform(OGRCoordinateTransformation* transform) {
  OGRCoordinateTransformation::DestroyCT(transform);
}

QString gdalReason() {
  const QString message = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
  return message.isEmpty() ? QStringLiteral("no reason given") : message;
}

}  // namespace

QString describe(const ReferenceSystem& system) {
  if (system.isNone()) return QStringLiteral("no reference system");
  if (system.hasEpsg()) return QStringLiteral("EPSG:") + QString::number(system.epsg());
  const QString name = system.name();
  return name.isEmpty() || name == QLatin1String("unknown")
             ? QStringLiteral("a reference system without EPSG code")
             : QStringLiteral("\"%1\" (without EPSG code)").arg(name);
}

CoordinateTransform::CoordinateTransform(ReferenceSystem from, ReferenceSystem to)
    : from_(std::move(from)), to_(std::move(to)), transform_(nullptr, destroyTransform) {
  if (from_.isNone() || to_.isNone()) {
    throw CoordinateError(QStringLiteral("no transformation from %1 to %2: a reference system "
                                         "is missing")
                              .arg(describe(from_), describe(to_))
                              .toStdString());
  }
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  // Both references carry the traditional GIS axis mapping (ReferenceSystem sets it).
  transform_.reset(
      OGRCreateCoordinateTransformation(from_.spatialReference(), to_.spatialReference()));
  if (!transform_) {
    throw CoordinateError(QStringLiteral("no transformation from %1 to %2 (%3)")
                              .arg(describe(from_), describe(to_), gdalReason())
                              .toStdString());
  }
}

CoordinateTransform::~CoordinateTransform() = default;
CoordinateTransform::CoordinateTransform(CoordinateTransform&&) noexcept = default;
CoordinateTransform& CoordinateTransform::operator=(CoordinateTransform&&) noexcept = default;

bool CoordinateTransform::tryApply(double& x, double& y) const {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  int success = FALSE;
  return transform_->Transform(1, &x, &y, nullptr, &success) && success && std::isfinite(x) &&
         std::isfinite(y);
}

std::pair<double, double> CoordinateTransform::apply(double x, double y) const {
  double outX = x;
  double outY = y;
  CPLErrorReset();
  if (!tryApply(outX, outY)) {
    throw CoordinateError(QStringLiteral("the point %1, %2 cannot be converted from %3 to %4 (%5)")
                              .arg(x, 0, 'g', 17)
                              .arg(y, 0, 'g', 17)
                              .arg(describe(from_), describe(to_), gdalReason())
                              .toStdString());
  }
  return {outX, outY};
}

const CoordinateTransform& sharedTransform(const ReferenceSystem& from, const ReferenceSystem& to) {
  // Keyed by definition, not by object: systems read again from the same file share one.
  thread_local std::map<std::pair<QString, QString>, CoordinateTransform> transforms;
  const std::pair<QString, QString> key{from.userInput(), to.userInput()};
  const auto found = transforms.find(key);
  if (found != transforms.end()) return found->second;
  return transforms.emplace(key, CoordinateTransform(from, to)).first->second;
}

const ReferenceSystem& sharedEpsgSystem(int code) {
  thread_local std::map<int, ReferenceSystem> systems;
  const auto found = systems.find(code);
  if (found != systems.end()) return found->second;
  return systems.emplace(code, ReferenceSystem::fromEpsg(code)).first->second;
}

}  // namespace kartilo::common

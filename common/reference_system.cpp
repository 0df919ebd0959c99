#include "common/reference_system.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstring>

namespace kartilo::common {
namespace {

std::unique_ptr<OGRSpatialReference> copyForGis(const OGRSpatialReference& reference) {
  auto copy = std::make_unique<OGRSpatialReference>(reference);
  // Every consumer of this layer reads x as easting or longitude.
  copy->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return copy;
}

int wholeCode(const char* text) {
  if (text == nullptr) return 0;
  bool ok = false;
  const int code = QByteArray(text).toInt(&ok);
  return ok && code > 0 ? code : 0;
}

// Only the root's own authority counts: GDAL's attribute look-up also meets the datum's, the
// base system's and the units' codes (6674, 4674, 9001, 9122), none of which names the system.
int rootEpsg(const OGRSpatialReference& reference) {
  const char* authority = reference.GetAuthorityName(nullptr);
  if (authority == nullptr || qstricmp(authority, "EPSG") != 0) return 0;
  return wholeCode(reference.GetAuthorityCode(nullptr));
}

// GDAL's matcher compares the definition with the EPSG catalogue. Below 90 % its candidates
// differ in datum or are several alike (a UTM zone on an unnamed GRS 1980 datum matches SIRGAS
// 1995 and SIRGAS 2000 at 70 % each), so a lower confidence identifies nothing.
int matchedEpsg(const OGRSpatialReference& reference) {
  std::unique_ptr<OGRSpatialReference, decltype(&OGRSpatialReference::DestroySpatialReference)>
      match(reference.FindBestMatch(90, "EPSG"), &OGRSpatialReference::DestroySpatialReference);
  if (!match) return 0;
  return rootEpsg(*match);
}

std::shared_ptr<const OGRSpatialReference> epsgReference(int code) {
  auto reference = std::make_unique<OGRSpatialReference>();
  if (code <= 0 || reference->importFromEPSG(code) != OGRERR_NONE) return nullptr;
  reference->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return reference;
}

}  // namespace

ReferenceSystem ReferenceSystem::fromEpsg(int code) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  ReferenceSystem system;
  system.reference_ = epsgReference(code);
  if (!system.reference_) {
    const QString reason = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
    throw ReferenceSystemError(
        QStringLiteral("EPSG:%1 is not a reference system that GDAL and PROJ know%2")
            .arg(code)
            .arg(reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason))
            .toStdString());
  }
  system.epsg_ = code;
  system.identification_ = Identification::Authority;
  return system;
}

ReferenceSystem ReferenceSystem::fromEpsgText(const QString& code) {
  const QString digits = code.trimmed();
  bool ok = !digits.isEmpty();
  for (const QChar c : digits) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  const int value = ok ? digits.toInt(&ok) : 0;
  if (!ok || value <= 0) {
    throw ReferenceSystemError(
        QStringLiteral("\"%1\" is not an EPSG code: it must be a whole number")
            .arg(code)
            .toStdString());
  }
  return fromEpsg(value);
}

ReferenceSystem ReferenceSystem::fromSpatialReference(const OGRSpatialReference& reference) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  if (reference.IsEmpty()) return {};
  ReferenceSystem system;
  int code = rootEpsg(reference);
  Identification how = Identification::Authority;
  if (code == 0) {
    code = matchedEpsg(reference);
    how = Identification::Matcher;
  }
  if (code > 0) {
    // The catalogue's own definition, so that a system with a code converts and is written
    // the same whichever way it was found.
    if (auto catalogued = epsgReference(code)) {
      system.reference_ = std::move(catalogued);
      system.epsg_ = code;
      system.identification_ = how;
      return system;
    }
  }
  system.reference_ = copyForGis(reference);
  return system;
}

ReferenceSystem ReferenceSystem::fromDefinition(const QByteArray& text) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const QByteArray trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  OGRSpatialReference reference;
  // ESRI WKT is recognised and morphed by GDAL itself; only definitions are accepted, never
  // names of files or URLs.
  const char* const options[] = {"ALLOW_NETWORK_ACCESS=NO", "ALLOW_FILE_ACCESS=NO", nullptr};
  if (reference.SetFromUserInput(trimmed.constData(), options) != OGRERR_NONE) return {};
  return fromSpatialReference(reference);
}

QString ReferenceSystem::codeText() const {
  return hasEpsg() ? QString::number(epsg_) : QString::fromLatin1(kUnrecognizedEpsgText);
}

QString ReferenceSystem::name() const {
  if (!reference_) return {};
  const char* name = reference_->GetName();
  return name != nullptr ? QString::fromUtf8(name) : QString();
}

QString ReferenceSystem::userInput() const {
  if (!reference_) return {};
  if (hasEpsg()) return QStringLiteral("EPSG:") + QString::number(epsg_);
  char* wkt = nullptr;
  const char* const options[] = {"FORMAT=WKT2_2019", "MULTILINE=NO", nullptr};
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  QString text;
  if (reference_->exportToWkt(&wkt, options) == OGRERR_NONE && wkt != nullptr) {
    text = QString::fromUtf8(wkt);
  }
  CPLFree(wkt);
  return text;
}

QByteArray ReferenceSystem::esriWkt() const {
  if (!reference_) return {};
  char* wkt = nullptr;
  const char* const options[] = {"FORMAT=WKT1_ESRI", nullptr};
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  QByteArray text;
  if (reference_->exportToWkt(&wkt, options) == OGRERR_NONE && wkt != nullptr) text = wkt;
  CPLFree(wkt);
  return text;
}

bool ReferenceSystem::sameAs(const ReferenceSystem& other) const {
  if (isNone() || other.isNone()) return isNone() == other.isNone();
  if (hasEpsg() && epsg_ == other.epsg_) return true;
  // Different codes may still name one system (900913 and 3857).
  const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
  return reference_->IsSame(other.reference_.get(), options);
}

bool ReferenceSystem::isGeographic() const {
  return reference_ && reference_->IsGeographic() && !reference_->IsProjected();
}

namespace {

QString described(const ReferenceSystem& system) {
  const QString code = system.hasEpsg() ? QStringLiteral("EPSG:%1 ").arg(system.epsg()) : QString();
  return code + QLatin1Char('"') + system.name() + QLatin1Char('"');
}

const char* kindOf(const OGRSpatialReference& reference) {
  if (reference.IsVertical()) return "a vertical reference system (heights)";
  if (reference.IsGeocentric()) return "a geocentric reference system";
  if (reference.IsLocal()) return "an engineering (local) reference system";
  return "not a horizontal reference system";
}

}  // namespace

void requireHorizontal(const ReferenceSystem& system, const QString& role) {
  const OGRSpatialReference* reference = system.spatialReference();
  if (reference == nullptr) return;
  // A compound system's projected or geographic part answers these too.
  if ((reference->IsProjected() || reference->IsGeographic()) && !reference->IsGeocentric()) {
    return;
  }
  throw ReferenceSystemError(
      QStringLiteral("%1 %2 is %3; it must be a projected or geographic system that gives "
                     "positions on the map.")
          .arg(role, described(system), QLatin1String(kindOf(*reference)))
          .toStdString());
}

void requirePlausibleExtent(const ReferenceSystem& system, double minX, double minY, double maxX,
                            double maxY, const QString& role) {
  if (!system.isGeographic()) return;
  // Longitudes may run past 180 on an image across the antimeridian, never past a turn and a
  // half; latitudes end at the poles (a little slack for a pixel's edge).
  constexpr double kLongitudeEnd = 540.0;
  constexpr double kLatitudeEnd = 90.5;
  if (std::abs(minX) <= kLongitudeEnd && std::abs(maxX) <= kLongitudeEnd &&
      std::abs(minY) <= kLatitudeEnd && std::abs(maxY) <= kLatitudeEnd) {
    return;
  }
  throw ReferenceSystemError(
      QStringLiteral("%1 %2 is geographic, but the image lies at x %3 to %4, y %5 to %6, which "
                     "are not degrees: its world file is in metres or feet. Give the code of "
                     "the projected system the world file is in.")
          .arg(role, described(system))
          .arg(minX, 0, 'f', 2)
          .arg(maxX, 0, 'f', 2)
          .arg(minY, 0, 'f', 2)
          .arg(maxY, 0, 'f', 2)
          .toStdString());
}

}  // namespace kartilo::common

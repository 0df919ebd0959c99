#include "skyfetch/core/grab_area.h"

#include <GeographicLib/Geodesic.hpp>
#include <QStringList>
#include <cmath>

#include "skyfetch/core/zoom_table.h"

namespace kartilo::skyfetch {
namespace {

// Kilometres rounded to two decimals, or none when the geodesic cannot be had (NaN from
// out-of-range latitudes).
std::optional<double> geodesicKm(double lat1, double lon1, double lat2, double lon2) {
  double metres = std::nan("");
  GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, metres);
  if (!std::isfinite(metres)) return std::nullopt;
  // Rounded through its two-decimal text, as the overview has always shown it.
  return QString::number(metres / 1000.0, 'f', 2).toDouble();
}

}  // namespace

std::optional<GrabArea> areaWithin(double north, double south, double east, double west,
                                   const QString& zoom, double centreLat, double centreLon) {
  for (const double value : {north, south, east, west, centreLat, centreLon}) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  if (std::abs(north) > 90 || std::abs(south) > 90) return std::nullopt;
  const auto width = geodesicKm(north, west, north, east);
  const auto height = geodesicKm(north, east, south, east);
  if (!width || !height) return std::nullopt;
  return GrabArea{north, south, east, west, zoom, centreLat, centreLon, *width, *height};
}

std::optional<GrabArea> areaBetween(double north, double south, double east, double west) {
  if (!(north > south && east > west)) return std::nullopt;
  return areaWithin(north, south, east, west, previewZoom(north, south), (north + south) / 2,
                    (east + west) / 2);
}

std::optional<GrabArea> areaFromReadout(const QString& readout) {
  const QStringList fields = readout.split(',');
  if (fields.size() != 6) return std::nullopt;
  const auto north = finiteNumber(fields[0]);
  const auto south = finiteNumber(fields[1]);
  const auto east = finiteNumber(fields[2]);
  const auto west = finiteNumber(fields[3]);
  if (!north || !south || !east || !west || !finiteNumber(fields[4])) return std::nullopt;

  QString centreText = fields[5];
  centreText.remove('(').remove(')');
  const QStringList centre = centreText.split(';');
  if (centre.size() != 2) return std::nullopt;
  const auto centreLat = finiteNumber(centre[0]);
  const auto centreLon = finiteNumber(centre[1]);
  if (!centreLat || !centreLon) return std::nullopt;
  return areaWithin(*north, *south, *east, *west, fields[4], *centreLat, *centreLon);
}

std::optional<double> finiteNumber(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

QString degreesText(double degrees) { return QString::number(degrees, 'f', 9); }

}  // namespace kartilo::skyfetch

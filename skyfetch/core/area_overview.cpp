#include "skyfetch/core/area_overview.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <map>

namespace kartilo::skyfetch {
namespace {

// "lat,lon" as the overview writes a point.
std::optional<std::pair<double, double>> point(const QString& text) {
  const QStringList parts = text.split(',');
  if (parts.size() != 2) return std::nullopt;
  const auto lat = finiteNumber(parts[0]);
  const auto lon = finiteNumber(parts[1]);
  if (!lat || !lon) return std::nullopt;
  return std::pair{*lat, *lon};
}

QString pointText(double lat, double lon) { return degreesText(lat) + "," + degreesText(lon); }

}  // namespace

QString overviewText(const GrabArea& area) {
  // The sizes are rounded to two decimals and written with three, so the third decimal is
  // always 0; readers of older overviews expect that form.
  const QString size = QString::number(area.widthKm, 'f', 3) + " x " +
                       QString::number(area.heightKm, 'f', 3) + " km";
  return QStringList{"TL=" + pointText(area.north, area.west),
                     "BR=" + pointText(area.south, area.east), "Z=" + area.zoom,
                     "C=" + pointText(area.centreLat, area.centreLon), "A=" + size}
      .join('\n');
}

std::optional<GrabArea> parseOverview(const QString& overview) {
  const QStringList lines = overview.split('\n');
  if (lines.size() != 5) return std::nullopt;
  std::map<QString, QString> values;
  for (const QString& line : lines) {
    if (!line.contains('=')) return std::nullopt;
    const QString key = line.section('=', 0, 0).trimmed();
    if (!values.emplace(key, line.section('=', 1, 1).trimmed()).second) return std::nullopt;
  }
  for (const char* key : {"TL", "BR", "Z", "C", "A"}) {
    if (values.count(key) == 0) return std::nullopt;
  }
  const auto topLeft = point(values["TL"]);
  const auto bottomRight = point(values["BR"]);
  const auto centre = point(values["C"]);
  static const QRegularExpression sizeForm("^(\\S+) x (\\S+) km$");
  const QRegularExpressionMatch size = sizeForm.match(values["A"]);
  if (!topLeft || !bottomRight || !centre || !finiteNumber(values["Z"]) || !size.hasMatch()) {
    return std::nullopt;
  }
  const auto width = finiteNumber(size.captured(1));
  const auto height = finiteNumber(size.captured(2));
  if (!width || !height) return std::nullopt;
  return GrabArea{topLeft->first, bottomRight->first, bottomRight->second, topLeft->second,
                  values["Z"],    centre->first,      centre->second,      *width,
                  *height};
}

QString pass_to_storevalues(const QString& readout) {
  const std::optional<GrabArea> area = areaFromReadout(readout);
  return area ? overviewText(*area) : QString(kOverviewError);
}

}  // namespace kartilo::skyfetch

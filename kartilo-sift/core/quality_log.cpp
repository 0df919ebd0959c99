#include "kartilo-sift/core/quality_log.h"

#include <ogr_spatialref.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "kartilo-sift/core/consistent_matches.h"

namespace kartilo::sift {
namespace {

const QString kDegree = QStringLiteral("°");
const QString kMapUnits = QStringLiteral("map units");

// Three significant digits without an exponent: "23.9", "0.000215", "1520".
QString threeDigits(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  if (value == 0.0) return QStringLiteral("0");
  const int magnitude = int(std::floor(std::log10(std::abs(value))));
  return QString::number(value, 'f', std::clamp(2 - magnitude, 0, 12));
}

QString withUnit(const QString& number, const QString& unit) {
  return unit.startsWith(kDegree) ? number + unit : number + QLatin1Char(' ') + unit;
}

// The engine's model places the photo on the base working copy: its residuals are in that
// copy's pixels, which the unit says, as a refined run's full-size figures are in others.
QString pixels(double value) { return QString::number(value, 'f', 2) + QLatin1String(" base px"); }

QString area(double value, const QString& unit) {
  if (unit == QLatin1String("m")) {
    if (value >= 1e6) return threeDigits(value / 1e6) + QStringLiteral(" km²");
    return threeDigits(value) + QStringLiteral(" m²");
  }
  if (unit == kMapUnits) return threeDigits(value) + QStringLiteral(" square map units");
  return withUnit(threeDigits(value), unit + QStringLiteral("²"));
}

QString percent(double fraction) {
  const double value = fraction * 100.0;
  return QString::number(value, 'f', value > 0.0 && value < 1.0 ? 1 : 0) + QStringLiteral(" %");
}

QString rmseText(const ImageQuality& quality, const QString& mapUnit) {
  QString text = pixels(*quality.rmsePixels);
  if (quality.rmseMapUnits)
    text += QLatin1String(", ") + withUnit(threeDigits(*quality.rmseMapUnits), mapUnit);
  return text;
}

QString plural(int count, const char* one, const char* many) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

}  // namespace

QString mapUnitSymbol(const common::ReferenceSystem& system) {
  const OGRSpatialReference* reference = system.spatialReference();
  if (reference == nullptr) return kMapUnits;
  const char* name = nullptr;
  if (reference->IsGeographic()) {
    reference->GetAngularUnits(&name);
    const QString unit = QString::fromUtf8(name ? name : "");
    return unit.startsWith(QLatin1String("degree")) ? kDegree : unit;
  }
  const double metres = reference->GetLinearUnits(&name);
  if (std::abs(metres - 1.0) < 1e-12) return QStringLiteral("m");
  if (std::abs(metres - 0.3048) < 1e-12) return QStringLiteral("ft");
  if (std::abs(metres - 1200.0 / 3937.0) < 1e-12) return QStringLiteral("US ft");
  return name && *name ? QString::fromUtf8(name) : kMapUnits;
}

QStringList imageQualityLog(const ImageQuality& quality, const QString& mapUnit) {
  QStringList lines;
  if (quality.rmsePixels) {
    lines << QStringLiteral("RMSE of the %1: %2")
                 .arg(plural(quality.inliers, "inlier", "inliers"), rmseText(quality, mapUnit));
  } else {
    lines << QStringLiteral("No inliers: no RMSE.");
  }
  if (quality.checkRmsePixels) {
    lines << QStringLiteral("Check-point RMSE of the %1 held out of the fit: %2")
                 .arg(plural(quality.checkPoints, "inlier", "inliers"),
                      pixels(*quality.checkRmsePixels));
  }
  QString counts =
      QStringLiteral("%1, %2 at %3 covering %4 of the photo")
          .arg(plural(quality.goodMatches, "good match", "good matches"),
               plural(quality.inliers, "inlier", "inliers"),
               plural(quality.distinctInliers, "distinct position", "distinct positions"),
               percent(quality.coverage));
  if (quality.footprintArea)
    counts += QLatin1String("; footprint ") + area(*quality.footprintArea, mapUnit);
  lines << counts;
  if (quality.planeMisfitPixels) {
    lines << QStringLiteral(
                 "%1 geometrically consistent with the photo, whatever the ground's shape; "
                 "plane misfit %2 (95th percentile of their distances from one plane, each the "
                 "median of a match and its 8 nearest)")
                 .arg(plural(quality.consistentMatches, "match", "matches"),
                      pixels(*quality.planeMisfitPixels));
  }
  if (groundNotFlat(quality)) {
    lines << QStringLiteral(
                 "Warning: the ground under this photo is not flat: its consistent matches lie as "
                 "far as %1 from the best single plane (95th percentile), where on flat ground "
                 "they keep within %2. One homography places the photo off wherever the ground "
                 "rises or falls; a terrain model (--dtm, or the window's terrain model) would "
                 "place it right, and --warp tps bends its GeoTIFF through all consistent "
                 "matches.")
                 .arg(pixels(*quality.planeMisfitPixels), pixels(kFlatGroundTolerancePixels));
  }
  if (quality.distinctInliers > 0 && quality.distinctInliers <= 4) {
    lines << QStringLiteral(
                 "Warning: with %1 any homography fits them exactly; the RMSE says nothing about "
                 "this match.")
                 .arg(plural(quality.distinctInliers, "distinct inlier position",
                             "distinct inlier positions"));
  }
  return lines;
}

QStringList runSummaryLog(const std::vector<RunReportRow>& rows, const QString& mapUnit) {
  int matched = 0;
  const RunReportRow* worst = nullptr;
  for (const RunReportRow& row : rows) {
    if (!row.matched) continue;
    ++matched;
    if (row.quality && row.quality->rmsePixels &&
        (worst == nullptr || *row.quality->rmsePixels > *worst->quality->rmsePixels)) {
      worst = &row;
    }
  }
  QStringList lines;
  lines << QStringLiteral("Matched %1 of %2.")
               .arg(matched)
               .arg(plural(int(rows.size()), "image", "images"));
  if (worst != nullptr) {
    lines << QStringLiteral("Worst RMSE: %1 (%2)")
                 .arg(rmseText(*worst->quality, mapUnit), QFileInfo(worst->photo).fileName());
  }
  for (const RunReportRow& row : rows) {
    if (row.matched && row.quality && groundNotFlat(*row.quality)) {
      lines << QStringLiteral("Ground not flat: %1 (plane misfit %2)")
                   .arg(QDir::toNativeSeparators(row.photo), pixels(*row.quality->planeMisfitPixels));
    }
  }
  for (const RunReportRow& row : rows) {
    if (row.matched) continue;
    QString line = QStringLiteral("Not matched: ") + QDir::toNativeSeparators(row.photo);
    if (!row.reason.isEmpty()) line += QLatin1String(": ") + row.reason;
    lines << line;
  }
  return lines;
}

}  // namespace kartilo::sift

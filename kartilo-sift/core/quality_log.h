#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "common/reference_system.h"
#include "kartilo-sift/core/image_quality.h"
#include "kartilo-sift/core/run_report.h"

namespace kartilo::sift {

// The unit of a map system as the log writes it after a number: "m", "ft", "US ft", "°", else
// the unit's own name; "map units" when no system is known.
QString mapUnitSymbol(const common::ReferenceSystem& system);

// The processing log's lines on one matched image, for right after its match:
//   RMSE of the 57 inliers: 0.84 base px, 23.9 m
//   Check-point RMSE of the 11 inliers held out of the fit: 0.91 base px
//   212 good matches, 57 inliers at 54 distinct positions covering 38 % of the photo;
//   footprint 1.52 km²
//   198 matches geometrically consistent with the photo, whatever the ground's shape; plane
//   misfit 0.61 base px (...)
// a warning when the ground is not flat (groundNotFlat), and one when four or fewer distinct
// positions make the RMSE meaningless. `mapUnit` is mapUnitSymbol of the base working copy's
// map system.
QStringList imageQualityLog(const ImageQuality& quality, const QString& mapUnit);

// The lines that end a run's log: how many images matched, the worst RMSE, the images on ground
// that is not flat with their plane misfit, and the images that did not match, each with its
// reason.
QStringList runSummaryLog(const std::vector<RunReportRow>& rows, const QString& mapUnit);

}  // namespace kartilo::sift

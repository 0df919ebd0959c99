#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "kartilo-sift/core/image_quality.h"

namespace kartilo::sift {

// One dataset image of a run as the run report lists it.
struct RunReportRow {
  QString photo;  // as the run was given it
  bool matched = false;
  QString reason;  // why it was not matched; empty when it was
  // The matched image's figures, without the per-point residuals (a long batch keeps only
  // these).
  std::optional<ImageQuality> quality;

  static RunReportRow matchedImage(const QString& photo, ImageQuality quality);
  static RunReportRow notMatched(const QString& photo, const QString& reason);
};

// The run report ("run_report.csv", runReportPath): a header, then one row per dataset image in
// the given order: path, matched (1 or 0), reason, good matches, inliers, distinct inliers,
// coverage (0 to 1), RMSE in pixels and map units, the photo's four corners in map units
// (top-left, top-right, bottom-right, bottom-left) and the footprint's area in square map
// units. Figures an image does not have stay empty.
QByteArray runReport(const std::vector<RunReportRow>& rows);

// Writes runReport to `path` as a whole (common::FileWriteError when it cannot).
void writeRunReport(const QString& path, const std::vector<RunReportRow>& rows);

}  // namespace kartilo::sift

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "kartilo-sift/core/image_quality.h"

namespace kartilo::sift {

// What the measuring of the full-size control points again came to, for a run that asked.
struct RefinementFigures {
  bool refined = false;
  int remeasured = 0;          // points measured again
  std::optional<double> rmse;  // full-size RMSE in original base pixels, when refined
};

// Where a photo was looked for on its base and on which level it was matched.
struct SearchFigures {
  QString place;          // searchPlaceText: "whole base", "window from hint", ...
  double levelScale = 1;  // base pixels per pixel of the image the photo was matched on
};

// One dataset image of a run as the run report lists it.
struct RunReportRow {
  QString photo;  // as the run was given it
  bool matched = false;
  QString reason;  // why it was not matched; empty when it was
  // The matched image's figures, without the per-point residuals (a long batch keeps only
  // these).
  std::optional<ImageQuality> quality;
  // Only when the run asked for refinement and the image matched.
  std::optional<RefinementFigures> refinement;
  // Only for a photo this run worked on.
  std::optional<SearchFigures> search;

  static RunReportRow matchedImage(const QString& photo, ImageQuality quality);
  static RunReportRow notMatched(const QString& photo, const QString& reason);
};

// The run report ("run_report.csv", runReportPath): a header, then one row per dataset image in
// the given order: path, matched (1 or 0), reason, good matches, inliers, distinct inliers,
// coverage (0 to 1), RMSE in pixels and map units, the photo's four corners in map units
// (top-left, top-right, bottom-right, bottom-left), the footprint's area in square map units,
// and for a run that refines: refined (1 or 0), points measured again and the full-size RMSE
// in original base pixels; then the model that placed the photo (homography or camera), the
// camera's RMS, the plane misfit and the check-point RMSE, in base working-copy pixels; then
// where the photo was searched and the base pixels per pixel of the image it was matched on.
// Figures an image does not have stay empty.
QByteArray runReport(const std::vector<RunReportRow>& rows);

// The report's columns and one row's fields, for those that keep a row as text (a record of a
// photo's results, the footprint layer's attributes): one table, whatever carries it.
QStringList runReportColumns();
QStringList runReportFields(const RunReportRow& row);
// Whether a row of the report, in text, tells of a photo on ground that is not flat
// (groundNotFlat), for results carried over or merged.
bool reportsGroundNotFlat(const QStringList& columns, const QStringList& fields);
// The report of rows already in text, one field a column.
QByteArray runReport(const QStringList& columns, const std::vector<QStringList>& rows);

// Writes runReport to `path` as a whole (common::FileWriteError when it cannot).
void writeRunReport(const QString& path, const std::vector<RunReportRow>& rows);

}  // namespace kartilo::sift

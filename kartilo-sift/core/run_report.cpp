/*
 * Turns the rows of a run into CSV text. A row first becomes a list of strings in runReportFields,
 * whose order has to match runReportColumns position by position, because nothing but the position
 * ties a value to its name. Both runReport overloads end in the one that takes text, so fresh rows
 * and rows kept as strings from an earlier run come out alike. That overload guards the text cells
 * and joins the records.
 */
#include "kartilo-sift/core/run_report.h"

#include <QDir>

#include "common/atomic_file.h"
#include "kartilo-sift/core/csv_text.h"
#include "kartilo-sift/core/number_text.h"

namespace kartilo::sift {
namespace {

QString optionalNumber(const std::optional<double>& value) {
  return value ? numberText(*value) : QString();
}

// Yields 15 fields in column order: six counts and errors, eight corner coordinates and the area.
// runReportFields pads a row without quality by the same number.
QStringList figures(const ImageQuality& quality) {
  QStringList fields{
      QString::number(quality.goodMatches),     QString::number(quality.inliers),
      QString::number(quality.distinctInliers), numberText(quality.coverage),
      optionalNumber(quality.rmsePixels),       optionalNumber(quality.rmseMapUnits)};
  for (int i = 0; i < 4; ++i) {
    // Without a footprint both coordinates are still added, as empty strings, so that the area
    // stays in its own column.
    fields << (quality.footprint ? numberText((*quality.footprint)[i].x()) : QString())
           << (quality.footprint ? numberText((*quality.footprint)[i].y()) : QString());
  }
  fields << optionalNumber(quality.footprintArea);
  return fields;
}

}  // namespace

// `quality` is taken by value, so dropping the residuals leaves the caller's copy whole.
// Refinement and search start as none, and the caller sets them on the returned row when it has
// them.
RunReportRow RunReportRow::matchedImage(const QString& photo, ImageQuality quality) {
  quality.residuals.clear();
  quality.residuals.shrink_to_fit();
  return {photo, true, QString(), std::move(quality), std::nullopt, std::nullopt};
}

RunReportRow RunReportRow::notMatched(const QString& photo, const QString& reason) {
  return {photo, false, reason, std::nullopt, std::nullopt, std::nullopt};
}

QStringList runReportColumns() {
  return {"path",          "matched",        "reason",
          "good_matches",  "inliers",        "distinct_inliers",
          "coverage",      "rmse_px",        "rmse_map",
          "top_left_x",    "top_left_y",     "top_right_x",
          "top_right_y",   "bottom_right_x", "bottom_right_y",
          "bottom_left_x", "bottom_left_y",  "footprint_area",
          "refined",       "remeasured",     "full_size_rmse_px",
          // Appended, so that readers that go by position keep reading the columns above.
          "model",         "camera_rms_px",  "plane_misfit_px",
          "check_rmse_px",
          "searched",      "matched_level_base_px"};
}

QStringList runReportFields(const RunReportRow& row) {
  // Has to equal what figures() appends (6 + 8 + 1 = 15), or the later columns of a photo without
  // quality would shift.
  constexpr int kFigureCount = 15;
  QStringList fields{QDir::toNativeSeparators(row.photo),
                     row.matched ? QStringLiteral("1") : QStringLiteral("0"), row.reason};
  if (row.quality) {
    fields << figures(*row.quality);
  } else {
    for (int i = 0; i < kFigureCount; ++i) fields << QString();
  }
  if (row.refinement) {
    fields << (row.refinement->refined ? QStringLiteral("1") : QStringLiteral("0"))
           << QString::number(row.refinement->remeasured) << optionalNumber(row.refinement->rmse);
  } else {
    fields << QString() << QString() << QString();
  }
  if (row.quality) {
    fields << row.quality->model << optionalNumber(row.quality->cameraRmsPixels)
           << optionalNumber(row.quality->planeMisfitPixels)
           << optionalNumber(row.quality->checkRmsePixels);
  } else {
    fields << QString() << QString() << QString() << QString();
  }
  if (row.search) {
    fields << row.search->place << numberText(row.search->levelScale);
  } else {
    fields << QString() << QString();
  }
  return fields;
}

// Looks the columns up by name, so a row made with fewer columns gives false instead of a wrong
// cell.
bool reportsGroundNotFlat(const QStringList& columns, const QStringList& fields) {
  const int model = int(columns.indexOf(QStringLiteral("model")));
  const int misfit = int(columns.indexOf(QStringLiteral("plane_misfit_px")));
  if (model < 0 || misfit < 0 || model >= fields.size() || misfit >= fields.size()) return false;
  ImageQuality quality;
  quality.model = fields[model];
  bool isNumber = false;
  const double pixels = fields[misfit].toDouble(&isNumber);
  // An empty cell is no number and leaves the misfit unset, which is how an unchecked photo
  // reaches groundNotFlat.
  if (isNumber) quality.planeMisfitPixels = pixels;
  return groundNotFlat(quality);
}

QByteArray runReport(const QStringList& columns, const std::vector<QStringList>& rows) {
  QByteArray report = csvRecord(columns);
  // Only the text columns are guarded; figures such as "-3.5" stay numbers.
  const int path = int(columns.indexOf(QStringLiteral("path")));
  const int reason = int(columns.indexOf(QStringLiteral("reason")));
  // Each row is copied, so the guard changes the report's cells and not the caller's rows.
  for (QStringList fields : rows) {
    for (const int text : {path, reason}) {
      // The guard goes in before csvRecord, which then quotes the guarded text where it has to; a
      // column that was not found has index -1 and is skipped.
      if (text >= 0 && text < fields.size()) fields[text] = csvText(fields[text]);
    }
    report += csvRecord(fields);
  }
  return report;
}

QByteArray runReport(const std::vector<RunReportRow>& rows) {
  std::vector<QStringList> texts;
  texts.reserve(rows.size());
  for (const RunReportRow& row : rows) texts.push_back(runReportFields(row));
  return runReport(runReportColumns(), texts);
}

void writeRunReport(const QString& path, const std::vector<RunReportRow>& rows) {
  common::writeFileAtomically(path, runReport(rows));
}

}  // namespace kartilo::sift

/*
 * Gathers the photos' results in one pass and writes the files of the whole run from them. The
 * order matters: an error in the report or the footprint layer leaves the function before the run
 * record is written, so the record comes only after both.
 */
#include "kartilo-sift/core/run_results.h"

#include <QFileInfo>

#include "common/atomic_file.h"
#include "kartilo-sift/core/footprint_layer.h"
#include "kartilo-sift/core/image_output_names.h"
#include "kartilo-sift/core/overview_picture.h"
#include "kartilo-sift/core/run_report.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {

bool writeRunResults(const QString& folder, const RunRecord& record, const PreparationLog& log) {
  std::vector<QStringList> rows;
  rows.reserve(record.photos.size());
  std::vector<OverviewFootprint> footprints;
  QStringList notMatched;
  for (const PhotoResult& photo : record.photos) {
    rows.push_back(photo.fields);
    // Corners alone decide whether a photo is drawn, and `matched` alone whether it is listed with
    // its reason.
    if (photo.corners) footprints.push_back({fileStem(photo.photo), *photo.corners});
    if (!photo.matched) notMatched << QFileInfo(photo.photo).fileName() + ": " + photo.reason;
  }
  common::writeFileAtomically(runReportPath(folder), runReport(record.columns, rows));
  writeFootprintLayer(footprintLayerPath(folder), record.columns, rows, record.mapSystem);
  bool overview = false;
  try {
    writeOverview(record.baseWorkingCopy, footprints, notMatched, overviewPath(folder));
    overview = true;
  } catch (const std::exception& error) {
    // The error ends here, so the run record is still written.
    if (log) log(QStringLiteral("Overview not written: ") + QString::fromStdString(error.what()));
  }
  writeRunRecord(folder, record);
  return overview;
}

}  // namespace kartilo::sift

#pragma once

#include <QString>

#include "kartilo-sift/core/preparation_options.h"
#include "kartilo-sift/core/run_record.h"

namespace kartilo::sift {

// What a finished run leaves about all of its photos, from the photos' results alone (never
// from other files in the folder): "run_report.csv", "overview.png" on the base working copy,
// "footprints.gpkg", and last "run_record.json", which marks the run as finished. The overview
// is a picture of results already written: one that cannot be made is logged and does not end
// the run. Returns whether the overview was written. Throws common::FileWriteError or
// common::GdalError when another file cannot be written.
bool writeRunResults(const QString& folder, const RunRecord& record, const PreparationLog& log);

}  // namespace kartilo::sift

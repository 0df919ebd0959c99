#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// Finished runs that cannot be put together; what() names them and says why.
class MergeRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MergeOutcome {
  int photos = 0;
  int matched = 0;
  int notFlat = 0;  // matched on ground that is not flat (reportsGroundNotFlat)
};

// Puts the finished runs in `folders` (parts of one photo list, each run into its own folder)
// together into `outputFolder`: one "run_report.csv" with the photos of every run in the order
// of `folders`, one "overview.png", one "footprints.gpkg" and a run record, so that merges can
// be merged again. The per-photo files stay where their runs wrote them. Refuses
// (MergeRefusal), before anything is written, a folder without a finished run, runs made
// against different base images or with different settings, a photo that two runs matched, and
// an output folder that is one of the runs' own (its report would be written over). Throws
// common::FileWriteError or common::GdalError when a result cannot be written.
MergeOutcome mergeRuns(const QStringList& folders, const QString& outputFolder,
                       const PreparationLog& log);

}  // namespace kartilo::sift

#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// Two inputs of one run would write a file of the same name: two photos with one stem
// ("a/IMG_1.jpg" and "b/IMG_1.jpg", or "IMG_1.jpg" and "IMG_1.png"), a photo whose working copy
// is another's output ("photo_HOM.jpg" beside "photo.jpg"), or a photo named like the base
// ("photos/area.tif" with the base "ortho/area.tif"). what() names both and the file.
class OutputNameClashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every name the run may write, worked out before it writes anything: the base working copy
// with its ".prj", ".wld" and ".tfw", each photo's files whichever way its working copy is
// made, "run_report.csv" and "overview.png". Throws OutputNameClashError when two of them
// (or one photo given twice) would write the same file, so that no photo's working copy or
// result can replace another's or the base's, at any number of jobs.
void refuseSharedOutputNames(const QString& basePath, const QStringList& datasetPaths,
                             const PreparationOptions& options);

}  // namespace kartilo::sift

#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/stop_request.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/image_output_names.h"
#include "kartilo-sift/core/image_quality.h"
#include "kartilo-sift/core/output_name_clash.h"
#include "kartilo-sift/core/preparation_options.h"
#include "kartilo-sift/core/run_options.h"
#include "kartilo-sift/core/run_record.h"
#include "kartilo-sift/core/run_report.h"

namespace kartilo::sift {

// How the run reports while it works, and whether it is asked to stop; each may be empty.
struct RunReporting {
  PreparationLog log;
  std::function<void(int percent)> progress;
  // `done` of the `chosen` dataset images are finished (those carried over count as done).
  std::function<void(int done, int chosen)> imagesDone;
  // Looked at before each image and while the matcher runs (runGeoreferencing).
  const common::StopRequest* stop = nullptr;
};

// What one dataset image of a run came to.
struct ImageResult {
  QString photo;  // as the run was given it
  bool matched = false;
  QString reason;  // why it did not match; empty when it did
  // Its control points, written to the output folder; only when matched.
  std::optional<ImageControlPoints> controlPoints;
  // Its residuals and figures; only when matched.
  std::optional<ImageQuality> quality;
  // What measuring its full-size points again came to; only when the run asked and it matched.
  std::optional<RefinementFigures> refinement;
  // Where on the base it was looked for; none when it was not matched at all (unreadable).
  std::optional<SearchFigures> search;
  ImageOutputNames names;  // the files the run writes for it
};

// The run's own results, one per dataset image in run order; never read from the folder, so
// files of an earlier run cannot pass for this one's.
struct RunOutcome {
  std::vector<ImageResult> images;
  // Photos whose results of an earlier run were carried over (RunOptions::skipDone).
  std::vector<PhotoResult> carriedOver;
  // The overview picture of the run; empty when it could not be made.
  QString overview;

  int matchedCount() const;
  bool allMatched() const { return matchedCount() == int(images.size() + carriedOver.size()); }
  // Matched photos placed by one homography on ground that is not flat (groundNotFlat).
  int notFlatCount() const;
};

// An error that stopped the run while it worked on a photo: no space left, a folder's rights,
// a file that cannot be written. The run report still lists every photo, and the photo that
// failed and those after it have their earlier results back, whole. what() gives the reason
// first, then names the photo.
class RunStoppedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The work of a run once its inputs are accepted: the base working copy, then every dataset
// image in turn (working copy, matcher, match check, control points, footprint), the final
// count, the clean-up of the matcher's intermediate files. A run that would write over one of
// its own inputs (InputOverwriteError), whose images are not all regular files
// (common::ImageFileError) or whose images would share output names (OutputNameClashError) is
// refused before anything is written. A base working copy that cannot be made ends the run
// with its error. A photo that is no readable picture, or that does not match, is logged with
// its reason, and none of its outputs, from this run or an earlier one, stays in the output
// folder. Any other error on a photo stops the run with RunStoppedError.
//
// A stop asked through `reporting.stop` is answered before the next image starts and while the
// matcher runs (it is ended). The images finished before keep their files and records; the
// image being worked on gets its earlier files back and nothing of this run; the report lists
// every photo, that one as "Stopped by the user"; the log says so last; and the run throws
// common::StoppedByUserError, whose message begins with "Stopped by the user" and names the
// photo. A stop asked after the last image has no effect.
RunOutcome runGeoreferencing(const RunOptions& options, const RunReporting& reporting);

}  // namespace kartilo::sift

#pragma once

#include <QHash>
#include <QRect>
#include <QString>
#include <QTransform>
#include <optional>

#include "common/reference_system.h"
#include "kartilo-sift/core/base_excerpt.h"
#include "kartilo-sift/core/base_index_folder.h"
#include "kartilo-sift/core/base_search_plan.h"
#include "kartilo-sift/core/engine_invocation.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/run_options.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {

// How one photo is to be looked for, decided before any photo is matched.
struct PhotoSearchPlan {
  CoarseToFinePlan sizes;
  // Base pixels around a hint that lies on the base, searched first.
  std::optional<QRect> hintWindow;
  // Searched without a hint, or when the hint's window shows no match.
  CoarseLevel level;
};

// What the run prepares once for looking for its photos on its base.
struct BaseSearch {
  QString base;  // the base as stored, absolute
  BaseGrid grid;
  QString projection;     // the base working copy's ".prj"
  QString baseCopyWorld;  // the base working copy's world file
  // The reduced copies of the photos and the windows of the base, removed after the run.
  QString scratchFolder;
  double baseCopyScale = 1;  // base pixels per base working-copy pixel
  // By photo as the run was given it; a photo without a plan is matched on the whole base.
  QHash<QString, PhotoSearchPlan> photos;
};

// Decides for each photo how it is looked for: on the whole base's working copy as always when
// its expected footprint is large against the base (or the base is not a north-up raster in its
// own system, or the detector is SuperGLUE), otherwise in a window around its hint (positions
// file, EXIF GPS, world file) or around where a reduced level of the base shows it. The levels
// the photos need are written to the base index folder now, before any photo is matched, so
// that parallel matchers never write one. A hint off the base is logged for its photo, which is
// then searched on the coarse level. Throws PositionsFileError, GdalError or
// common::FileWriteError.
BaseSearch prepareBaseSearch(const RunOptions& options, const PreparationOptions& preparation,
                             const QStringList& photos, const PreparedImage& baseCopy,
                             const common::ReferenceSystem& system, const PreparationLog& log);

// Where a photo was matched.
struct PhotoSearch {
  SearchPlace place = SearchPlace::WholeBase;
  // The base image the matcher was given, and its pixels (corner convention) -> base
  // working-copy pixels.
  QString matchedOn;
  QTransform toBaseCopy;
  double levelScale = 1;  // base pixels per pixel of it
};

// Matches the photo where its plan says, each step only when the one before gave no match
// the run can place it by: in the window around its hint; then found on its coarse level (the
// engine reading the level's features from the base index) and matched in a window around that
// place at working resolution; last on the whole base's working copy. `where` says which step
// matched. A stop asked through `stop` ends the matcher at work (run_featmatch) and throws
// StoppedByUserError before the next step.
MatchRun matchOnBase(const BaseSearch& search, const QString& baseCopy, const QString& photo,
                     const EngineOptions& engine, const PreparationLog& log, PhotoSearch& where,
                     const common::StopRequest* stop = nullptr);

// The control points of a photo matched in a window, carried into the base working copy's
// frame, which every writer of the run's files expects; their map positions stay.
void carryToBaseCopy(ImageControlPoints& points, const PhotoSearch& where,
                     const std::optional<WorldFile>& baseCopyWorld);

// Removes the scratch folder of the search.
void removeSearchScratch(const BaseSearch& search);

}  // namespace kartilo::sift

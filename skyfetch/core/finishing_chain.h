#pragma once

#include <QString>
#include <functional>

#include "common/toolkit_config.h"
#include "skyfetch/core/grab_sources.h"
#include "skyfetch/core/staged_grab_files.h"
#include "skyfetch/core/wms_download.h"

namespace kartilo::skyfetch {

// What the chain after a download needs besides the grab itself.
struct FinishHooks {
  GrabHooks grab;
  std::function<void(const QString&)> reportError;    // one box per failure, rich text
  std::function<void(const QString&)> openFolder;     // shows the output folder
  std::function<void(const QString&)> reportFailure;  // why the grab failed, plain text
};

// The ESRI WKT and PROJ text of `source`'s imagery, as sourceSystem() decides it from the
// descriptions in `gdalFolder`.
QString sourceEsriWkt(const QString& gdalFolder, const QString& source);
QString sourceProjText(const QString& gdalFolder, const QString& source);
// False when the source already delivers EPSG code `epsg` (typed text, leading zeros allowed).
bool needsReprojection(const QString& gdalFolder, const QString& source, const QString& epsg);

// What a reprojection needs, had from the catalogue before anything is downloaded: a code it
// cannot serve, or one that names no horizontal system (a vertical datum), is refused up front
// instead of after the whole download.
struct TargetSystem {
  SourceSystem source = SourceSystem::kGeographicWgs84;  // what the imagery comes in
  bool reproject = false;
  QString projText;  // the warp's target
  QString wkt;       // "<name>_<EPSG>.prj"
};
// Throws GrabRefused naming the code and the reason.
TargetSystem targetSystemFor(const GrabRequest& request, const common::ToolkitConfig& config);

// Empties `workFolder` (reporting entries that resist) and marks the download done.
void proc_ended(const QString& workFolder, const FinishHooks& hooks);
// Labels the downloaded GeoTIFF (at `tiffPath`, staged) with a .prj and, when the codes differ,
// warps a staged copy into "<name>_<EPSG>" with the target's PROJ text. Throws on failure.
void Convert(const GrabRequest& request, const QString& tiffPath, const TargetSystem& target,
             StagedGrabFiles& staged, const FinishHooks& hooks);
// The KML ground overlay of the grab (the GeoTIFF's file name escaped as XML text).
QString groundOverlayKml(const GrabRequest& request);
// Stages "<name>.kml".
void MakeKML(const GrabRequest& request, StagedGrabFiles& staged);

// The rich text of the error box shown when a grab fails; `error` is plain text (GDAL's
// message, a server's answer, paths) and shows literally.
QString grabErrorText(const QString& error);

enum class GrabOutcome {
  kCompleted,  // every file of the grab is in place
  kFailed,     // it began and failed; nothing of it was kept
  kRefused,    // refused before any imagery was fetched or any file written
};

// The whole grab: checks, download, labelling, reprojection, KML and area-control file, all
// under temporary names that become the real ones only when every file is whole. A failure
// goes to `hooks.reportFailure` as plain text; the log then gets no success line, the grab's
// files are removed, and an earlier grab's files under the same names keep their bytes.
GrabOutcome runGrab(const GrabRequest& request, const QString& workFolder, const FinishHooks& hooks,
                    const common::ToolkitConfig& config);

}  // namespace kartilo::skyfetch

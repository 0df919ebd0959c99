#pragma once

#include <QString>
#include <functional>

#include "common/toolkit_config.h"
#include "skyfetch/core/wms_download.h"

namespace kartilo::skyfetch {

// What the chain after a download needs besides the grab itself.
struct FinishHooks {
  GrabHooks grab;
  std::function<void(const QString&)> reportError;  // one box per failure, rich text
  std::function<void(const QString&)> openFolder;   // shows the output folder
};

// The ESRI WKT and PROJ text of `source`'s imagery, as sourceSystem() decides it from the
// descriptions in `gdalFolder`.
QString sourceEsriWkt(const QString& gdalFolder, const QString& source);
QString sourceProjText(const QString& gdalFolder, const QString& source);
// False when the source already delivers EPSG code `epsg` (typed text, leading zeros allowed).
bool needsReprojection(const QString& gdalFolder, const QString& source, const QString& epsg);

// Empties `workFolder` (reporting entries that resist), removes the side files of a download
// that produced nothing, then runs Convert.
void proc_ended(const GrabRequest& request, const QString& workFolder, const FinishHooks& hooks,
                const common::ToolkitConfig& config);
// Labels the GeoTIFF with a .prj and, when the codes differ, warps a copy into "<name>_<EPSG>"
// with the catalogue's PROJ text as target; then runs MakeKML. Throws on failure.
void Convert(const GrabRequest& request, const FinishHooks& hooks,
             const common::ToolkitConfig& config);
// Writes "<name>.kml" (the GeoTIFF's file name escaped as XML text), opens the output folder when
// the GeoTIFF exists and reports how complete the set of files is.
void MakeKML(const GrabRequest& request, const FinishHooks& hooks);

// The rich text of the error box shown when a grab fails; `error` is plain text (GDAL's
// message, a server's answer, paths) and shows literally.
QString grabErrorText(const QString& error);

// Download and finishing chain with the failure guard: a failure shows the error box and
// runs the chain once more, unguarded.
void runGrab(const GrabRequest& request, const QString& workFolder, const FinishHooks& hooks,
             const common::ToolkitConfig& config);

}  // namespace kartilo::skyfetch

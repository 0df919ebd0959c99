#include "skyfetch/core/reprojection.h"

#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <QFile>
#include <memory>

#include "common/gdal_dataset.h"
#include "skyfetch/core/wms_download.h"

namespace kartilo::skyfetch {
namespace {

void log(const GrabCallbacks& callbacks, const QString& text) {
  if (callbacks.log) callbacks.log(text);
}

void warp(const QString& from, const QString& to, const QString& sourceProj, const QString& target,
          const GrabCallbacks& callbacks) {
  const common::GdalErrorCapture capture;
  CPLStringList args;
  args.AddString("-of");
  args.AddString("GTiff");
  args.AddString("-s_srs");
  args.AddString(sourceProj.toUtf8().constData());
  args.AddString("-t_srs");
  args.AddString(target.toUtf8().constData());
  // Outside the grabbed area the turned grid has no data: an alpha band says so, where black
  // pixels would pass for imagery.
  args.AddString("-dstalpha");
  std::unique_ptr<GDALWarpAppOptions, decltype(&GDALWarpAppOptionsFree)> options(
      GDALWarpAppOptionsNew(args.List(), nullptr), &GDALWarpAppOptionsFree);
  if (!options) capture.fail("Invalid warp options");
  ProgressTicks ticks{&callbacks};
  GDALWarpAppOptionsSetProgress(options.get(), progressTicks, &ticks);
  const common::GdalDataset input = common::openRaster(from);
  GDALDatasetH sources[] = {input.get()};
  int usageError = FALSE;
  common::GdalDataset output(
      GDALWarp(QFile::encodeName(to).constData(), nullptr, 1, sources, options.get(), &usageError));
  common::throwIfStopRequested(callbacks.stop);
  if (!output || capture.failed()) throwWriteFailure(to, capture.message());
  // Closing writes the rest of the file; a failure there is a failed warp too.
  output.reset();
  if (capture.failed()) throwWriteFailure(to, capture.message());
}

}  // namespace

void Convert(const GrabRequest& request, const QString& tiffPath, const TargetSystem& target,
             StagedGrabFiles& staged, const GrabCallbacks& callbacks) {
  if (callbacks.insert) callbacks.insert("Reprojecting...\n");
  const SourceSystem system = target.source;
  staged.stageText(grabFilePath(request, ".prj"), esriWktOf(system).toUtf8());
  if (target.reproject) {
    const QString copy =
        staged.stageLibraryOutput(grabFilePath(request, "_" + request.epsg + ".tif"));
    // The catalogue's WKT names the system and its code, so the copy declares EPSG:<code>
    // (a PROJ string would leave it an unnamed system that GDAL takes for another code).
    warp(tiffPath, copy, projTextOf(system), target.wkt, callbacks);
    staged.stageText(grabFilePath(request, "_" + request.epsg + ".prj"), target.wkt.toUtf8());
    log(callbacks, "DONE!");
    log(callbacks, "");
    log(callbacks, "");
  } else {
    log(callbacks, "Reprojection not necessary.\nThe selected Datasource [" + request.source +
                       "]\nis already in the desired projection [EPSG:" + request.epsg + "].\n");
  }
}

}  // namespace kartilo::skyfetch

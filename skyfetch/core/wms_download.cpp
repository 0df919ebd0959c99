#include "skyfetch/core/wms_download.h"

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <QFile>
#include <stdexcept>

#include "common/gdal_dataset.h"
#include "skyfetch/core/grab_sources.h"

namespace kartilo::skyfetch {
namespace {

[[noreturn]] void throwGdal(const QString& what) {
  const QString detail = QString::fromUtf8(CPLGetLastErrorMsg());
  throw std::runtime_error((detail.isEmpty() ? what : what + ": " + detail).toStdString());
}

void emitText(const std::function<void(const QString&)>& sink, const QString& text) {
  if (sink) sink(text);
}

}  // namespace

int progressTicks(double fraction, const char*, void* userData) {
  const auto* hooks = static_cast<const GrabHooks*>(userData);
  if (hooks == nullptr) return TRUE;
  const int percent = static_cast<int>(fraction * 100);
  if (hooks->keepResponsive) hooks->keepResponsive();
  if (percent == 100) {
    emitText(hooks->insert, "100");
  } else if (percent >= 0 && percent < 100 && percent % 10 == 0) {
    emitText(hooks->insert, QString::number(percent) + "...");
  }
  return TRUE;
}

void Download(const GrabRequest& request, const GrabHooks& hooks) {
  emitText(hooks.log, "File Name: '" + request.outputPath + "'");
  emitText(hooks.log, "WMS: " + request.source);
  emitText(hooks.log, "Percentage: " + QString::number(request.percentage));
  emitText(hooks.log, "Output projection: " + request.epsg);
  emitText(hooks.log, "");
  emitText(hooks.log, "Downloading...");
  emitText(hooks.log, "");

  // The overview holds "lat,lon"; the window wants lon/lat corners as the texts stand.
  const auto corner = [&](const QString& key) {
    const auto found = request.area.find(key);
    const QStringList parts =
        found == request.area.end() ? QStringList() : found->second.split(',');
    if (parts.size() != 2)
      throw std::runtime_error(("Area value " + key + " unreadable").toStdString());
    return parts;
  };
  const QStringList tl = corner("TL");
  const QStringList br = corner("BR");
  const QString size = QString::number(request.percentage) + "%";

  const common::GdalErrorCapture capture;

  CPLStringList args;
  for (const QString& arg : QStringList{"-of",
                                        "GTiff",
                                        "-projwin",
                                        tl[1].trimmed(),
                                        tl[0].trimmed(),
                                        br[1].trimmed(),
                                        br[0].trimmed(),
                                        "-projwin_srs",
                                        "+proj=longlat +datum=WGS84 +no_defs",
                                        "-outsize",
                                        size,
                                        size,
                                        "-co",
                                        "TFW=YES",
                                        "-co",
                                        "BIGTIFF=IF_NEEDED",
                                        "-co",
                                        "COMPRESS=LZW",
                                        "-co",
                                        "PHOTOMETRIC=RGB"}) {
    args.AddString(arg.toUtf8().constData());
  }
  GDALTranslateOptions* options = GDALTranslateOptionsNew(args.List(), nullptr);
  if (options == nullptr) throwGdal("Invalid translate options");
  GDALTranslateOptionsSetProgress(options, progressTicks, const_cast<GrabHooks*>(&hooks));

  const QString description = sourceDescriptionPath(request.gdalFolder, request.source);
  GDALDatasetH source = GDALOpen(QFile::encodeName(description).constData(), GA_ReadOnly);
  if (source == nullptr) {
    GDALTranslateOptionsFree(options);
    throwGdal("Cannot open " + description);
  }
  int usageError = FALSE;
  GDALDatasetH output = GDALTranslate(QFile::encodeName(request.outputPath).constData(), source,
                                      options, &usageError);
  GDALTranslateOptionsFree(options);
  // A read error inside the driver may still leave a dataset; treat any error as failure.
  const bool failed = output == nullptr || CPLGetLastErrorType() >= CE_Failure;
  const QString message = QString::fromUtf8(CPLGetLastErrorMsg());
  if (output != nullptr) GDALClose(output);
  GDALClose(source);
  if (failed) {
    throw std::runtime_error(
        ("Cannot write " + request.outputPath + (message.isEmpty() ? "" : ": " + message))
            .toStdString());
  }
}

}  // namespace kartilo::skyfetch

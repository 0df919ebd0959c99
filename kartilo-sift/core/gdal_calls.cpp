#include "kartilo-sift/core/gdal_calls.h"

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <QFile>
#include <mutex>

#include "common/image_file_check.h"

namespace kartilo::sift {
namespace {

void ensureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

QByteArray fileName(const QString& path) { return QFile::encodeName(path); }

QString lastGdalError() {
  const QString message = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
  return message.isEmpty() ? QStringLiteral("GDAL gave no reason") : message;
}

[[noreturn]] void fail(const QString& what) {
  throw GdalError((what + ": " + lastGdalError()).toStdString());
}

CPLStringList toStringList(const QStringList& options) {
  CPLStringList list;
  for (const QString& option : options) list.AddString(option.toUtf8().constData());
  return list;
}

}  // namespace

GdalDataset tryOpenRaster(const QString& path) {
  ensureRegistered();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  return GdalDataset(GDALOpenEx(fileName(path).constData(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                nullptr, nullptr, nullptr));
}

GdalDataset openRaster(const QString& path) {
  // GDAL's own virtual files ("/vsimem/...") are no files of the file system.
  if (!path.startsWith(QLatin1String("/vsi"))) common::requireRegularImageFile(path);
  GdalDataset dataset = tryOpenRaster(path);
  if (!dataset) fail(QStringLiteral("GDAL cannot open \"%1\"").arg(path));
  common::requireDecodableSize(path, GDALGetRasterXSize(dataset.get()),
                               GDALGetRasterYSize(dataset.get()));
  return dataset;
}

QSize rasterSize(GDALDatasetH dataset) {
  return {GDALGetRasterXSize(dataset), GDALGetRasterYSize(dataset)};
}

void gdalTranslate(GDALDatasetH source, const QString& destination, const QStringList& options) {
  ensureRegistered();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  const QString what = QStringLiteral("GDAL cannot translate into \"%1\"").arg(destination);
  CPLStringList arguments = toStringList(options);
  std::unique_ptr<GDALTranslateOptions, decltype(&GDALTranslateOptionsFree)> parsed(
      GDALTranslateOptionsNew(arguments.List(), nullptr), &GDALTranslateOptionsFree);
  if (!parsed) fail(what);
  int usageError = FALSE;
  GdalDataset output(
      GDALTranslate(fileName(destination).constData(), source, parsed.get(), &usageError));
  if (!output || usageError) fail(what);
}

void gdalWarp(GDALDatasetH source, const QString& destination, const QStringList& options) {
  ensureRegistered();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  const QString what = QStringLiteral("GDAL cannot warp into \"%1\"").arg(destination);
  CPLStringList arguments = toStringList(options);
  std::unique_ptr<GDALWarpAppOptions, decltype(&GDALWarpAppOptionsFree)> parsed(
      GDALWarpAppOptionsNew(arguments.List(), nullptr), &GDALWarpAppOptionsFree);
  if (!parsed) fail(what);
  GDALDatasetH sources[] = {source};
  int usageError = FALSE;
  GdalDataset output(
      GDALWarp(fileName(destination).constData(), nullptr, 1, sources, parsed.get(), &usageError));
  if (!output || usageError) fail(what);
  // Closing writes the data (and the world file); a failure there is a failed warp.
  CPLErrorReset();
  output.reset();
  if (CPLGetLastErrorType() >= CE_Failure) fail(what);
}

std::vector<BandStatistics> bandStatistics(GDALDatasetH dataset) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  std::vector<BandStatistics> statistics;
  for (int band = 1; band <= GDALGetRasterCount(dataset); ++band) {
    CPLErrorReset();
    BandStatistics s;
    if (GDALGetRasterStatistics(GDALGetRasterBand(dataset, band), TRUE, TRUE, &s.minimum,
                                &s.maximum, &s.mean, &s.standardDeviation) != CE_None) {
      fail(QStringLiteral("GDAL cannot compute the statistics of band %1").arg(band));
    }
    statistics.push_back(s);
  }
  return statistics;
}

QString esriWktOfRaster(GDALDatasetH dataset) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const OGRSpatialReference* own = OGRSpatialReference::FromHandle(GDALGetSpatialRef(dataset));
  if (own == nullptr) return {};
  OGRSpatialReference esri(*own);
  char* wkt = nullptr;
  const char* const esriForm[] = {"FORMAT=WKT1_ESRI", nullptr};
  const QString text =
      esri.exportToWkt(&wkt, esriForm) == OGRERR_NONE ? QString::fromUtf8(wkt) : QString();
  CPLFree(wkt);
  return text;
}

bool isKnownReferenceSystem(const QString& definition) {
  ensureRegistered();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  OGRSpatialReference reference;
  return reference.SetFromUserInput(definition.toUtf8().constData()) == OGRERR_NONE;
}

}  // namespace kartilo::sift

/*
 * Turns calls into GDAL's C interface into functions that take Qt types and report failure by
 * exception. Translating, warping and making a reduced view share one path: the options become a C
 * string list, GDAL parses that into an options object, and the operation runs with it while an
 * error capture collects the reason for a failure. Datasets are held by owning handles, so a throw
 * midway still closes them. The two reference-system queries at the end answer failure with an
 * empty string or false instead of throwing.
 */
#include "kartilo-sift/core/gdal_calls.h"

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <QFile>

#include "common/image_file_check.h"

namespace kartilo::sift {
namespace {

QByteArray fileName(const QString& path) { return QFile::encodeName(path); }

// AddString copies each string, so the temporary UTF-8 bytes may die with their statement.
CPLStringList toStringList(const QStringList& options) {
  CPLStringList list;
  for (const QString& option : options) list.AddString(option.toUtf8().constData());
  return list;
}

}  // namespace

GdalDataset openRaster(const QString& path) {
  // GDAL's own virtual files ("/vsimem/...") are no files of the file system.
  if (!path.startsWith(QLatin1String("/vsi"))) common::requireRegularImageFile(path);
  GdalDataset dataset = common::openRaster(path);
  // The dimensions are known only once the raster is open; if this check throws, the handle closes
  // it.
  common::requireDecodableSize(path, GDALGetRasterXSize(dataset.get()),
                               GDALGetRasterYSize(dataset.get()));
  return dataset;
}

GdalDataset openRasterForReducedReads(const QString& path) {
  if (!path.startsWith(QLatin1String("/vsi"))) common::requireRegularImageFile(path);
  return common::openRaster(path);
}

QSize rasterSize(GDALDatasetH dataset) {
  return {GDALGetRasterXSize(dataset), GDALGetRasterYSize(dataset)};
}

void gdalTranslate(GDALDatasetH source, const QString& destination, const QStringList& options) {
  // Declared first, so destroyed last: messages from closing `output` at the end of the scope are
  // still captured.
  const common::GdalErrorCapture capture;
  const QString what = QStringLiteral("GDAL cannot translate into \"%1\"").arg(destination);
  CPLStringList arguments = toStringList(options);
  std::unique_ptr<GDALTranslateOptions, decltype(&GDALTranslateOptionsFree)> parsed(
      GDALTranslateOptionsNew(arguments.List(), nullptr), &GDALTranslateOptionsFree);
  if (!parsed) capture.fail(what);
  int usageError = FALSE;
  GdalDataset output(
      GDALTranslate(fileName(destination).constData(), source, parsed.get(), &usageError));
  if (!output || usageError) capture.fail(what);
}

void gdalWarp(GDALDatasetH source, const QString& destination, const QStringList& options) {
  const common::GdalErrorCapture capture;
  const QString what = QStringLiteral("GDAL cannot warp into \"%1\"").arg(destination);
  CPLStringList arguments = toStringList(options);
  std::unique_ptr<GDALWarpAppOptions, decltype(&GDALWarpAppOptionsFree)> parsed(
      GDALWarpAppOptionsNew(arguments.List(), nullptr), &GDALWarpAppOptionsFree);
  if (!parsed) capture.fail(what);
  GDALDatasetH sources[] = {source};
  int usageError = FALSE;
  // With a null destination dataset GDAL creates the output from the file name.
  GdalDataset output(
      GDALWarp(fileName(destination).constData(), nullptr, 1, sources, parsed.get(), &usageError));
  if (!output || usageError) capture.fail(what);
  // Closing writes the data (and the world file); a failure there is a failed warp.
  capture.reset();
  // Closing through the handle returns no status, so the error state, emptied just before, is the
  // only sign of a failed write.
  output.reset();
  if (capture.failed()) capture.fail(what);
}

GdalDataset reducedView(GDALDatasetH source, QSize size) {
  const common::GdalErrorCapture capture;
  // A virtual raster's description can be its whole XML text, hence the cut to 200 characters.
  const QString what = QStringLiteral("GDAL cannot make a reduced view of \"%1\"")
                           .arg(QString::fromUtf8(GDALGetDescription(source)).left(200));
  CPLStringList arguments = toStringList(
      {"-of", "VRT", "-outsize", QString::number(size.width()), QString::number(size.height())});
  std::unique_ptr<GDALTranslateOptions, decltype(&GDALTranslateOptionsFree)> parsed(
      GDALTranslateOptionsNew(arguments.List(), nullptr), &GDALTranslateOptionsFree);
  if (!parsed) capture.fail(what);
  int usageError = FALSE;
  // An empty name keeps the virtual raster in memory, bound to the open `source`.
  GdalDataset view(GDALTranslate("", source, parsed.get(), &usageError));
  if (!view || usageError) capture.fail(what);
  return view;
}

std::vector<BandStatistics> bandStatistics(GDALDatasetH dataset) {
  const common::GdalErrorCapture capture;
  std::vector<BandStatistics> statistics;
  for (int band = 1; band <= GDALGetRasterCount(dataset); ++band) {
    // Cleared for each band, so that a failure carries only that band's messages. GDAL counts
    // bands from 1.
    capture.reset();
    BandStatistics s;
    // The first TRUE accepts approximate values, the second has them computed when none are
    // stored.
    if (GDALGetRasterStatistics(GDALGetRasterBand(dataset, band), TRUE, TRUE, &s.minimum,
                                &s.maximum, &s.mean, &s.standardDeviation) != CE_None) {
      capture.fail(QStringLiteral("GDAL cannot compute the statistics of band %1").arg(band));
    }
    statistics.push_back(s);
  }
  return statistics;
}

QString esriWktOfRaster(GDALDatasetH dataset) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const OGRSpatialReference* own = OGRSpatialReference::FromHandle(GDALGetSpatialRef(dataset));
  if (own == nullptr) return {};
  // `own` still belongs to the dataset and is not released here; the export works on a copy.
  OGRSpatialReference esri(*own);
  char* wkt = nullptr;
  const char* const esriForm[] = {"FORMAT=WKT1_ESRI", nullptr};
  const QString text =
      esri.exportToWkt(&wkt, esriForm) == OGRERR_NONE ? QString::fromUtf8(wkt) : QString();
  // GDAL allocated the text and QString has copied it by now; CPLFree accepts null, so a failed
  // export needs no separate path.
  CPLFree(wkt);
  return text;
}

bool isKnownReferenceSystem(const QString& definition) {
  // Here the capture only keeps GDAL's complaint about an unknown definition quiet; its message is
  // not used.
  const common::GdalErrorCapture capture;
  OGRSpatialReference reference;
  return reference.SetFromUserInput(definition.toUtf8().constData()) == OGRERR_NONE;
}

}  // namespace kartilo::sift

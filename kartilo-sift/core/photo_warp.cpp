#include "kartilo-sift/core/photo_warp.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/atomic_file.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/georeferenced_photo.h"

namespace kartilo::sift {
namespace {

using common::GdalDataset;
using common::GdalError;
using common::GdalErrorCapture;

// Bits per sample of a band stored in fewer than eight (a 1-bit scan), 0 for a whole byte or
// more. GDAL gives such samples as they are stored, 0 and 1 for a 1-bit scan.
int packedBits(GDALRasterBandH band) {
  if (GDALGetRasterDataType(band) != GDT_Byte) return 0;
  const char* nbits = GDALGetMetadataItem(band, "NBITS", "IMAGE_STRUCTURE");
  const int bits = nbits != nullptr ? std::atoi(nbits) : 0;
  return bits > 0 && bits < 8 ? bits : 0;
}

bool isIntegerType(GDALDataType type) {
  return !GDALDataTypeIsFloating(type) && !GDALDataTypeIsComplex(type);
}

GdalDataset createOutput(const PartialFile& file, const MapGrid& grid, const PhotoBands& bands,
                         const common::ReferenceSystem& system) {
  const GdalErrorCapture capture;
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  CPLStringList creation;
  creation.SetNameValue("TILED", "YES");
  creation.SetNameValue("COMPRESS", "DEFLATE");
  creation.SetNameValue("PREDICTOR", isIntegerType(bands.type) ? "2" : "3");
  creation.SetNameValue("BIGTIFF", "IF_SAFER");
  creation.SetNameValue("ALPHA", "YES");
  creation.SetNameValue("PHOTOMETRIC", bands.colour.size() == 3 ? "RGB" : "MINISBLACK");
  const int count = int(bands.colour.size()) + 1;
  GdalDataset output(GDALCreate(driver, file.encoded().constData(), grid.size.width(),
                                grid.size.height(), count, bands.type, creation.List()));
  if (!output) capture.fail(QStringLiteral("GDAL cannot create \"%1\"").arg(file.path()));
  std::array<double, 6> transform = grid.geoTransform;
  if (GDALSetGeoTransform(output.get(), transform.data()) != CE_None) {
    capture.fail(QStringLiteral("GDAL cannot place \"%1\"").arg(file.path()));
  }
  if (!system.isNone()) {
    // GDAL copies the system; the handle is not kept.
    const auto reference = reinterpret_cast<OGRSpatialReferenceH>(
        const_cast<OGRSpatialReference*>(system.spatialReference()));
    if (GDALSetSpatialRef(output.get(), reference) != CE_None) {
      capture.fail(QStringLiteral("GDAL cannot give \"%1\" its reference system").arg(file.path()));
    }
  }
  GDALSetRasterColorInterpretation(GDALGetRasterBand(output.get(), count), GCI_AlphaBand);
  return output;
}

void warp(GDALDatasetH photo, GDALDatasetH output, const PhotoBands& bands,
          GDALTransformerFunc transformer, void* transformerArgument, double memoryBytes) {
  const GdalErrorCapture capture;
  GDALWarpOptions* options = GDALCreateWarpOptions();
  const std::unique_ptr<GDALWarpOptions, decltype(&GDALDestroyWarpOptions)> owned(
      options, &GDALDestroyWarpOptions);
  options->hSrcDS = photo;
  options->hDstDS = output;
  options->nBandCount = int(bands.colour.size());
  options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * bands.colour.size()));
  options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * bands.colour.size()));
  for (size_t i = 0; i < bands.colour.size(); ++i) {
    options->panSrcBands[i] = bands.colour[i];
    options->panDstBands[i] = int(i) + 1;
  }
  options->nSrcAlphaBand = bands.alpha;
  options->nDstAlphaBand = int(bands.colour.size()) + 1;
  options->eResampleAlg = GRA_Cubic;
  options->eWorkingDataType = bands.type;
  options->dfWarpMemoryLimit = memoryBytes;
  options->pfnTransformer = transformer;
  options->pTransformerArg = transformerArgument;
  options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "INIT_DEST", "0");
  // The edges of a chunk alone can miss the photo when it lies inside the chunk.
  options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "SAMPLE_GRID", "YES");
  if (bands.type == GDT_UInt16) {
    options->papszWarpOptions =
        CSLSetNameValue(options->papszWarpOptions, "DST_ALPHA_MAX", "65535");
  }
  GDALWarpOperationH operation = GDALCreateWarpOperation(options);
  if (operation == nullptr) capture.fail(QStringLiteral("GDAL cannot set up the warp"));
  const CPLErr result = GDALChunkAndWarpImage(operation, 0, 0, GDALGetRasterXSize(output),
                                              GDALGetRasterYSize(output));
  GDALDestroyWarpOperation(operation);
  if (result != CE_None) capture.fail(QStringLiteral("GDAL cannot warp the photo"));
}

void buildOverviews(const PartialFile& file) {
  const GdalErrorCapture capture;
  GdalDataset output(GDALOpen(file.encoded().constData(), GA_Update));
  if (!output) capture.fail(QStringLiteral("GDAL cannot reopen \"%1\"").arg(file.path()));
  std::vector<int> levels;
  const int longest = std::max(GDALGetRasterXSize(output.get()), GDALGetRasterYSize(output.get()));
  for (int level = 2; longest / level >= 128; level *= 2) levels.push_back(level);
  if (levels.empty()) return;
  if (GDALBuildOverviews(output.get(), "AVERAGE", int(levels.size()), levels.data(), 0, nullptr,
                         nullptr, nullptr) != CE_None) {
    capture.fail(QStringLiteral("GDAL cannot build the overviews of \"%1\"").arg(file.path()));
  }
  GDALFlushCache(output.get());
  if (capture.failed()) capture.fail(QStringLiteral("GDAL cannot write \"%1\"").arg(file.path()));
}

// Closing completes a GDAL file; a failure there shows only in the error state.
void close(GdalDataset& dataset, const QString& path) {
  const GdalErrorCapture capture;
  dataset.reset();
  if (capture.failed()) capture.fail(QStringLiteral("GDAL cannot write \"%1\"").arg(path));
}

}  // namespace

PhotoSource::PhotoSource(const QString& path) : stored_(openRaster(path)) {
  GDALRasterBandH first = GDALGetRasterBand(stored_.get(), 1);
  if (GDALGetRasterColorTable(first) != nullptr) {
    expand({"-expand", "rgba"},
           QStringLiteral("GDAL cannot expand the palette of \"%1\"").arg(path));
  } else if (const int bits = packedBits(first)) {
    expand({"-scale", "0", QString::number((1 << bits) - 1), "0", "255"},
           QStringLiteral("GDAL cannot stretch the %1-bit samples of \"%2\"").arg(bits).arg(path));
  }
}

void PhotoSource::expand(const QStringList& how, const QString& failure) {
  const GdalErrorCapture capture;
  CPLStringList arguments;
  arguments.AddString("-of");
  arguments.AddString("VRT");
  for (const QString& argument : how) arguments.AddString(argument.toUtf8().constData());
  std::unique_ptr<GDALTranslateOptions, decltype(&GDALTranslateOptionsFree)> options(
      GDALTranslateOptionsNew(arguments.List(), nullptr), &GDALTranslateOptionsFree);
  expanded_.reset(GDALTranslate("", stored_.get(), options.get(), nullptr));
  if (!expanded_) capture.fail(failure);
}

PhotoBands photoBands(GDALDatasetH photo) {
  PhotoBands bands;
  for (int band = 1; band <= GDALGetRasterCount(photo); ++band) {
    GDALRasterBandH handle = GDALGetRasterBand(photo, band);
    if (GDALGetRasterColorInterpretation(handle) == GCI_AlphaBand && bands.alpha == 0) {
      bands.alpha = band;
    } else {
      bands.colour.push_back(band);
    }
  }
  if (bands.colour.empty()) throw GeoreferencingError("The photo has no colour or grey band.");
  bands.type = GDALGetRasterDataType(GDALGetRasterBand(photo, bands.colour.front()));
  return bands;
}

PartialFile::PartialFile(const QString& target)
    : path_(common::fromFsPath(common::temporaryPathFor(common::toFsPath(target)))) {}

// The side files GDAL may leave beside a file it writes go with it when the write fails.
PartialFile::~PartialFile() {
  QFile::remove(path_ + QStringLiteral(".aux.xml"));
  if (!committed_) QFile::remove(path_);
}

QByteArray PartialFile::encoded() const { return QFile::encodeName(path_); }

void PartialFile::commitTo(const QString& target) {
  QFile::remove(path_ + QStringLiteral(".aux.xml"));
  committed_ = true;
  common::commitFinishedFile(common::toFsPath(path_), common::toFsPath(target));
}

void writeWarpedPhoto(const PhotoSource& photo, const MapGrid& grid,
                      const common::ReferenceSystem& system, GDALTransformerFunc transformer,
                      void* transformerArgument, const QString& target,
                      const PhotoWarpBudget& budget) {
  const PhotoBands bands = photoBands(photo.get());
  const BlockCacheLimit cache(budget.blockCacheBytes);
  // Everything GDAL knows about the file is inside it; no ".aux.xml" beside it.
  const CPLConfigOptionSetter noSideFile("GDAL_PAM_ENABLED", "NO", false);
  PartialFile file(target);
  try {
    {
      GdalDataset output = createOutput(file, grid, bands, system);
      warp(photo.get(), output.get(), bands, transformer, transformerArgument,
           budget.warpMemoryBytes);
      close(output, file.path());
    }
    buildOverviews(file);
  } catch (const GdalError& error) {
    common::throwIfFolderIsFull(target, QString::fromUtf8(error.what()));
    throw;
  }
  file.commitTo(target);
}

}  // namespace kartilo::sift

/*
 * Warps a photo onto a map grid and stores it as a tiled GeoTIFF with an alpha band and overviews.
 * photoGrid samples the mapping to find the extent and the pixel size; createOutput, warp and
 * buildOverviews then work on a temporary file, which PartialFile moves to the target or removes.
 * GDAL reaches the mapping through transformPoints, a plain callback whose argument points at a
 * WarpTransform. The steps depend on their order: the output is closed before it is reopened for
 * the overviews, and committed only after those are built.
 */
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
#include <cmath>
#include <cstdlib>
#include <limits>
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
  // NBITS is text and may be missing; a missing item or a value of 8 or more counts as whole
  // bytes.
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
  // Predictor 2 takes differences of integer samples, while 3 is the one made for floating point.
  creation.SetNameValue("PREDICTOR", isIntegerType(bands.type) ? "2" : "3");
  // The compressed size is not known when the file is created, and a classic TIFF ends at 4 GB.
  creation.SetNameValue("BIGTIFF", "IF_SAFER");
  creation.SetNameValue("ALPHA", "YES");
  creation.SetNameValue("PHOTOMETRIC", bands.colour.size() == 3 ? "RGB" : "MINISBLACK");
  // One band more than the photo's colours: the last one is the alpha that marks which cells the
  // photo covers.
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
  // The options are freed on every way out, including when a failure below throws.
  const std::unique_ptr<GDALWarpOptions, decltype(&GDALDestroyWarpOptions)> owned(
      options, &GDALDestroyWarpOptions);
  options->hSrcDS = photo;
  options->hDstDS = output;
  options->nBandCount = int(bands.colour.size());
  // GDALDestroyWarpOptions frees these arrays with GDAL's own allocator, so they must come from
  // CPLMalloc and not from new.
  options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * bands.colour.size()));
  options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * bands.colour.size()));
  // Source bands keep their numbers while the output is filled without gaps. For colour bands 1, 3
  // and 4 with alpha in 2, the output bands are 1, 2 and 3, and its alpha is 4.
  for (size_t i = 0; i < bands.colour.size(); ++i) {
    options->panSrcBands[i] = bands.colour[i];
    options->panDstBands[i] = int(i) + 1;
  }
  // Zero stands for a photo without alpha, as GDAL counts bands from 1.
  options->nSrcAlphaBand = bands.alpha;
  options->nDstAlphaBand = int(bands.colour.size()) + 1;
  options->eResampleAlg = GRA_Cubic;
  options->eWorkingDataType = bands.type;
  options->dfWarpMemoryLimit = memoryBytes;
  options->pfnTransformer = transformer;
  options->pTransformerArg = transformerArgument;
  // Every cell starts at zero, alpha included, so cells that the photo does not reach stay
  // transparent.
  options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "INIT_DEST", "0");
  // The edges of a chunk alone can miss the photo when it lies inside the chunk.
  options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "SAMPLE_GRID", "YES");
  // Full opacity in a sixteen-bit alpha band is 65535, not the 255 of a byte band.
  if (bands.type == GDT_UInt16) {
    options->papszWarpOptions =
        CSLSetNameValue(options->papszWarpOptions, "DST_ALPHA_MAX", "65535");
  }
  GDALWarpOperationH operation = GDALCreateWarpOperation(options);
  if (operation == nullptr) capture.fail(QStringLiteral("GDAL cannot set up the warp"));
  const CPLErr result = GDALChunkAndWarpImage(operation, 0, 0, GDALGetRasterXSize(output),
                                              GDALGetRasterYSize(output));
  // Destroyed before the result is looked at, because a failure throws and would leave the
  // operation behind.
  GDALDestroyWarpOperation(operation);
  if (result != CE_None) capture.fail(QStringLiteral("GDAL cannot warp the photo"));
}

void buildOverviews(const PartialFile& file) {
  const GdalErrorCapture capture;
  // Opened for update, so that the overviews go into the GeoTIFF itself and not into a file beside
  // it.
  GdalDataset output(GDALOpen(file.encoded().constData(), GA_Update));
  if (!output) capture.fail(QStringLiteral("GDAL cannot reopen \"%1\"").arg(file.path()));
  std::vector<int> levels;
  const int longest = std::max(GDALGetRasterXSize(output.get()), GDALGetRasterYSize(output.get()));
  // Halves until the longer side would drop below 128. A side of 1000 gets levels 2 and 4, since
  // 1000 / 8 is 125; a side under 256 gets none.
  for (int level = 2; longest / level >= 128; level *= 2) levels.push_back(level);
  if (levels.empty()) return;
  if (GDALBuildOverviews(output.get(), "AVERAGE", int(levels.size()), levels.data(), 0, nullptr,
                         nullptr, nullptr) != CE_None) {
    capture.fail(QStringLiteral("GDAL cannot build the overviews of \"%1\"").arg(file.path()));
  }
  // Flushing brings out pending write errors, which appear only in the captured error state.
  GDALFlushCache(output.get());
  if (capture.failed()) capture.fail(QStringLiteral("GDAL cannot write \"%1\"").arg(file.path()));
}

// Closing completes a GDAL file; a failure there shows only in the error state.
void close(GdalDataset& dataset, const QString& path) {
  const GdalErrorCapture capture;
  dataset.reset();
  if (capture.failed()) capture.fail(QStringLiteral("GDAL cannot write \"%1\"").arg(path));
}

// What GDAL's warper calls: output cell <-> photo pixel.
struct WarpTransform {
  const PhotoMapping* mapping;
  std::array<double, 6> geoTransform;
};

// Converts the points in place, as GDAL expects of a transformer. A point that the mapping cannot
// convert is marked in `success` alone; the return value stays TRUE, so it does not spoil the rest
// of the batch.
int transformPoints(void* argument, int destinationToSource, int count, double* x, double* y,
                    double* /*z*/, int* success) {
  const auto& t = *static_cast<const WarpTransform*>(argument);
  const auto& gt = t.geoTransform;
  for (int i = 0; i < count; ++i) {
    if (destinationToSource) {
      // Only the origin and the two pixel sizes are used, so the grid must be north-up without
      // rotation terms, as photoGrid makes it. With origin (100, 200) and pixel sizes 0.5 and
      // -0.5, cell (10, 20) lies at (105, 190) on the map.
      double mx = gt[0] + x[i] * gt[1];
      double my = gt[3] + y[i] * gt[5];
      success[i] = t.mapping->mapToPhoto(mx, my);
      x[i] = mx;
      y[i] = my;
    } else {
      double px = x[i];
      double py = y[i];
      success[i] = t.mapping->photoToMap(px, py);
      x[i] = (px - gt[0]) / gt[1];
      y[i] = (py - gt[3]) / gt[5];
    }
  }
  return TRUE;
}

}  // namespace

// Walks a regular lattice over the photo, edges included, to find its extent on the map and the
// finest ground step of a photo pixel. That step becomes the output pixel size unless the grid
// would exceed `maxPixelsPerPhotoPixel` times the photo's own pixel count. The number of sampling
// steps must be at least 1, as it is a divisor.
PhotoGrid photoGrid(const PhotoMapping& mapping, QSize photo, double maxPixelsPerPhotoPixel) {
  const double w = photo.width();
  const double h = photo.height();
  double minX = std::numeric_limits<double>::max();
  double minY = minX;
  double maxX = std::numeric_limits<double>::lowest();
  double maxY = maxX;
  double finest = std::numeric_limits<double>::max();
  const int steps = mapping.samplingSteps();
  for (int row = 0; row <= steps; ++row) {
    for (int column = 0; column <= steps; ++column) {
      double x = w * column / steps;
      double y = h * row / steps;
      // Asked before photoToMap, which replaces x and y with map coordinates.
      finest = std::min(finest, mapping.finestStep(x, y));
      // Inner points count here too: a single sample that cannot be mapped refuses the whole
      // photo.
      if (!mapping.photoToMap(x, y)) {
        throw GeoreferencingError(
            QStringLiteral("%1 sends part of the photo beyond the horizon; it cannot be put on "
                           "the map.")
                .arg(mapping.modelName())
                .toStdString());
      }
      // If straight lines stay straight, the four corners bound the photo. Otherwise an edge can
      // bulge out beyond them, so every sample along the edges counts towards the extent.
      const bool corner = (row == 0 || row == steps) && (column == 0 || column == steps);
      const bool edge = row == 0 || row == steps || column == 0 || column == steps;
      if (mapping.keepsLinesStraight() ? corner : edge) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  if (!(finest > 0) || !std::isfinite(finest) || !std::isfinite(maxX - minX) ||
      !std::isfinite(maxY - minY)) {
    throw GeoreferencingError(QStringLiteral("%1 flattens the photo; it cannot be put on the map.")
                                  .arg(mapping.modelName())
                                  .toStdString());
  }
  PhotoGrid result;
  result.photoPixelSize = finest;
  double pixel = finest;
  // Counted in double, since a very fine step over a wide extent can exceed the range of an int.
  const auto pixels = [&](double size) {
    return std::ceil((maxX - minX) / size) * std::ceil((maxY - minY) / size);
  };
  const double limit = maxPixelsPerPhotoPixel * w * h;
  if (pixels(pixel) > limit) {
    // The cell count falls with the square of the pixel size, hence the root: 16 million cells
    // against a limit of 4 million double the pixel. Rounding up to whole cells can still leave
    // slightly too many, which the steps of one percent then remove.
    pixel *= std::sqrt(pixels(pixel) / limit);
    while (pixels(pixel) > limit) pixel *= 1.01;
    result.coarsenedByPixelLimit = true;
  }
  // Rounded up, so the last column and row may reach past the extent by part of a cell; a very
  // small photo still gets one cell.
  result.grid.size = QSize(std::max(1, int(std::ceil((maxX - minX) / pixel))),
                           std::max(1, int(std::ceil((maxY - minY) / pixel))));
  // The origin is the top-left corner, and rows run towards smaller y.
  result.grid.geoTransform = {minX, pixel, 0.0, maxY, 0.0, -pixel};
  return result;
}

PhotoSource::PhotoSource(const QString& path) : stored_(openRaster(path)) {
  GDALRasterBandH first = GDALGetRasterBand(stored_.get(), 1);
  // Palette entries are indices, and cubic resampling would blend neighbouring indices into
  // unrelated colours. They are turned into real colours first.
  if (GDALGetRasterColorTable(first) != nullptr) {
    expand({"-expand", "rgba"},
           QStringLiteral("GDAL cannot expand the palette of \"%1\"").arg(path));
  } else if (const int bits = packedBits(first)) {
    // The highest stored value is stretched to 255: 1 for a 1-bit scan, 15 for 4 bits.
    expand({"-scale", "0", QString::number((1 << bits) - 1), "0", "255"},
           QStringLiteral("GDAL cannot stretch the %1-bit samples of \"%2\"").arg(bits).arg(path));
  }
}

// Puts a virtual dataset in front of the stored one. No pixels are converted here; the samples are
// worked out from the stored file as they are read.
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

// Splits the bands into colours and at most one alpha. A second alpha band is carried along as a
// colour, and the first colour band sets the sample type for the whole output.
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
  // Set before the move, so from here on the destructor no longer removes the partial file, even
  // if the move throws.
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
      // Closed explicitly, because the destructor of the dataset would not report a failed final
      // write.
      close(output, file.path());
    }
    buildOverviews(file);
  } catch (const GdalError& error) {
    // A full folder gets its own error; any other GDAL failure goes on unchanged. Either way the
    // partial file is removed and the target stays as it was.
    common::throwIfFolderIsFull(target, QString::fromUtf8(error.what()));
    throw;
  }
  file.commitTo(target);
}

void writeWarpedPhoto(const PhotoSource& photo, const PhotoMapping& mapping, const MapGrid& grid,
                      const common::ReferenceSystem& system, const QString& target,
                      const PhotoWarpBudget& budget) {
  // Must outlive the warp: both the exact callback and the approximating one work through a
  // pointer to it.
  WarpTransform transform{&mapping, grid.geoTransform};
  // An approximation lets GDAL interpolate the transform along each row of a chunk wherever
  // that stays within so many photo pixels of the exact one: a spline through a thousand points
  // costs a thousand terms per pixel, a camera a walk down to the terrain.
  const double approximation = mapping.approximationPixels();
  const std::unique_ptr<void, decltype(&GDALDestroyApproxTransformer)> approximate(
      approximation > 0 ? GDALCreateApproxTransformer(transformPoints, &transform, approximation)
                        : nullptr,
      &GDALDestroyApproxTransformer);
  // Function and argument have to be switched together, since each callback casts the argument to
  // its own type. Without an approximation the exact pair is passed.
  writeWarpedPhoto(photo, grid, system, approximate ? GDALApproxTransform : transformPoints,
                   approximate ? approximate.get() : static_cast<void*>(&transform), target,
                   budget);
}

PhotoOnMap writePhotoOnMap(const PhotoSource& photo, QSize stored, const PhotoMapping& mapping,
                           double maxPixelsPerPhotoPixel, const common::ReferenceSystem& system,
                           const QString& target, const PhotoWarpBudget& budget) {
  const PhotoGrid grid = photoGrid(mapping, stored, maxPixelsPerPhotoPixel);
  writeWarpedPhoto(photo, mapping, grid.grid, system, target, budget);
  PhotoOnMap written;
  written.size = grid.grid.size;
  written.geoTransform = grid.grid.geoTransform;
  // The photo's own finest step, which is smaller than the pixel size in the geotransform once the
  // grid was coarsened.
  written.photoPixelSize = grid.photoPixelSize;
  written.coarsenedByPixelLimit = grid.coarsenedByPixelLimit;
  return written;
}

}  // namespace kartilo::sift

#include "kartilo-sift/core/image_preparation.h"

#include <sys/statvfs.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

#include "common/atomic_file.h"
#include "common/crs_catalogue.h"
#include "common/crs_detection.h"
#include "common/image_file_check.h"
#include "common/reference_system.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/grey_image.h"
#include "kartilo-sift/core/image_library_reader.h"
#include "kartilo-sift/core/input_guard.h"

namespace kartilo::sift {
namespace {

void appendLog(const PreparationLog& log, const QString& entry) {
  if (log) log(entry);
}

void appendBanner(const PreparationLog& log, const PreparationOptions& options) {
  appendLog(log, options.detector == QLatin1String("SuperGLUE")
                     ? QStringLiteral("##########################\n\nSUPERGLUEing...\n")
                     : QStringLiteral("##########################\n\nSIFTing...\n"));
}

void requireOutputFolder(const PreparationOptions& options) {
  if (options.outputFolder.isEmpty()) {
    throw PreparationError("No output folder was given. Choose the folder for the results.");
  }
  if (!QFileInfo(options.outputFolder).isDir()) {
    throw PreparationError(
        QStringLiteral("The output folder \"%1\" does not exist. Choose an existing folder.")
            .arg(QFileInfo(options.outputFolder).absoluteFilePath())
            .toStdString());
  }
}

QStringList protectedInputs(const QString& path, const PreparationOptions& options) {
  return QStringList(options.inputImages) << path;
}

// `format` is the writer's name ("jpeg", "tiff", "png"): working copies keep names whose
// extension does not tell their content. Quality -1 is the JPEG writer's default, 75. Empty
// when the writer refuses the image.
QByteArray encodeImage(const QImage& image, const char* format, int compression = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (compression >= 0) writer.setCompression(compression);
  if (!writer.write(image)) return {};
  return bytes;
}

// Whole or not at all, so a copy cut short by a full disk never reaches the engine. Encoded in
// memory first: Qt's image writers do not see a write that fails when the file is closed.
void writeFileOrThrow(const QString& path, const QByteArray& bytes) {
  try {
    common::writeFileAtomically(path, bytes);
  } catch (const common::FileWriteError& error) {
    throw PreparationError(error.what());
  }
}

void writeImage(const QImage& image, const QString& path, const char* format,
                int compression = -1) {
  const QByteArray bytes = encodeImage(image, format, compression);
  if (bytes.isEmpty()) {
    throw PreparationError(QStringLiteral("The image library cannot encode \"%1\" as %2.")
                               .arg(path, format)
                               .toStdString());
  }
  writeFileOrThrow(path, bytes);
}

// Where GDAL writes a working copy (and the world file and statistics it adds) before the
// copy, re-encoded, takes its place; whatever is left there is removed at the end.
class GdalScratch {
 public:
  explicit GdalScratch(const QString& target)
      : target_(target),
        path_(common::fromFsPath(common::temporaryPathFor(common::toFsPath(target)))) {}
  ~GdalScratch() {
    for (const QString& file :
         {path_, path_ + QStringLiteral(".aux.xml"), worldFile(QStringLiteral(".wld")),
          worldFile(QStringLiteral(".tfw"))}) {
      QFile::remove(file);
    }
  }
  GdalScratch(const GdalScratch&) = delete;
  GdalScratch& operator=(const GdalScratch&) = delete;

  const QString& path() const { return path_; }
  // The world file GDAL writes beside the scratch copy (its name with `extension`).
  QString worldFile(const QString& extension) const { return replaceLastFour(path_, extension); }
  // A GDAL failure in the words of the file the user will look for. GDAL does not pass on the
  // system's reason; a folder without a free block tells it. Otherwise, when GDAL was reading
  // the dataset image `input`, the photo is what failed.
  [[noreturn]] void fail(const std::exception& error, const QString& input = {}) const {
    const QString gdal = QString::fromUtf8(error.what()).replace(path_, target_);
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(QFileInfo(target_).absolutePath()).constData(), &space) == 0 &&
        space.f_bavail == 0) {
      throw PreparationError(QStringLiteral("%1: cannot write \"%2\". (%3)")
                                 .arg(QString::fromLocal8Bit(std::strerror(ENOSPC)), target_, gdal)
                                 .toStdString());
    }
    if (!input.isEmpty()) {
      throw UnreadableImageError(
          QStringLiteral("GDAL cannot read the dataset image \"%1\": %2")
              .arg(input, QString::fromUtf8(error.what()).replace(path_, input))
              .toStdString());
    }
    throw PreparationError(gdal.toStdString());
  }
  // Moves the scratch world file into place as `target`.
  void commitWorldFile(const QString& extension, const QString& target) const {
    const QString world = worldFile(extension);
    if (!QFileInfo::exists(world)) return;
    try {
      common::commitFinishedFile(common::toFsPath(world), common::toFsPath(target));
    } catch (const common::FileWriteError& error) {
      throw PreparationError(error.what());
    }
  }

 private:
  QString target_;
  QString path_;
};

QImage readWorkingCopy(const QString& path) {
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  QImage image;
  if (!reader.read(&image)) {
    throw PreparationError(QStringLiteral("The image library cannot read the working copy "
                                          "\"%1\" that GDAL wrote: %2.")
                               .arg(path, reader.errorString())
                               .toStdString());
  }
  return image;
}

void requireKnownSystem(const QString& system, const char* role) {
  if (!isKnownReferenceSystem(system)) {
    throw PreparationError(QStringLiteral("The %1 reference system %2 is not known. Correct the "
                                          "EPSG code.")
                               .arg(QLatin1String(role), system)
                               .toStdString());
  }
}

// Both systems must place points on the map, and a geographic code given for a base must fit
// its world file; checked before anything is written.
void requireMapSystems(GDALDatasetH raster, const PreparationOptions& options) {
  try {
    const common::ReferenceSystem base =
        options.recognizedEpsg != QLatin1String(common::kUnrecognizedEpsgText)
            ? common::ReferenceSystem::fromEpsgText(options.recognizedEpsg)
            : options.baseDefinition;
    common::requireHorizontal(base, QStringLiteral("The base image's reference system"));
    double world[6];
    if (GDALGetGeoTransform(raster, world) == CE_None) {
      const double width = GDALGetRasterXSize(raster);
      const double height = GDALGetRasterYSize(raster);
      double minX = world[0], maxX = world[0], minY = world[3], maxY = world[3];
      for (const auto& [column, row] : {std::pair{width, 0.0}, {0.0, height}, {width, height}}) {
        const double x = world[0] + column * world[1] + row * world[2];
        const double y = world[3] + column * world[4] + row * world[5];
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
      common::requirePlausibleExtent(base, minX, minY, maxX, maxY,
                                     QStringLiteral("The base image's reference system"));
    }
    if (!outputSystem(options).isEmpty()) {
      common::requireHorizontal(common::ReferenceSystem::fromEpsgText(options.outputEpsg),
                                QStringLiteral("The output reference system"));
    }
  } catch (const common::ReferenceSystemError& error) {
    throw PreparationError(error.what());
  }
}

PreparedImage unreferencedBase(const QString& path, const PreparationOptions& options) {
  const std::optional<QImage> image = readWithImageLibrary(path);
  if (!image) {
    throw PreparationError(
        QStringLiteral("The image library cannot read the base image \"%1\". A base image "
                       "without reference system must be an 8-bit picture (or 16-bit grey) "
                       "that the image library reads: convert it, or enter its EPSG code.")
            .arg(path)
            .toStdString());
  }
  const QString copy = baseWorkingCopyFiles(path, options).front();
  refuseInputOverwrite({copy}, protectedInputs(path, options));
  QImage grey = toGrey8(*image);
  if (!options.fullResolution) {
    const QSize size = fittedSize(grey.size(), {options.subsampling, options.subsampling});
    // Qt's area-averaging smooth scaling stands in for Lanczos: both avoid the aliasing that
    // would give the engine false features.
    if (size != grey.size()) {
      grey = toGrey8(grey.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
  }
  writeImage(grey, copy, "tiff", 0);
  return {copy, 1.0, 1.0, PreparationWay::ImageLibrary, image->size(), grey.size(), {}};
}

// The ".prj" describes the system the working copy's world file is in: the output system of a
// reprojected copy, the base's own otherwise.
void writeProjectionFile(const QString& prj, GDALDatasetH raster,
                         const PreparationOptions& options) {
  const common::ToolkitConfig& config =
      options.toolkitConfig != nullptr ? *options.toolkitConfig : common::ToolkitConfig::current();
  const QString code = baseIsReprojected(options) ? options.outputEpsg : options.recognizedEpsg;
  if (code != QLatin1String(common::kUnrecognizedEpsgText)) {
    QByteArray body;
    try {
      body = common::crsDefinition(code, common::CrsForm::EsriWkt, config);
    } catch (const std::exception&) {
      // Offline or an unknown code: GDAL's own description of the system is the next best.
    }
    if (!body.isEmpty()) {
      writeFileOrThrow(prj, body);
      return;
    }
  }
  QByteArray wkt;
  if (baseIsReprojected(options)) {
    try {
      wkt = common::ReferenceSystem::fromEpsgText(code).esriWkt();
    } catch (const common::ReferenceSystemError&) {
    }
  } else if (code != QLatin1String(common::kUnrecognizedEpsgText)) {
    wkt = esriWktOfRaster(raster).toUtf8();
  } else {
    wkt = options.baseDefinition.esriWkt();
  }
  if (!wkt.isEmpty()) writeFileOrThrow(prj, wkt);
}

// Up to this many pixels a base is warped straight from its file, as it always was. A larger
// one, a regional mosaic, is warped from a reduced view the size of its working copy: the
// nearest-neighbour warp picks the same pixels, but GDAL reads only those (or the file's
// overviews) instead of every pixel of the base, window after window.
constexpr qint64 kMostPixelsWarpedFromTheFile = qint64(64) << 20;

// At full resolution the working copy is the base itself, which the engine decodes whole.
void requireDecodableFullResolution(const QString& path, QSize full,
                                    const PreparationOptions& options) {
  if (!options.fullResolution || qint64(full.width()) * full.height() <= common::maxImagePixels()) {
    return;
  }
  throw PreparationError(
      QStringLiteral("The base image \"%1\" has %2 x %3 pixels: at full resolution its working "
                     "copy would hold more than the %4 pixels the matching engine decodes. Clear "
                     "the full-resolution option; the base is then read shrunk to the "
                     "subsampling size.")
          .arg(path)
          .arg(full.width())
          .arg(full.height())
          .arg(common::maxImagePixels())
          .toStdString());
}

// The raster the working copy is warped from: the base itself, or a reduced view of it.
GdalDataset warpSourceOf(GDALDatasetH raster, QSize full, QSize size) {
  if (qint64(full.width()) * full.height() <= kMostPixelsWarpedFromTheFile || size == full) {
    return {};
  }
  return reducedView(raster, size);
}

PreparedImage referencedBase(const QString& path, const PreparationOptions& options,
                             const PreparationLog& log) {
  const QString source = sourceSystem(options);
  const QString output = outputSystem(options);
  requireKnownSystem(source, "base image's");
  if (!output.isEmpty()) requireKnownSystem(output, "output");
  // A base image may carry its world file in a form its format's driver does not read.
  const GdalDataset raster = common::openGeoreferencedRaster(path);
  requireMapSystems(raster.get(), options);
  const QSize full = rasterSize(raster.get());
  requireDecodableFullResolution(path, full, options);
  const QSize size = options.fullResolution ? full : subsamplingTarget(full, options.subsampling);
  const QStringList files = baseWorkingCopyFiles(path, options);
  const QString& copy = files.front();
  refuseInputOverwrite(files, protectedInputs(path, options));

  const QStringList sizeOptions = {"-ts", QString::number(size.width()),
                                   QString::number(size.height())};
  const GdalScratch scratch(copy);
  const bool reprojected = baseIsReprojected(options);
  try {
    const BlockCacheLimit cache(kReducedReadCacheBytes);
    const GdalDataset view = warpSourceOf(raster.get(), full, size);
    GDALDatasetH warped = view ? view.get() : raster.get();
    if (reprojected) {
      QStringList creation = {"-co", "TFW=YES", "-co", "COMPRESS=LZW"};
      // Bands without colour interpretation (multispectral scenes) would be written as grey
      // with extra samples, of which Qt's TIFF reader keeps only the first; the PNG copy
      // always takes the first three as RGB, and so does this one.
      if (GDALGetRasterCount(raster.get()) >= 3) {
        creation << QStringList{"-co", "PHOTOMETRIC=RGB"};
      }
      gdalWarp(warped, scratch.path(),
               QStringList{"-ot", "Byte", "-of", "GTiff", "-s_srs", source, "-t_srs", output} +
                   sizeOptions + creation);
    } else {
      gdalWarp(warped, scratch.path(),
               QStringList{"-ot", "Byte", "-of", "PNG", "-s_srs", source} + sizeOptions +
                   QStringList{"-co", "WORLDFILE=YES"});
    }
  } catch (const GdalError& error) {
    scratch.fail(error);
  }
  // The engine and the later steps read grey JPEG data; they recognise it by content, so the
  // name (and with it every name derived from it) stays.
  const QByteArray grey = encodeImage(toGrey8(readWorkingCopy(scratch.path())), "jpeg");
  if (grey.isEmpty())
    throw PreparationError("The image library cannot encode \"" + copy.toStdString() +
                           "\" as JPEG.");
  writeProjectionFile(files.at(1), raster.get(), options);
  scratch.commitWorldFile(reprojected ? QStringLiteral(".tfw") : QStringLiteral(".wld"),
                          files.at(2));
  // The copy last: the engine takes a base working copy as complete with its side files.
  writeFileOrThrow(copy, grey);

  appendLog(log, QStringLiteral("Base image: correctly processed."));
  appendBanner(log, options);
  return {copy, 1.0, 1.0, PreparationWay::Gdal, full, size, {}};
}

// nullopt when the image library cannot read the image or a step fails, so GDAL takes over.
std::optional<PreparedImage> datasetByImageLibrary(const QString& path,
                                                   const PreparationOptions& options) {
  const std::optional<QImage> image = readWithImageLibrary(path);
  if (!image) return std::nullopt;
  const QSize full = image->size();
  // Grey first: the turn and the nearest-neighbour shrink only move pixels, so the result is
  // the same as converting last, and 16-bit grey is clipped before the turn (which would cut
  // it to its top 8 bits).
  // Qt gives a null image where memory runs out; that photo fails with this reason rather than
  // pass for processed.
  const auto require = [&](const QImage& step) {
    if (step.isNull()) common::throwNotEnoughMemory(path, full.width(), full.height());
  };
  QImage working = toGrey8(flattenOnWhite(*image));
  require(working);
  if (options.rotation % 360 != 0) working = rotateInCanvas(working, options.rotation);
  if (!options.fullResolution) {
    working = shrinkToFit(working, subsamplingTarget(full, options.subsampling));
  }
  require(working);
  const QString copy = datasetWorkingCopyPath(path, options, PreparationWay::ImageLibrary);
  refuseInputOverwrite({copy}, protectedInputs(path, options));
  const QByteArray bytes = encodeImage(toGrey8(working), "jpeg");
  if (bytes.isEmpty()) return std::nullopt;
  writeFileOrThrow(copy, bytes);
  PreparedImage prepared{copy,
                         double(full.width()) / working.width(),
                         double(full.height()) / working.height(),
                         PreparationWay::ImageLibrary,
                         full,
                         working.size(),
                         {}};
  // Turned within the photo's own canvas first, then shrunk.
  prepared.copyToOriginal = QTransform::fromScale(prepared.sx, prepared.sy);
  if (options.rotation % 360 != 0) {
    prepared.copyToOriginal *= inCanvasTurn(full, options.rotation).inverted();
  }
  return prepared;
}

PreparedImage datasetByGdal(const QString& path, const PreparationOptions& options) {
  GdalDataset raster;
  try {
    raster = openRaster(path);
  } catch (const GdalError& error) {
    throw UnreadableImageError(QStringLiteral("Neither the image library nor GDAL can read the "
                                              "dataset image \"%1\" (%2).")
                                   .arg(path, QString::fromUtf8(error.what()))
                                   .toStdString());
  }
  const QSize full = rasterSize(raster.get());
  const QSize size = options.fullResolution ? full : subsamplingTarget(full, options.subsampling);
  const QString copy = datasetWorkingCopyPath(path, options, PreparationWay::Gdal);
  refuseInputOverwrite({copy}, protectedInputs(path, options));

  const QStringList shared = {
      "-of", "PNG", "-outsize", QString::number(size.width()), QString::number(size.height()),
      "-ot", "Byte"};
  const GdalScratch scratch(copy);
  try {
    QStringList perBand = shared;
    for (const BandStatistics& band : bandStatistics(raster.get())) {
      perBand << "-scale" << QString::number(band.minimum, 'g', 17)
              << QString::number(band.maximum, 'g', 17);
    }
    gdalTranslate(raster.get(), scratch.path(), perBand);
  } catch (const std::exception& error) {
    std::cout << "An exception occurred: " << error.what() << std::endl;
    try {
      gdalTranslate(raster.get(), scratch.path(), QStringList(shared) << "-scale");
    } catch (const GdalError& again) {
      scratch.fail(again, path);
    }
  }
  QImage grey = toGrey8(readWorkingCopy(scratch.path()));
  if (options.rotation % 360 != 0) grey = toGrey8(rotateExpanded(grey, options.rotation));
  writeImage(grey, copy, "png");
  PreparedImage prepared{copy,
                         double(full.width()) / size.width(),
                         double(full.height()) / size.height(),
                         PreparationWay::Gdal,
                         full,
                         grey.size(),
                         {}};
  // Shrunk first, then turned on a canvas that holds the whole turned image.
  prepared.copyToOriginal = QTransform::fromScale(prepared.sx, prepared.sy);
  if (options.rotation % 360 != 0) {
    prepared.copyToOriginal =
        expandedTurn(size, options.rotation).inverted() * prepared.copyToOriginal;
  }
  return prepared;
}

}  // namespace

PreparedImage prepare_images(const QString& path, ImageRole role, const PreparationOptions& options,
                             const PreparationLog& log) {
  const QString input = QFileInfo(path).absoluteFilePath();
  requireOutputFolder(options);
  if (!options.fullResolution && options.subsampling <= 0) {
    throw PreparationError("The subsampling size must be a whole number above 0.");
  }
  if (!options.fullResolution && options.subsampling > kMostWorkingCopySide) {
    throw PreparationError(QStringLiteral("The subsampling size %1 is above %2, the most pixels "
                                          "a side that the JPEG working copies can hold.")
                               .arg(options.subsampling)
                               .arg(kMostWorkingCopySide)
                               .toStdString());
  }
  try {
    if (role == ImageRole::Base) {
      return baseIsReferenced(options) ? referencedBase(input, options, log)
                                       : unreferencedBase(input, options);
    }
    std::optional<PreparedImage> prepared = datasetByImageLibrary(input, options);
    if (prepared) {
      appendLog(log, QStringLiteral("Dataset image: correctly processed.[code:P]"));
    } else {
      prepared = datasetByGdal(input, options);
      appendLog(log, QStringLiteral("Dataset image: correctly processed.[code:G]"));
    }
    appendBanner(log, options);
    return *prepared;
  } catch (const GdalError& error) {
    throw PreparationError(error.what());
  } catch (const common::ImageFileError& error) {
    // A dataset image the toolkit will not decode fails alone; a base image ends the run.
    if (role == ImageRole::Dataset) throw UnreadableImageError(error.what());
    throw PreparationError(error.what());
  }
}

}  // namespace kartilo::sift

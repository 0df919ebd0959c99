#include "kartilo-sift/core/image_preparation.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <iostream>
#include <optional>

#include "common/crs_catalogue.h"
#include "common/crs_detection.h"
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
// extension does not tell their content. Quality -1 is the JPEG writer's default, 75.
void writeImage(const QImage& image, const QString& path, const char* format,
                int compression = -1) {
  QImageWriter writer(path, format);
  if (compression >= 0) writer.setCompression(compression);
  if (!writer.write(image)) {
    throw PreparationError(QStringLiteral("Cannot write \"%1\": %2. Check that the output folder "
                                          "can be written and has room.")
                               .arg(path, writer.errorString())
                               .toStdString());
  }
}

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
  return {copy, 1.0, 1.0, PreparationWay::ImageLibrary};
}

bool writeWhole(const QString& path, const QByteArray& body) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(body) == body.size() && file.commit();
}

// The ".prj" describes the system the working copy's world file is in: the output system of a
// reprojected copy, the base's own otherwise.
void writeProjectionFile(const QString& prj, GDALDatasetH raster,
                         const PreparationOptions& options) {
  const common::ToolkitConfig& config =
      options.toolkitConfig != nullptr ? *options.toolkitConfig : common::ToolkitConfig::current();
  const QString code = baseIsReprojected(options) ? options.outputEpsg : options.recognizedEpsg;
  if (code != QLatin1String(common::kUnrecognizedEpsgText)) {
    try {
      if (writeWhole(prj, common::crsDefinition(code, common::CrsForm::EsriWkt, config))) return;
    } catch (const std::exception&) {
      // Offline or an unknown code: GDAL's own description of the system is the next best.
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
  if (!wkt.isEmpty()) writeWhole(prj, wkt);
}

PreparedImage referencedBase(const QString& path, const PreparationOptions& options,
                             const PreparationLog& log) {
  const QString source = sourceSystem(options);
  const QString output = outputSystem(options);
  requireKnownSystem(source, "base image's");
  if (!output.isEmpty()) requireKnownSystem(output, "output");
  // A base image may carry its world file in a form its format's driver does not read.
  const GdalDataset raster = common::openGeoreferencedRaster(path);
  const QSize full = rasterSize(raster.get());
  const QSize size = options.fullResolution ? full : subsamplingTarget(full, options.subsampling);
  const QStringList files = baseWorkingCopyFiles(path, options);
  const QString& copy = files.front();
  refuseInputOverwrite(files, protectedInputs(path, options));

  const QStringList sizeOptions = {"-ts", QString::number(size.width()),
                                   QString::number(size.height())};
  if (baseIsReprojected(options)) {
    QStringList creation = {"-co", "TFW=YES", "-co", "COMPRESS=LZW"};
    // Bands without colour interpretation (multispectral scenes) would be written as grey
    // with extra samples, of which Qt's TIFF reader keeps only the first; the PNG copy
    // always takes the first three as RGB, and so does this one.
    if (GDALGetRasterCount(raster.get()) >= 3) {
      creation << QStringList{"-co", "PHOTOMETRIC=RGB"};
    }
    gdalWarp(raster.get(), copy,
             QStringList{"-ot", "Byte", "-of", "GTiff", "-s_srs", source, "-t_srs", output} +
                 sizeOptions + creation);
  } else {
    gdalWarp(raster.get(), copy,
             QStringList{"-ot", "Byte", "-of", "PNG", "-s_srs", source} + sizeOptions +
                 QStringList{"-co", "WORLDFILE=YES"});
  }
  writeProjectionFile(files.at(1), raster.get(), options);

  appendLog(log, QStringLiteral("Base image: correctly processed."));
  appendBanner(log, options);
  // The engine and the later steps read grey JPEG data; they recognise it by content, so the
  // name (and with it every name derived from it) stays.
  if (QFileInfo::exists(copy)) writeImage(toGrey8(readWorkingCopy(copy)), copy, "jpeg");
  return {copy, 1.0, 1.0, PreparationWay::Gdal};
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
  QImage working = toGrey8(flattenOnWhite(*image));
  if (options.rotation % 360 != 0) working = rotateInCanvas(working, options.rotation);
  if (!options.fullResolution) {
    working = shrinkToFit(working, subsamplingTarget(full, options.subsampling));
  }
  const QString copy = datasetWorkingCopyPath(path, options, PreparationWay::ImageLibrary);
  refuseInputOverwrite({copy}, protectedInputs(path, options));
  QImageWriter writer(copy, "jpeg");
  if (!writer.write(toGrey8(working))) return std::nullopt;
  return PreparedImage{copy, double(full.width()) / working.width(),
                       double(full.height()) / working.height(), PreparationWay::ImageLibrary};
}

PreparedImage datasetByGdal(const QString& path, const PreparationOptions& options) {
  GdalDataset raster;
  try {
    raster = openRaster(path);
  } catch (const GdalError& error) {
    throw PreparationError(QStringLiteral("Neither the image library nor GDAL can read the "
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
  try {
    QStringList perBand = shared;
    for (const BandStatistics& band : bandStatistics(raster.get())) {
      perBand << "-scale" << QString::number(band.minimum, 'g', 17)
              << QString::number(band.maximum, 'g', 17);
    }
    gdalTranslate(raster.get(), copy, perBand);
  } catch (const std::exception& error) {
    std::cout << "An exception occurred: " << error.what() << std::endl;
    gdalTranslate(raster.get(), copy, QStringList(shared) << "-scale");
  }
  if (QFileInfo::exists(copy)) {
    QImage grey = toGrey8(readWorkingCopy(copy));
    if (options.rotation % 360 != 0) grey = toGrey8(rotateExpanded(grey, options.rotation));
    writeImage(grey, copy, "png");
  }
  return {copy, double(full.width()) / size.width(), double(full.height()) / size.height(),
          PreparationWay::Gdal};
}

}  // namespace

PreparedImage prepare_images(const QString& path, ImageRole role, const PreparationOptions& options,
                             const PreparationLog& log) {
  const QString input = QFileInfo(path).absoluteFilePath();
  requireOutputFolder(options);
  if (!options.fullResolution && options.subsampling <= 0) {
    throw PreparationError("The subsampling size must be a whole number above 0.");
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
  }
}

}  // namespace kartilo::sift

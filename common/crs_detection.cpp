#include "common/crs_detection.h"

#include <gdal.h>
#include <ogr_spatialref.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>
#include <algorithm>

#include "common/image_file_check.h"

namespace kartilo::common {
namespace {

std::optional<int> largerSideFromImageLibrary(const QString& imagePath) {
  QImageReader reader(imagePath);
  QSize size = reader.size();
  if (size.isEmpty()) size = reader.read().size();
  if (size.isEmpty()) return std::nullopt;
  return std::max(size.width(), size.height());
}

struct RasterAnswer {
  ReferenceSystem system;
  std::optional<int> sliderMaximum;
  QString failure;
};

RasterAnswer askRaster(const QString& imagePath) {
  RasterAnswer answer;
  try {
    requireRegularImageFile(imagePath);
  } catch (const ImageFileError& error) {
    answer.failure = QString::fromUtf8(error.what());
    return answer;
  }
  GdalDataset dataset;
  try {
    dataset = openRaster(imagePath);
  } catch (const GdalError& error) {
    answer.failure = QString::fromUtf8(error.what());
    answer.sliderMaximum = largerSideFromImageLibrary(imagePath);
    return answer;
  }
  const int width = GDALGetRasterXSize(dataset.get());
  const int height = GDALGetRasterYSize(dataset.get());
  if (width > 1 && height > 1) answer.sliderMaximum = std::max(width, height);
  answer.system = rasterReferenceSystem(dataset.get());
  if (answer.system.isNone()) {
    answer.failure = QStringLiteral("the image carries no reference system");
  } else if (!answer.system.hasEpsg()) {
    answer.failure = QStringLiteral("the image's reference system has no EPSG code");
  }
  return answer;
}

// World-file extensions tried after GDAL's own reading, for formats whose driver does not look
// for them (a JPEG with ".tfw", a form users of the toolkit meet).
constexpr const char* kWorldFileExtensions[] = {"wld", "tfw",  "jgw",  "jpw",
                                                "pgw", "tifw", "jpgw", "pngw"};

}  // namespace

QString BaseImageReference::codeText() const {
  return recognized() ? QString::number(code) : QString::fromLatin1(kUnrecognizedEpsgText);
}

QString projectionFilePath(const QString& imagePath) {
  return imagePath.left(std::max(0, int(imagePath.size()) - 4)) + QStringLiteral(".prj");
}

ReferenceSystem referenceSystemFromProjectionText(const QByteArray& text) {
  if (text.contains("WGS_1984_Web_Mercator_Auxiliary_Sphere") || text.contains("Pseudo-Mercator")) {
    return ReferenceSystem::fromEpsg(3857);
  }
  return ReferenceSystem::fromDefinition(text);
}

int epsgFromProjectionText(const QByteArray& text) {
  return referenceSystemFromProjectionText(text).epsg();
}

ReferenceSystem projectionFileSystem(const QString& imagePath) {
  const QString prjPath = projectionFilePath(imagePath);
  if (!QFileInfo::exists(prjPath)) return {};
  QFile prj(prjPath);
  if (!prj.open(QIODevice::ReadOnly)) {
    throw ProjectionFileError(
        QStringLiteral("The projection file %1 exists but cannot be read (%2). Make it a "
                       "readable file, or remove it to let the image's own georeferencing "
                       "decide.")
            .arg(QDir::toNativeSeparators(prjPath), prj.errorString())
            .toStdString());
  }
  return referenceSystemFromProjectionText(prj.readAll());
}

ReferenceSystem rasterReferenceSystem(GDALDatasetH dataset) {
  const GdalErrorCapture capture;
  const OGRSpatialReference* own = OGRSpatialReference::FromHandle(GDALGetSpatialRef(dataset));
  if (own == nullptr) return {};
  return ReferenceSystem::fromSpatialReference(*own);
}

GdalDataset openGeoreferencedRaster(const QString& path) {
  GdalDataset dataset = openRaster(path);
  const GdalErrorCapture capture;
  double geoTransform[6];
  if (GDALGetGeoTransform(dataset.get(), geoTransform) == CE_None) return dataset;
  const QByteArray name = QFile::encodeName(path);
  for (const char* extension : kWorldFileExtensions) {
    if (!GDALReadWorldFile(name.constData(), extension, geoTransform)) continue;
    const QString what = QStringLiteral("GDAL cannot give \"%1\" its world file").arg(path);
    QByteArray description;
    {
      // A virtual copy made from an open dataset points at that dataset, which closes here;
      // its description, opened again, opens the file by name.
      GdalDataset copy(GDALCreateCopy(GDALGetDriverByName("VRT"), "", dataset.get(), FALSE, nullptr,
                                      nullptr, nullptr));
      if (!copy || GDALSetGeoTransform(copy.get(), geoTransform) != CE_None) capture.fail(what);
      char** xml = GDALGetMetadata(copy.get(), "xml:VRT");
      if (xml == nullptr || xml[0] == nullptr) capture.fail(what);
      description = xml[0];
    }
    GdalDataset described(GDALOpenEx(description.constData(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                     nullptr, nullptr, nullptr));
    if (!described) capture.fail(what);
    return described;
  }
  return dataset;
}

BaseImageReference detectBaseImageReference(const QString& imagePath) {
  BaseImageReference result;
  QStringList failures;

  const bool hasPrj = QFileInfo::exists(projectionFilePath(imagePath));
  const ReferenceSystem fromPrj = projectionFileSystem(imagePath);
  if (fromPrj.identification() == Identification::Authority) {
    result.code = fromPrj.epsg();
    result.system = fromPrj;
    result.source = ReferenceSource::ProjectionFile;
    return result;
  }
  if (hasPrj && fromPrj.isNone()) failures << QStringLiteral("the projection file names no system");

  // The raster is asked before the projection file is matched: a GeoTIFF's own code is surer
  // than a match of the text beside it.
  RasterAnswer raster = askRaster(imagePath);
  result.sliderMaximum = raster.sliderMaximum;
  if (raster.system.hasEpsg()) {
    result.code = raster.system.epsg();
    result.system = raster.system;
    result.source = ReferenceSource::Raster;
    return result;
  }
  if (fromPrj.hasEpsg()) {
    result.code = fromPrj.epsg();
    result.system = fromPrj;
    result.source = ReferenceSource::ProjectionFile;
    return result;
  }
  if (hasPrj && !fromPrj.isNone()) {
    failures << QStringLiteral("the projection file's system has no EPSG code");
  }
  failures << raster.failure;

  // No code, but a definition still georeferences the image.
  if (!fromPrj.isNone()) {
    result.system = fromPrj;
    result.source = ReferenceSource::ProjectionFile;
  } else if (!raster.system.isNone()) {
    result.system = raster.system;
    result.source = ReferenceSource::Raster;
  }
  failures.removeAll(QString());
  result.failure = failures.join(QStringLiteral("; "));
  return result;
}

}  // namespace kartilo::common

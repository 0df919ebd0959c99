#include "common/crs_detection.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <iterator>
#include <memory>

#include "common/image_file_check.h"

namespace kartilo::common {
namespace {

void registerGdalDrivers() {
  static const bool registered = [] {
    GDALAllRegister();
    return true;
  }();
  (void)registered;
}

struct DatasetCloser {
  void operator()(void* dataset) const { GDALClose(dataset); }
};
using DatasetPtr = std::unique_ptr<void, DatasetCloser>;

std::optional<int> wholeNumber(const QByteArray& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// The authority code as GDAL's attribute look-up finds it: the node's own AUTHORITY first, then
// its children's, depth first. Without a whole-number code: 0.
int authorityCode(const OGRSpatialReference& reference) {
  const char* code = reference.GetAttrValue("AUTHORITY", 1);
  if (code == nullptr) return 0;
  return wholeNumber(code).value_or(0);
}

bool isWkt1Root(const char* keyword) {
  // OGC and ESRI alike.
  static constexpr const char* kRoots[] = {"PROJCS",  "GEOGCS", "GEOCCS",   "COMPD_CS",
                                           "VERT_CS", "VERTCS", "LOCAL_CS", "FITTED_CS"};
  return std::any_of(std::begin(kRoots), std::end(kRoots),
                     [keyword](const char* root) { return qstricmp(keyword, root) == 0; });
}

QString lastGdalError() {
  const QString message = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
  return message.isEmpty() ? QStringLiteral("no reason given") : message;
}

// GDAL's information report names the code in its WKT. GDAL 3 writes WKT2 there, whose codes
// are unquoted (ID["EPSG",31985]), so this finds a code only in reports written as WKT1 or
// with string codes; the caller then identifies the projection itself.
std::optional<int> epsgFromInfoReport(GDALDatasetH dataset) {
  CPLStringList arguments;
  arguments.AddString("-json");
  GDALInfoOptions* options = GDALInfoOptionsNew(arguments.List(), nullptr);
  if (options == nullptr) return std::nullopt;
  char* report = GDALInfo(dataset, options);
  GDALInfoOptionsFree(options);
  if (report == nullptr) return std::nullopt;
  const QByteArray json(report);
  CPLFree(report);

  const QString wkt = QJsonDocument::fromJson(json)
                          .object()
                          .value(QStringLiteral("coordinateSystem"))
                          .toObject()
                          .value(QStringLiteral("wkt"))
                          .toString();
  const QString marker = QStringLiteral("\"EPSG\",\"");
  const int at = wkt.lastIndexOf(marker);
  if (at < 0) return std::nullopt;
  const int start = at + marker.size();
  const int end = wkt.indexOf(QLatin1Char('"'), start);
  if (end < 0) return std::nullopt;
  return wholeNumber(wkt.mid(start, end - start).toLatin1());
}

// A raster whose WKT carries no root authority often still matches an EPSG system (GDAL knows
// the UTM zones of the common datums); when it does not, the attribute look-up falls back to
// whatever deeper node has an authority.
int epsgFromIdentifiedProjection(GDALDatasetH dataset) {
  const char* wkt = GDALGetProjectionRef(dataset);
  if (wkt == nullptr || *wkt == '\0') return 0;
  OGRSpatialReference reference;
  if (reference.importFromWkt(wkt) != OGRERR_NONE) return 0;
  // Failure leaves the reference as it was; the look-up below then reads the original nodes.
  reference.AutoIdentifyEPSG();
  return authorityCode(reference);
}

std::optional<int> largerSideFromImageLibrary(const QString& imagePath) {
  QImageReader reader(imagePath);
  QSize size = reader.size();
  if (size.isEmpty()) size = reader.read().size();
  if (size.isEmpty()) return std::nullopt;
  return std::max(size.width(), size.height());
}

struct RasterAnswer {
  int code = 0;
  std::optional<int> sliderMaximum;
  QString failure;
};

RasterAnswer askRaster(const QString& imagePath) {
  registerGdalDrivers();
  RasterAnswer answer;
  try {
    requireRegularImageFile(imagePath);
  } catch (const ImageFileError& error) {
    answer.failure = QString::fromUtf8(error.what());
    return answer;
  }
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  DatasetPtr dataset(GDALOpen(QFile::encodeName(imagePath).constData(), GA_ReadOnly));
  if (!dataset) {
    answer.failure = QStringLiteral("GDAL cannot open the image (%1)").arg(lastGdalError());
    answer.sliderMaximum = largerSideFromImageLibrary(imagePath);
    return answer;
  }
  const int width = GDALGetRasterXSize(dataset.get());
  const int height = GDALGetRasterYSize(dataset.get());
  if (width > 1 && height > 1) answer.sliderMaximum = std::max(width, height);

  const std::optional<int> reported = epsgFromInfoReport(dataset.get());
  answer.code = reported ? *reported : epsgFromIdentifiedProjection(dataset.get());
  if (answer.code == 0) answer.failure = QStringLiteral("the image carries no EPSG code");
  return answer;
}

}  // namespace

QString BaseImageReference::codeText() const {
  return recognized() ? QString::number(code) : QString::fromLatin1(kUnrecognizedEpsgText);
}

QString projectionFilePath(const QString& imagePath) {
  return imagePath.left(std::max(0, imagePath.size() - 4)) + QStringLiteral(".prj");
}

int epsgFromProjectionText(const QByteArray& text) {
  if (text.contains("WGS_1984_Web_Mercator_Auxiliary_Sphere")) return 3857;
  if (text.contains("Pseudo-Mercator")) return 3857;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  OGRSpatialReference reference;
  if (reference.importFromWkt(text.constData()) != OGRERR_NONE) return 0;

  // GDAL 3 answers attribute look-ups from its own WKT1 rendering, which adds authorities the
  // file never had: an ESRI file's datum comes back as EPSG 6674 and would be taken for the
  // system. A WKT1 file is therefore asked as written; a WKT2 file, whose codes are ID nodes,
  // through GDAL's rendering.
  OGR_SRSNode written;
  const char* cursor = text.constData();
  if (written.importFromWkt(&cursor) != OGRERR_NONE || written.GetChildCount() == 0) return 0;
  if (!isWkt1Root(written.GetValue())) {
    return authorityCode(reference);
  }
  const OGR_SRSNode* authority = written.GetNode("AUTHORITY");
  if (authority == nullptr || authority->GetChildCount() < 2) return 0;
  return wholeNumber(authority->GetChild(1)->GetValue()).value_or(0);
}

BaseImageReference detectBaseImageReference(const QString& imagePath) {
  BaseImageReference result;
  QStringList failures;
  int code = 0;

  const QString prjPath = projectionFilePath(imagePath);
  if (QFileInfo::exists(prjPath)) {
    QFile prj(prjPath);
    if (!prj.open(QIODevice::ReadOnly)) {
      throw ProjectionFileError(
          QStringLiteral("The projection file %1 exists but cannot be read (%2). Make it a "
                         "readable file, or remove it to let the image's own georeferencing "
                         "decide.")
              .arg(QDir::toNativeSeparators(prjPath), prj.errorString())
              .toStdString());
    }
    code = epsgFromProjectionText(prj.readAll());
    if (code != 0) {
      result.source = ReferenceSource::ProjectionFile;
    } else {
      failures << QStringLiteral("the projection file names no EPSG code");
    }
  }

  if (code == 0) {
    RasterAnswer raster = askRaster(imagePath);
    code = raster.code;
    result.sliderMaximum = raster.sliderMaximum;
    if (code != 0) {
      result.source = ReferenceSource::Raster;
    } else {
      failures << raster.failure;
    }
  }

  if (code > 0) {
    // 9001 is the metre: only the unit of the file carried an authority. Such files are taken
    // to be in 2100, the system the toolkit assumes for them.
    result.code = code == 9001 ? 2100 : code;
  } else {
    result.source = ReferenceSource::None;
    if (code < 0) failures << QStringLiteral("the EPSG code found (%1) is not positive").arg(code);
    result.failure = failures.join(QStringLiteral("; "));
  }
  return result;
}

}  // namespace kartilo::common

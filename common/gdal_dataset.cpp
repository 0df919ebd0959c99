#include "common/gdal_dataset.h"

#include <QFile>
#include <mutex>

namespace kartilo::common {
namespace {

void registerDrivers() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

}  // namespace

GdalErrorCapture::GdalErrorCapture() : quiet_(CPLQuietErrorHandler) {
  registerDrivers();
  CPLErrorReset();
}

void GdalErrorCapture::reset() const { CPLErrorReset(); }

bool GdalErrorCapture::failed() const { return CPLGetLastErrorType() >= CE_Failure; }

QString GdalErrorCapture::message() const {
  const QString text = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
  return text.isEmpty() ? QStringLiteral("GDAL gave no reason") : text;
}

void GdalErrorCapture::fail(const QString& what) const {
  throw GdalError((what + QStringLiteral(": ") + message()).toStdString());
}

GdalDataset tryOpenRaster(const QString& path) {
  const GdalErrorCapture capture;
  return GdalDataset(GDALOpenEx(QFile::encodeName(path).constData(),
                                GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
}

GdalDataset openRaster(const QString& path) {
  const GdalErrorCapture capture;
  GdalDataset dataset(GDALOpenEx(QFile::encodeName(path).constData(),
                                 GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  if (!dataset) capture.fail(QStringLiteral("GDAL cannot open \"%1\"").arg(path));
  return dataset;
}

}  // namespace kartilo::common

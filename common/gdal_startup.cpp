#include "common/gdal_startup.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include <QDir>
#include <QFileInfo>

namespace kartilo::common {

void prepareGdal(const QString& installationFolder) {
  const QDir gdal(QDir(installationFolder).filePath("GDAL"));
  if (QFileInfo::exists(gdal.filePath("proj/proj.db"))) {
    const QByteArray proj = QFile::encodeName(gdal.absoluteFilePath("proj"));
    qputenv("PROJ_LIB", proj);
    qputenv("PROJ_DATA", proj);
  }
  // Any of GDAL's own files tells the folder from one that holds service descriptions only.
  if (QFileInfo::exists(gdal.filePath("gdalvrt.xsd")) ||
      QFileInfo::exists(gdal.filePath("header.dxf"))) {
    const QByteArray data = QFile::encodeName(gdal.absolutePath());
    qputenv("GDAL_DATA", data);
    CPLSetConfigOption("GDAL_DATA", data.constData());
  }
  CPLSetErrorHandler(CPLQuietErrorHandler);
  GDALAllRegister();
}

}  // namespace kartilo::common

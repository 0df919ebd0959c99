/*
 * Looks up terrain heights in a raster through GDAL. The first getZ call registers the drivers and
 * opens the file; later calls reuse that dataset, which the object closes when it is destroyed.
 * Each lookup maps the position to a cell, checks the bounds, reads one value, and returns either
 * that value or the reason for having none.
 */
#include "kartilo-photogrammetry/core/dtm_altitudes.h"

#include <gdal_priv.h>

#include <cmath>
#include <utility>

#include "common/terrain_model.h"

namespace kartilo::photogrammetry {
namespace {

void closeDataset(GDALDataset* dataset) { GDALClose(dataset); }

}  // namespace

DtmAltitudes::DtmAltitudes(QString path)
    : path_(std::move(path)), dataset_(nullptr, closeDataset) {}

DtmAltitudes::~DtmAltitudes() = default;

Altitude DtmAltitudes::getZ(double x, double y) {
  // A failed open sets opened_ too, so later calls report the failure without trying the file
  // again.
  if (!opened_) {
    GDALAllRegister();
    dataset_.reset(
        GDALDataset::Open(path_.toUtf8().constData(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    opened_ = true;
  }
  if (!dataset_ || dataset_->GetRasterCount() < 1) {
    return {std::nullopt, QStringLiteral("the DTM %1 cannot be opened as a raster").arg(path_)};
  }
  double geotransform[6] = {};
  if (dataset_->GetGeoTransform(geotransform) != CE_None || geotransform[1] == 0.0 ||
      geotransform[5] == 0.0) {
    return {std::nullopt, QStringLiteral("the DTM %1 has no geotransform").arg(path_)};
  }
  // With an origin of 476000 and cells 5 units wide, x = 476012 gives 2.4 and so column 2.
  const double column = std::trunc((x - geotransform[0]) / geotransform[1]);
  const double row = std::trunc((y - geotransform[3]) / geotransform[5]);
  const QString where = QStringLiteral("the position %1, %2").arg(x, 0, 'g', 17).arg(y, 0, 'g', 17);
  // Written as a negated conjunction so that a NaN index is refused too; the casts to int below
  // rely on this range check.
  if (!(column >= 0 && row >= 0 && column < dataset_->GetRasterXSize() &&
        row < dataset_->GetRasterYSize())) {
    return {std::nullopt, QStringLiteral("%1 lies outside the DTM %2").arg(where, path_)};
  }
  GDALRasterBand* band = dataset_->GetRasterBand(1);
  double value = 0.0;
  if (band->RasterIO(GF_Read, static_cast<int>(column), static_cast<int>(row), 1, 1, &value, 1, 1,
                     GDT_Float64, 0, 0, nullptr) != CE_None) {
    return {std::nullopt, QStringLiteral("%1 cannot be read from the DTM %2: %3")
                              .arg(where, path_, QString::fromUtf8(CPLGetLastErrorMsg()))};
  }
  if (!std::isfinite(value) || common::isNoDataValue(band, value)) {
    return {std::nullopt,
            QStringLiteral("the DTM %1 holds no altitude at %2 (no-data cell)").arg(path_, where)};
  }
  return {value, {}};
}

}  // namespace kartilo::photogrammetry

#include "common/terrain_model.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <QDir>
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/crs_detection.h"
#include "common/gdal_dataset.h"

namespace kartilo::common {
namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// The horizontal part of the model's system: a compound system's vertical part says what the
// heights are measured from, which a lookup by map position does not need.
ReferenceSystem horizontalPart(const ReferenceSystem& system) {
  if (!system.spatialReference()->IsCompound()) return system;
  OGRSpatialReference horizontal(*system.spatialReference());
  horizontal.StripVertical();
  return ReferenceSystem::fromSpatialReference(horizontal);
}

// Metres per height unit: the band's own unit when it names one, else the vertical part of a
// compound system, else metres.
double metresPerUnit(GDALRasterBandH band, const ReferenceSystem& system, const QString& path) {
  const QString unit = QString::fromUtf8(GDALGetRasterUnitType(band)).trimmed().toLower();
  if (unit.isEmpty()) {
    const OGRSpatialReference& reference = *system.spatialReference();
    if (reference.IsCompound() || reference.IsVertical()) {
      const double factor = reference.GetTargetLinearUnits("VERT_CS", nullptr);
      if (factor > 0) return factor;
    }
    return 1.0;
  }
  if (unit == "m" || unit == "metre" || unit == "meter" || unit == "metres" || unit == "meters") {
    return 1.0;
  }
  if (unit == "ft" || unit == "foot" || unit == "feet") return 0.3048;
  if (unit == "us-ft" || unit == "ftus" || unit == "us survey foot") return 1200.0 / 3937.0;
  throw TerrainModelError(
      QStringLiteral("The terrain model \"%1\" gives its heights in \"%2\", not in a unit of "
                     "length the program knows (metres or feet).")
          .arg(shown(path), unit)
          .toStdString());
}

ReferenceSystem modelSystem(const TerrainModelSource& source) {
  if (source.epsg) {
    try {
      return ReferenceSystem::fromEpsg(*source.epsg);
    } catch (const ReferenceSystemError&) {
      throw TerrainModelError(QStringLiteral("EPSG:%1, given for the terrain model, is no "
                                             "reference system PROJ knows.")
                                  .arg(*source.epsg)
                                  .toStdString());
    }
  }
  BaseImageReference reference;
  try {
    reference = detectBaseImageReference(source.path);
  } catch (const ProjectionFileError& error) {
    throw TerrainModelError(error.what());
  }
  if (!reference.georeferenced()) {
    throw TerrainModelError(
        QStringLiteral("The terrain model \"%1\" names no reference system; give its EPSG code "
                       "with --dtm-epsg CODE, or put a \".prj\" file of the same name beside it.")
            .arg(shown(source.path))
            .toStdString());
  }
  return reference.system;
}

// The model's pixel rectangle under the area, a cell wider on every side so that bilinear
// lookups at the area's edge have their neighbours: the area's outline is carried into the
// model's system point by point, since a straight edge of one system is curved in another.
struct PixelWindow {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 excluded
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

PixelWindow windowUnder(const QRectF& area, const CoordinateTransform* toModel,
                        const double inverse[6], int width, int height) {
  double minC = std::numeric_limits<double>::max();
  double minR = minC;
  double maxC = std::numeric_limits<double>::lowest();
  double maxR = maxC;
  constexpr int kSteps = 32;
  for (int i = 0; i <= kSteps; ++i) {
    for (int j = 0; j <= kSteps; ++j) {
      if (i != 0 && i != kSteps && j != 0 && j != kSteps) continue;
      double x = area.left() + area.width() * i / kSteps;
      double y = area.top() + area.height() * j / kSteps;
      if (toModel && !toModel->tryApply(x, y)) continue;
      const double c = inverse[0] + inverse[1] * x + inverse[2] * y;
      const double r = inverse[3] + inverse[4] * x + inverse[5] * y;
      if (!std::isfinite(c) || !std::isfinite(r)) continue;
      minC = std::min(minC, c);
      maxC = std::max(maxC, c);
      minR = std::min(minR, r);
      maxR = std::max(maxR, r);
    }
  }
  PixelWindow window;
  if (minC > maxC) return window;
  // Clamped in doubles first: a far area must not overflow the int conversion.
  const auto clampTo = [](double v, int limit) { return int(std::clamp(v, 0.0, double(limit))); };
  window.x0 = clampTo(std::floor(minC) - 1, width);
  window.y0 = clampTo(std::floor(minR) - 1, height);
  window.x1 = clampTo(std::ceil(maxC) + 2, width);
  window.y1 = clampTo(std::ceil(maxR) + 2, height);
  return window;
}

}  // namespace

bool isNoDataValue(GDALRasterBandH band, double value) {
  int hasNoData = 0;
  const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
  if (!hasNoData) return false;
  if (std::isnan(noData)) return std::isnan(value);
  if (GDALGetRasterDataType(band) == GDT_Float32) {
    return static_cast<float>(value) == static_cast<float>(noData);
  }
  return value == noData;
}

TerrainModel::TerrainModel(const TerrainModelSource& source, const ReferenceSystem& mapSystem,
                           const QRectF& areaOfInterest, qint64 maxCells)
    : path_(source.path) {
  if (mapSystem.isNone()) {
    throw TerrainModelError(
        "The base image has no reference system, so no terrain model can be laid under it.");
  }
  const GdalErrorCapture capture;
  const GdalDataset dataset = tryOpenRaster(source.path);
  if (!dataset || GDALGetRasterCount(dataset.get()) < 1) {
    throw TerrainModelError(QStringLiteral("The terrain model \"%1\" is not a raster GDAL can "
                                           "read (%2).")
                                .arg(shown(source.path), capture.message())
                                .toStdString());
  }
  if (GDALGetGeoTransform(dataset.get(), geoTransform_) != CE_None ||
      !GDALInvGeoTransform(geoTransform_, inverse_)) {
    throw TerrainModelError(
        QStringLiteral("The terrain model \"%1\" has no geotransform: its cells have no place "
                       "on the ground.")
            .arg(shown(source.path))
            .toStdString());
  }
  const ReferenceSystem full = modelSystem(source);
  system_ = horizontalPart(full);
  requireHorizontal(system_, QStringLiteral("The terrain model's system"));
  if (!system_.sameAs(mapSystem)) {
    toModel_ = std::make_shared<const CoordinateTransform>(mapSystem, system_);
  }
  GDALRasterBandH band = GDALGetRasterBand(dataset.get(), 1);
  const double metres = metresPerUnit(band, full, source.path);

  const PixelWindow window =
      windowUnder(areaOfInterest, toModel_.get(), inverse_, GDALGetRasterXSize(dataset.get()),
                  GDALGetRasterYSize(dataset.get()));
  if (window.empty()) {
    heights_ = std::make_shared<const std::vector<float>>();
    return;
  }
  const int columns = window.x1 - window.x0;
  const int rows = window.y1 - window.y0;
  // Beyond the budget the cells are read coarser, averaged by GDAL, by the same step both ways.
  const double step = std::max(
      1.0, std::sqrt(double(columns) * double(rows) / double(std::max<qint64>(1, maxCells))));
  width_ = std::max(1, int(std::floor(columns / step)));
  height_ = std::max(1, int(std::floor(rows / step)));
  const double stepX = double(columns) / width_;
  const double stepY = double(rows) / height_;
  auto cells = std::make_shared<std::vector<float>>(std::size_t(width_) * height_);
  // Read straight into the cells, so that the budget bounds the memory.
  std::vector<float>& read = *cells;
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.eResampleAlg = GRIORA_Average;
  if (GDALRasterIOEx(band, GF_Read, window.x0, window.y0, columns, rows, read.data(), width_,
                     height_, GDT_Float32, 0, 0, &extra) != CE_None) {
    capture.fail(QStringLiteral("GDAL cannot read the heights of \"%1\"").arg(shown(source.path)));
  }
  int hasScale = 0;
  int hasOffset = 0;
  const double scale = GDALGetRasterScale(band, &hasScale);
  const double offset = GDALGetRasterOffset(band, &hasOffset);
  // The marker as it reads in single precision, as the cells were read.
  int hasNoData = 0;
  const float noData = float(GDALGetRasterNoDataValue(band, &hasNoData));
  for (std::size_t i = 0; i < read.size(); ++i) {
    const float raw = read[i];
    if (!std::isfinite(raw) || (hasNoData && raw == noData)) {
      read[i] = std::numeric_limits<float>::quiet_NaN();
      continue;
    }
    read[i] = float(((hasScale ? scale : 1.0) * raw + (hasOffset ? offset : 0.0)) * metres);
    ++validCells_;
  }
  heights_ = std::move(cells);
  // The geotransform of the cells read: the window's corner, cells stretched by the step.
  const double* g = geoTransform_;
  const double windowed[6] = {
      g[0] + window.x0 * g[1] + window.y0 * g[2], g[1] * stepX, g[2] * stepY,
      g[3] + window.x0 * g[4] + window.y0 * g[5], g[4] * stepX, g[5] * stepY};
  std::copy(windowed, windowed + 6, geoTransform_);
  GDALInvGeoTransform(geoTransform_, inverse_);
}

std::optional<double> TerrainModel::heightAt(double x, double y) const {
  if (width_ == 0) return std::nullopt;
  if (toModel_ && !toModel_->tryApply(x, y)) return std::nullopt;
  const double column = inverse_[0] + inverse_[1] * x + inverse_[2] * y;
  const double row = inverse_[3] + inverse_[4] * x + inverse_[5] * y;
  if (!(column >= 0 && row >= 0 && column <= width_ && row <= height_)) return std::nullopt;
  // Between cell centres; within the outer half cell the edge cells alone.
  const double c = std::clamp(column - 0.5, 0.0, double(width_ - 1));
  const double r = std::clamp(row - 0.5, 0.0, double(height_ - 1));
  const int c0 = std::min(int(c), std::max(0, width_ - 2));
  const int r0 = std::min(int(r), std::max(0, height_ - 2));
  const int c1 = std::min(c0 + 1, width_ - 1);
  const int r1 = std::min(r0 + 1, height_ - 1);
  const double fc = c - c0;
  const double fr = r - r0;
  const std::vector<float>& h = *heights_;
  const double corners[4] = {h[std::size_t(r0) * width_ + c0], h[std::size_t(r0) * width_ + c1],
                             h[std::size_t(r1) * width_ + c0], h[std::size_t(r1) * width_ + c1]};
  const double weights[4] = {(1 - fc) * (1 - fr), fc * (1 - fr), (1 - fc) * fr, fc * fr};
  double sum = 0.0;
  double weight = 0.0;
  for (int i = 0; i < 4; ++i) {
    if (std::isnan(corners[i]) || weights[i] <= 0) continue;
    sum += corners[i] * weights[i];
    weight += weights[i];
  }
  // A point nearer to holes than to heights has none.
  if (!(weight >= 0.5)) return std::nullopt;
  return sum / weight;
}

}  // namespace kartilo::common

#include "kartilo-sift/testing/relief_truth.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <map>

#include "common/gdal_dataset.h"

namespace kartilo::sift::testing {

std::optional<ReliefTruth> ReliefTruth::read(const QString& camera, const QString& dem) {
  ReliefTruth truth;
  QFile file(camera);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::map<QByteArray, std::vector<double>> values;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (line.startsWith('#') || fields.size() < 2) continue;
    for (int i = 1; i < fields.size(); ++i) values[fields[0]].push_back(fields[i].toDouble());
  }
  if (values["centre"].size() != 3 || values["rotation"].size() != 9 ||
      values["focal"].size() != 1 || values["principal"].size() != 2) {
    return std::nullopt;
  }
  std::copy_n(values["centre"].begin(), 3, truth.centre_.begin());
  std::copy_n(values["rotation"].begin(), 9, truth.rotation_.begin());
  truth.focal_ = values["focal"][0];
  truth.principal_ = {values["principal"][0], values["principal"][1]};

  const common::GdalErrorCapture capture;
  const common::GdalDataset raster = common::tryOpenRaster(dem);
  if (!raster || GDALGetGeoTransform(raster.get(), truth.geo_.data()) != CE_None) {
    return std::nullopt;
  }
  truth.width_ = GDALGetRasterXSize(raster.get());
  truth.height_ = GDALGetRasterYSize(raster.get());
  truth.heights_.resize(std::size_t(truth.width_) * truth.height_);
  if (GDALRasterIO(GDALGetRasterBand(raster.get(), 1), GF_Read, 0, 0, truth.width_,
                   truth.height_, truth.heights_.data(), truth.width_, truth.height_,
                   GDT_Float64, 0, 0) != CE_None) {
    return std::nullopt;
  }
  return truth;
}

QPointF ReliefTruth::photoPixel(double x, double y) const {
  const std::array<double, 3> ground{x - centre_[0], y - centre_[1], height(x, y) - centre_[2]};
  std::array<double, 3> camera{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) camera[r] += rotation_[r * 3 + c] * ground[c];
  }
  return {principal_[0] + focal_ * camera[0] / camera[2] + 0.5,
          principal_[1] + focal_ * camera[1] / camera[2] + 0.5};
}

double ReliefTruth::height(double x, double y) const {
  const double column = std::clamp((x - geo_[0]) / geo_[1] - 0.5, 0.0, width_ - 1.000001);
  const double row = std::clamp((y - geo_[3]) / geo_[5] - 0.5, 0.0, height_ - 1.000001);
  const int c = int(column);
  const int r = int(row);
  const double fc = column - c;
  const double fr = row - r;
  const auto at = [this](int rr, int cc) { return heights_[std::size_t(rr) * width_ + cc]; };
  return (at(r, c) * (1 - fc) + at(r, c + 1) * fc) * (1 - fr) +
         (at(r + 1, c) * (1 - fc) + at(r + 1, c + 1) * fc) * fr;
}

QString makeReliefPair(const QString& folder, const QString& focal) {
  QProcess maker;
  QStringList arguments{folder};
  if (!focal.isEmpty()) arguments << focal;
  maker.start(QString(KARTILO_SOURCE_DIR) + "/scripts/make-relief-pair", arguments);
  const bool ended = maker.waitForFinished(600000);
  if (!ended) maker.kill();
  const QString error = QString::fromLocal8Bit(maker.readAllStandardError());
  if (!ended) return QStringLiteral("make-relief-pair did not end: ") + error;
  if (maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0) {
    return error.isEmpty() ? QStringLiteral("make-relief-pair failed") : error;
  }
  return {};
}

}  // namespace kartilo::sift::testing

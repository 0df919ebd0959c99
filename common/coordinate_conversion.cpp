#include "common/coordinate_conversion.h"

#include "common/coordinate_transform.h"
#include "common/reference_system.h"

namespace kartilo::common {
namespace {

int epsgNumber(const QString& code) {
  bool ok = false;
  const int value = code.trimmed().toInt(&ok);
  if (!ok) {
    throw ReferenceSystemError(
        QStringLiteral("\"%1\" is not an EPSG code: it must be a whole number")
            .arg(code)
            .toStdString());
  }
  return value;
}

}  // namespace

PointConversion convertPoint(const QString& outputEpsg, const QString& inputEpsg, double x,
                             double y) {
  PointConversion point;
  try {
    const ReferenceSystem& input = sharedEpsgSystem(epsgNumber(inputEpsg));
    const ReferenceSystem& output = sharedEpsgSystem(epsgNumber(outputEpsg));
    std::tie(point.first, point.second) = sharedTransform(input, output).apply(x, y);
    point.ok = true;
  } catch (const std::runtime_error& error) {
    point.first = 0.0;
    point.second = 0.0;
    point.failure = QString::fromUtf8(error.what());
  }
  return point;
}

std::pair<double, double> ConvertCoords(int outputEpsg, int inputEpsg, double x, double y) {
  return ConvertCoords(QString::number(outputEpsg), QString::number(inputEpsg), x, y);
}

std::pair<double, double> ConvertCoords(const QString& outputEpsg, const QString& inputEpsg,
                                        double x, double y) {
  const PointConversion point = convertPoint(outputEpsg, inputEpsg, x, y);
  return {point.first, point.second};
}

std::pair<double, double> ConvertCoords(const ReferenceSystem& output, const ReferenceSystem& input,
                                        double x, double y) {
  try {
    return sharedTransform(input, output).apply(x, y);
  } catch (const CoordinateError&) {
    return {0.0, 0.0};
  }
}

}  // namespace kartilo::common

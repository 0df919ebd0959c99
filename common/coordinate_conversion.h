#pragma once

#include <QString>
#include <utility>

#include "common/reference_system.h"

namespace kartilo::common {

// One converted point with why it could not be had.
struct PointConversion {
  // Easting or longitude, then northing or latitude, whatever the output system's authority
  // says about its axes.
  double first = 0.0;
  double second = 0.0;
  bool ok = false;
  // Why the point could not be converted, for a log; empty when it was.
  QString failure;

  bool converted() const { return ok; }
};

// Converts the point x, y from EPSG `inputEpsg` to EPSG `outputEpsg`, easting (or longitude)
// first on both sides: for EPSG:4326 x is the longitude. The codes are decimal text (blanks
// around them are ignored); text that is no whole number fails. Each thread makes the
// transformation between two codes once (see sharedTransform).
PointConversion convertPoint(const QString& outputEpsg, const QString& inputEpsg, double x,
                             double y);

// The converted point alone, easting or longitude first; 0, 0 when it cannot be converted.
// Callers cannot tell that from a true 0, 0 (EPSG:3857's origin is 0, 0 in EPSG:4326), so they
// treat a zero as failure.
std::pair<double, double> ConvertCoords(int outputEpsg, int inputEpsg, double x, double y);
std::pair<double, double> ConvertCoords(const QString& outputEpsg, const QString& inputEpsg,
                                        double x, double y);
// The same between systems that may have no EPSG code (a base known by its definition).
std::pair<double, double> ConvertCoords(const ReferenceSystem& output, const ReferenceSystem& input,
                                        double x, double y);

}  // namespace kartilo::common

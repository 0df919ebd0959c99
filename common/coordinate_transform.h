#pragma once

#include <QString>
#include <memory>
#include <stdexcept>
#include <utility>

#include "common/reference_system.h"

class OGRCoordinateTransformation;

namespace kartilo::common {

// A transformation that cannot be made, or a point that cannot be carried across.
class CoordinateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Carries points from one reference system to another with x = easting or longitude and
// y = northing or latitude on both sides, whatever axis order the authority gives a system
// (EPSG:4326, 4674 and 4258 put latitude first, 3006 and 31468 northing first): every file the
// toolkit reads or writes, world files, control points, KML, keeps that order. Making one
// costs about a millisecond; converting a point a few microseconds, so a run makes each once.
class CoordinateTransform {
 public:
  // Throws CoordinateError when either system is none or no transformation exists.
  CoordinateTransform(ReferenceSystem from, ReferenceSystem to);
  ~CoordinateTransform();
  CoordinateTransform(CoordinateTransform&&) noexcept;
  CoordinateTransform& operator=(CoordinateTransform&&) noexcept;

  // Throws CoordinateError naming the point and both systems when it cannot be converted.
  std::pair<double, double> apply(double x, double y) const;
  // The same without exception: false (and x, y unspecified) when the point cannot be converted.
  bool tryApply(double& x, double& y) const;

  const ReferenceSystem& from() const { return from_; }
  const ReferenceSystem& to() const { return to_; }

 private:
  ReferenceSystem from_;
  ReferenceSystem to_;
  std::unique_ptr<OGRCoordinateTransformation, void (*)(OGRCoordinateTransformation*)> transform_;
};

// A system for messages: "EPSG:31985", or its name when it has no code.
QString describe(const ReferenceSystem& system);

// The calling thread's transformation between the two systems, made on first use and kept, so
// that code converting one point at a time (a footprint's corners, a control point) does not
// make one per point. Throws CoordinateError as the constructor does.
const CoordinateTransform& sharedTransform(const ReferenceSystem& from, const ReferenceSystem& to);

// The calling thread's ReferenceSystem::fromEpsg(code), made once.
const ReferenceSystem& sharedEpsgSystem(int code);

}  // namespace kartilo::common

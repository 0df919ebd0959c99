#pragma once

#include <QString>
#include <memory>
#include <stdexcept>
#include <utility>

namespace kartilo::common {
class CoordinateTransform;
}

namespace kartilo::photogrammetry {

// A reference-system code that cannot be used, or a point that cannot be carried across.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ConversionError unless `epsg` (decimal text) is a projected or geographic system that
// GDAL and PROJ know; a vertical datum or another kind of code is refused by name. `role`
// begins the message ("The output system").
void requireMapSystem(const QString& epsg, const QString& role);

// Carries points from one EPSG system to another with easting (or longitude) first on both
// sides, whatever axis order the EPSG definitions give: the point files and the ground-control
// files are written that way, and the elevation service wants longitude and latitude apart.
// The builder's face of common::CoordinateTransform, with its own error type.
class EastingFirstTransform {
 public:
  // Codes as decimal text ("2100"); throws ConversionError when either is not a map system
  // (requireMapSystem), or when no transformation between them exists.
  EastingFirstTransform(const QString& fromEpsg, const QString& toEpsg);
  ~EastingFirstTransform();
  EastingFirstTransform(EastingFirstTransform&&) noexcept;
  EastingFirstTransform& operator=(EastingFirstTransform&&) noexcept;

  // Throws ConversionError naming the point when it cannot be converted.
  std::pair<double, double> apply(double x, double y) const;

 private:
  std::unique_ptr<common::CoordinateTransform> transform_;
};

}  // namespace kartilo::photogrammetry

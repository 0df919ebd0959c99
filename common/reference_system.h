#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>

class OGRSpatialReference;

namespace kartilo::common {

// The code text that stands for "no reference system recognised".
inline constexpr char kUnrecognizedEpsgText[] = "00000";

// A definition or code that names no reference system GDAL and PROJ know.
class ReferenceSystemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the EPSG code of a system was found.
enum class Identification {
  None,       // the system has no EPSG code: it is known by its definition alone
  Authority,  // the definition names it itself (the root's own authority node)
  Matcher,    // GDAL's matcher found one EPSG system with high confidence
};

// A coordinate reference system as every program carries it: its EPSG code when it has one,
// and always its definition, since a transformation needs a definition, not a code. A system
// with a code is the EPSG catalogue's own definition of it; one without keeps the definition
// it came with. Cheap to copy; empty (isNone) when no system is known.
class ReferenceSystem {
 public:
  ReferenceSystem() = default;

  // The EPSG catalogue's system `code`; throws ReferenceSystemError for a code PROJ does not
  // know.
  static ReferenceSystem fromEpsg(int code);
  // The same from decimal text (blanks around it ignored); throws for anything but digits.
  static ReferenceSystem fromEpsgText(const QString& code);
  // A definition as ESRI WKT, OGC WKT (1 or 2) or a PROJ string. The EPSG code is the root's
  // own authority, else the one EPSG system GDAL's matcher finds with a confidence of 90 % or
  // more; never the code of a datum, a base system or a unit inside it. Text that describes
  // no system gives none (isNone).
  static ReferenceSystem fromDefinition(const QByteArray& text);
  // A copy of a spatial reference GDAL gave (a raster's own); identified as above.
  static ReferenceSystem fromSpatialReference(const OGRSpatialReference& reference);

  bool isNone() const { return !reference_; }
  int epsg() const { return epsg_; }
  bool hasEpsg() const { return epsg_ > 0; }
  Identification identification() const { return identification_; }
  // The code in decimal, or "00000" when the system has none (or there is no system).
  QString codeText() const;
  // The system's own name ("SIRGAS 2000 / UTM zone 25S"); empty for none.
  QString name() const;
  // What GDAL's utilities and PROJ take as a system: "EPSG:<code>", or the definition as WKT.
  // Empty for none.
  QString userInput() const;
  // The definition as ESRI WKT on one line, the form of a ".prj" beside an image; empty when
  // GDAL cannot write this system so.
  QByteArray esriWkt() const;
  // Whether both name the same system: the same code, or equivalent definitions.
  bool sameAs(const ReferenceSystem& other) const;
  // Whether its horizontal coordinates are longitude and latitude in angular units.
  bool isGeographic() const;

  // For the transformation layer; null for none.
  const OGRSpatialReference* spatialReference() const { return reference_.get(); }

 private:
  std::shared_ptr<const OGRSpatialReference> reference_;
  int epsg_ = 0;
  Identification identification_ = Identification::None;
};

// Throws ReferenceSystemError unless `system` places points by two horizontal coordinates: a
// projected or geographic system, alone or as the horizontal part of a compound one. A vertical
// datum (EPSG:5773), a geocentric or an engineering system is refused with its code, name and
// kind; `role` begins the message ("The output system").
void requireHorizontal(const ReferenceSystem& system, const QString& role);

// Throws ReferenceSystemError when `system` is geographic but the extent [minX, maxX] x
// [minY, maxY] (a world file's corners) cannot be degrees: a code forced on an image whose world
// file is in metres.
void requirePlausibleExtent(const ReferenceSystem& system, double minX, double minY, double maxX,
                            double maxY, const QString& role);

}  // namespace kartilo::common

#pragma once

#include <QString>
#include <optional>

namespace kartilo::skyfetch {

// The area of one grab as the user froze it: what the overview shows, what the download cuts,
// what the KML frames and what the settings and the area-control file remember.
struct GrabArea {
  // Edges in WGS84 degrees.
  double north = 0;
  double south = 0;
  double east = 0;
  double west = 0;
  // The map's zoom level as the page reported it. Kept as that text: it is stored and handed
  // back to the page as it came ("12.0" stays "12.0").
  QString zoom;
  double centreLat = 0;
  double centreLon = 0;
  // Width along the northern edge and height along the eastern edge, geodesic on the WGS84
  // ellipsoid, in kilometres rounded to two decimals.
  double widthKm = 0;
  double heightKm = 0;
};

// The area with these edges, zoom and centre, its size measured on the ellipsoid; none when a
// size cannot be had (a latitude beyond a pole, a value that is not finite).
std::optional<GrabArea> areaWithin(double north, double south, double east, double west,
                                   const QString& zoom, double centreLat, double centreLon);

// The area between these edges as the command line gives them: centred between them, with the
// preview zoom the zoom table gives for its north-south extent. None when north is not above
// south or east not east of west, besides the cases of areaWithin.
std::optional<GrabArea> areaBetween(double north, double south, double east, double west);

// The area the map page reports: "north,south,east,west,zoom,(lat; lon)" (an import builds the
// same text). None when the text has not six fields or a field is not a number.
std::optional<GrabArea> areaFromReadout(const QString& readout);

// The number a field of the map page or the overview holds, when it is a finite one (blanks
// around it allowed).
std::optional<double> finiteNumber(const QString& text);

// A coordinate as the overview, the KML and the area-control file write it: nine decimals.
QString degreesText(double degrees);

}  // namespace kartilo::skyfetch

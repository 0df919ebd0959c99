#pragma once

#include <array>

namespace kartilo::common::testing {

// One ground point per reference system, easting (or longitude) first. The projected
// coordinates were computed once with PROJ 9.1's cs2cs from the WGS 84 longitude and latitude
// ("cs2cs -d 6 EPSG:4326 EPSG:<code>", re-ordered easting first) and written in here.
struct KnownPoint {
  int epsg;
  const char* place;
  double lon, lat;  // WGS 84
  double x, y;      // in the system, easting or longitude first
  bool geographic;  // x, y are degrees
};

// Geographic systems other than 4326 and northing-first grids (3006, 31468, 2180, 2193, 3035)
// are the ones whose authority axis order differs from the files' easting-first order.
inline constexpr std::array<KnownPoint, 13> kKnownPoints = {{
    {4326, "Olinda", -34.8551, -8.0089, -34.8551, -8.0089, true},
    {4674, "Olinda", -34.8551, -8.0089, -34.8551, -8.0089, true},
    {4258, "Paris", 2.3522, 48.8566, 2.3522, 48.8566, true},
    {3857, "Olinda", -34.8551, -8.0089, -3880051.983549, -894464.242009, false},
    {31985, "Olinda", -34.8551, -8.0089, 295539.353237, 9114256.950350, false},
    {32633, "Berlin", 13.4050, 52.5200, 391779.259253, 5820072.159211, false},
    {27700, "London", -0.1276, 51.5072, 530043.194981, 180358.208620, false},
    {2100, "Athens", 23.7275, 37.9838, 475920.265213, 4203764.699195, false},
    {3006, "Stockholm", 18.0686, 59.3293, 674571.866449, 6580743.008331, false},
    {31468, "Munich", 11.5820, 48.1351, 4468995.321188, 5333091.105195, false},
    {2180, "Warsaw", 21.0122, 52.2297, 637382.204436, 486757.209481, false},
    {2193, "Wellington", 174.7762, -41.2865, 1748735.553060, 5427916.478887, false},
    {3035, "Frankfurt", 8.6821, 50.1109, 4226726.101649, 3000691.392416, false},
}};

// Tolerances against cs2cs: a millimetre on the ground; a centimetre's angle for degrees, since
// the inverse of a datum shift by seven parameters is not exact to the millimetre.
inline constexpr double kMetreTolerance = 1e-3;
inline constexpr double kDegreeTolerance = 1e-7;

}  // namespace kartilo::common::testing

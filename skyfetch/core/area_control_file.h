#pragma once

#include <QString>
#include <stdexcept>
#include <variant>

#include "skyfetch/core/view_geometry.h"

namespace kartilo::skyfetch {

// An area-control file that cannot be read: missing section or key, or a value of the wrong kind.
class AreaControlFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The INI form written beside every grab (section "SFA").
struct AreaControl {
  QString cX;  // centre latitude, as in overview line C
  QString cY;  // centre longitude
  QString epsg;
  ViewRect geometry;
  int hor = 0;
  int res = 1;
  int ver = 0;
  QString wms;
  QString zoom;
};

// The six-line short form: north, east, south, west, source name, percentage.
struct ShortAreaFile {
  QString north;  // the line texts, trimmed, as they read back into the area text
  QString east;
  QString south;
  QString west;
  double northValue = 0;
  double eastValue = 0;
  double southValue = 0;
  double westValue = 0;
  QString source;
  int percentage = 0;
};

// The area-control file for an output GeoTIFF: its last four characters become ".SFA".
QString areaControlPath(const QString& outputPath);

// The file text: "[SFA]", the nine keys in alphabetical order as "key = value", an empty line.
QString areaControlText(const AreaControl& control);
// Writes the text to `path` whole, replacing any earlier file; throws common::FileWriteError
// (naming the file and the system's reason) and then leaves the earlier file as it was.
void writeAreaControlFile(const QString& path, const AreaControl& control);

// Reads either form: exactly six lines (a last line without a line break counts) is the short
// form, any other count the INI form. Throws AreaControlFileError when the chosen form cannot
// be read, std::runtime_error when the file cannot be opened.
std::variant<ShortAreaFile, AreaControl> readAreaControlFile(const QString& path);

}  // namespace kartilo::skyfetch

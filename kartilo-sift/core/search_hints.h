#pragma once

#include <QHash>
#include <QPointF>
#include <QSize>
#include <QString>
#include <optional>
#include <stdexcept>

#include "common/reference_system.h"

namespace kartilo::sift {

// A positions file that cannot be read or has a line that is not name,x,y[,radius]; what()
// names the file and the line.
class PositionsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A rough position of a photo's centre in the base's system.
struct SearchHint {
  QPointF map;
  // How far off it may be, in map units; none: about a footprint.
  std::optional<double> radius;
  QString source;  // "positions file", "EXIF GPS", "world file": for the log
  // The photo's ground pixel in map units, when the hint knows it (a world file).
  std::optional<double> photoPixelSize;
};

// The lines of a positions file (name,x,y[,radius]; a first line whose x is no number is a
// header), by name, carried from `from` into `to`. Throws PositionsFileError, or
// common::CoordinateError for a position that cannot be carried.
QHash<QString, SearchHint> readPositionsFile(const QString& path,
                                             const common::ReferenceSystem& from,
                                             const common::ReferenceSystem& to);

// The hint for `photo`: its line of the positions file (by file name, else by name without
// extension), else the GPS position in its EXIF data, else the centre of the world file beside
// it (taken to be in the base's system `base`). None without any, or when the base has no system
// (only a positions file's line is then used).
std::optional<SearchHint> photoSearchHint(const QString& photo, QSize storedSize,
                                          const QHash<QString, SearchHint>& positions,
                                          const common::ReferenceSystem& base);

}  // namespace kartilo::sift

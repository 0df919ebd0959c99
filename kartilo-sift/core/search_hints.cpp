/*
 * Finds out roughly where a photo lies on its base before it is searched there. readPositionsFile
 * reads a list of names and positions once, and photoSearchHint then asks three sources for a
 * photo, the first answer winning: that list, the GPS position in the EXIF data, and a world file
 * beside the photo. A source that is missing or cannot be used passes on to the next one, while a
 * bad line in the positions file ends the reading with an error.
 */
#include "kartilo-sift/core/search_hints.h"

#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QStringList>
#include <array>
#include <cmath>
#include <tuple>
#include <exiv2/exiv2.hpp>

#include "common/coordinate_transform.h"

namespace kartilo::sift {
namespace {

constexpr int kWgs84 = 4326;

// Does not return, so the callers go on without an else. Path and reason are filled in by one arg
// call, so a "%3" in the path is not taken for a placeholder.
[[noreturn]] void refuseLine(const QString& path, int line, const QString& why) {
  throw PositionsFileError(QStringLiteral("Line %1 of the positions file \"%2\" %3: lines are "
                                          "name,x,y or name,x,y,radius.")
                               .arg(line)
                               .arg(path, why)
                               .toStdString());
}

// Degrees from the three rationals of an EXIF GPS latitude or longitude and its reference.
std::optional<double> gpsDegrees(const Exiv2::ExifData& exif, const char* key, const char* ref,
                                 char negative) {
  const auto value = exif.findKey(Exiv2::ExifKey(key));
  if (value == exif.end() || value->count() < 3) return std::nullopt;
  double degrees = 0;
  double unit = 1;
  // Degrees, minutes and seconds are divided by 1, 60 and 3600: 8, 3 and 36 give 8 + 0.05 + 0.01 =
  // 8.06, and -8.06 when the reference begins with the negative letter.
  for (long i = 0; i < 3; ++i, unit *= 60) {
    const Exiv2::Rational part = value->toRational(i);
    // A rational with a zero denominator has no value, so the whole position is dropped.
    if (part.second == 0) return std::nullopt;
    degrees += double(part.first) / part.second / unit;
  }
  const auto side = exif.findKey(Exiv2::ExifKey(ref));
  if (side != exif.end() && side->toString().rfind(negative, 0) == 0) degrees = -degrees;
  return std::isfinite(degrees) ? std::optional<double>(degrees) : std::nullopt;
}

std::optional<QPointF> exifGpsPosition(const QString& photo) {
  try {
    // The level holds for the whole process, so Exiv2 stays silent elsewhere too.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const std::optional<double> latitude =
        gpsDegrees(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S');
    const std::optional<double> longitude =
        gpsDegrees(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W');
    // Longitude is x and latitude is y; one without the other gives no position.
    if (latitude && longitude) return QPointF(*longitude, *latitude);
  } catch (const Exiv2::AnyError&) {
    // A photo whose metadata cannot be read has no position from them.
  }
  return std::nullopt;
}

// The six terms of a world file beside `photo` (".jgw", ".tfw", ".pgw", ".wld" ...).
std::optional<std::array<double, 6>> worldFileBeside(const QString& photo) {
  const QFileInfo info(photo);
  const QString stem = info.path() + '/' + info.completeBaseName();
  const QString suffix = info.suffix();
  QStringList candidates{stem + QStringLiteral(".wld")};
  if (suffix.size() >= 2) {
    // First and last letter of the suffix and a w, so both "jpg" and "jpeg" give "jgw". It is
    // tried before ".wld".
    candidates.prepend(stem + '.' + suffix.front() + suffix.back() + 'w');
  }
  for (const QString& candidate : candidates) {
    QFile file(candidate);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    if (lines.size() < 6) continue;
    std::array<double, 6> terms{};
    bool whole = true;
    // Stops at the first line that is no number; the file is then passed over and the next
    // candidate tried.
    for (int i = 0; i < 6 && whole; ++i) terms[i] = lines[i].trimmed().toDouble(&whole);
    if (whole) return terms;
  }
  return std::nullopt;
}

}  // namespace

// Returns the positions by name, in the system `to`. When either system is none the coordinates
// are kept as they were written. Blank lines and lines that start with # are skipped.
QHash<QString, SearchHint> readPositionsFile(const QString& path,
                                             const common::ReferenceSystem& from,
                                             const common::ReferenceSystem& to) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    throw PositionsFileError(QStringLiteral("Cannot read the positions file \"%1\": %2.")
                                 .arg(path, file.errorString())
                                 .toStdString());
  }
  std::optional<common::CoordinateTransform> transform;
  if (!from.isNone() && !to.isNone()) transform.emplace(from, to);
  QHash<QString, SearchHint> positions;
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList fields = line.split(',');
    if (fields.size() < 3 || fields.size() > 4) refuseLine(path, i + 1, "has no three or four fields");
    bool xIsNumber = false;
    bool yIsNumber = false;
    double x = fields[1].trimmed().toDouble(&xIsNumber);
    double y = fields[2].trimmed().toDouble(&yIsNumber);
    // Only the first line of the file may be a header, and it is known by an x that is no number;
    // further down such a line is refused.
    if (!xIsNumber && positions.isEmpty() && i == 0) continue;  // a header
    if (!xIsNumber || !yIsNumber) refuseLine(path, i + 1, "has a position that is no number");
    SearchHint hint;
    hint.source = QStringLiteral("positions file");
    // An empty fourth field, as in "name,x,y,", counts as no radius.
    if (fields.size() == 4 && !fields[3].trimmed().isEmpty()) {
      bool isNumber = false;
      const double radius = fields[3].trimmed().toDouble(&isNumber);
      if (!isNumber || radius <= 0) refuseLine(path, i + 1, "has a radius that is no positive number");
      hint.radius = radius;
    }
    if (transform) std::tie(x, y) = transform->apply(x, y);
    hint.map = QPointF(x, y);
    // A name that comes again replaces its earlier position.
    positions.insert(fields[0].trimmed(), hint);
  }
  return positions;
}

std::optional<SearchHint> photoSearchHint(const QString& photo, QSize storedSize,
                                          const QHash<QString, SearchHint>& positions,
                                          const common::ReferenceSystem& base) {
  const QFileInfo info(photo);
  // The full file name goes before the name without its suffix, so a line for "a.jpg" wins over
  // one for "a".
  for (const QString& name : {info.fileName(), info.completeBaseName()}) {
    const auto line = positions.constFind(name);
    if (line != positions.constEnd()) return *line;
  }
  // Stands after the lookup, so positions from the file also serve a base without a reference
  // system.
  if (base.isNone()) return std::nullopt;
  if (const std::optional<QPointF> gps = exifGpsPosition(photo)) {
    double x = gps->x();
    double y = gps->y();
    // A position that cannot be transformed to the base's system falls through to the world file.
    if (common::sharedTransform(common::sharedEpsgSystem(kWgs84), base).tryApply(x, y)) {
      return SearchHint{QPointF(x, y), std::nullopt, QStringLiteral("EXIF GPS"), std::nullopt};
    }
  }
  if (const std::optional<std::array<double, 6>> world = worldFileBeside(photo)) {
    // The names follow the order of the file's lines, in which d comes before b. The centre of a
    // photo 4000 pixels wide is column 1999.5.
    const auto& [a, d, b, e, c, f] = *world;
    // The world file places pixel centres; the photo's centre is half its size from its corner.
    const double column = storedSize.width() / 2.0 - 0.5;
    const double row = storedSize.height() / 2.0 - 0.5;
    // The last value is the length of one step along a row in map units: a = 0.3 and d = 0.4 give
    // 0.5, whatever the photo's rotation.
    return SearchHint{QPointF(a * column + b * row + c, d * column + e * row + f), std::nullopt,
                      QStringLiteral("world file"), std::hypot(a, d)};
  }
  return std::nullopt;
}

}  // namespace kartilo::sift

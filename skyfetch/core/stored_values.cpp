/*
 * Turns the stored setting texts into values the window can use, and writes a grab's values back.
 * On the way in, storedTexts() copies thirteen keys from a settings snapshot and
 * restoreStoredValues() parses them, keeping the defaults of RestoredValues where a text is
 * unusable. On the way out, storeValues() writes those keys and four empty corner keys. Both
 * directions share the rule that CX holds the latitude and CY the longitude.
 */
#include "skyfetch/core/stored_values.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <optional>

#include "common/settings_store.h"

namespace kartilo::skyfetch {
namespace {

using Key = common::SettingKey;

// A missing key and an empty value look the same to the callers, so a partly filled map is fine.
QString storedText(const StoredTexts& stored, common::SettingKey key) {
  const auto it = stored.find(key);
  return it == stored.end() ? QString() : it->second;
}

// The whole text must be a number that fits an int: " 7 " gives 7, while "", "12.5" and "abc" give
// nothing.
std::optional<int> wholeNumber(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// Both limits are included. A value outside them is replaced, not clamped: a height of "101" with
// the range 102 to 300 becomes 300, not 102.
int bounded(const QString& text, int low, int high, int fallback) {
  const auto value = wholeNumber(text);
  return value && *value >= low && *value <= high ? *value : fallback;
}

}  // namespace

RestoredValues restoreStoredValues(const StoredTexts& stored) {
  RestoredValues values;
  const QString centre = storedText(stored, Key::CX) + "," + storedText(stored, Key::CY);
  bool latIsNumber = false;
  bool lonIsNumber = false;
  const double lat = storedText(stored, Key::CX).toDouble(&latIsNumber);
  const double lon = storedText(stored, Key::CY).toDouble(&lonIsNumber);
  // A half-written or damaged centre cannot be shown on the map: the default one is.
  if (centre.size() > 3 && latIsNumber && lonIsNumber) {
    // The stored text is kept as it stands, so "41.85" and "12.45" give "41.85,12.45" without
    // added decimals. Text and numbers are set together and always describe the same point.
    values.centre = centre;
    values.centreLat = lat;
    values.centreLon = lon;
  }
  values.zoom = bounded(storedText(stored, Key::Zoom), 1, 99, 1);
  values.hor = bounded(storedText(stored, Key::Hor), 0, 99, 0);
  values.ver = bounded(storedText(stored, Key::Ver), 0, 99, 0);

  const QString x = storedText(stored, Key::ObjX);
  const QString y = storedText(stored, Key::ObjY);
  const QString width = storedText(stored, Key::ObjWidth);
  const QString height = storedText(stored, Key::ObjHeight);
  // One empty text leaves the whole default rectangle in place; only when all four are present is
  // each one bounded by itself.
  if (!x.isEmpty() && !y.isEmpty() && !width.isEmpty() && !height.isEmpty()) {
    values.view = ViewRect{bounded(x, 50, 198, 50), bounded(y, 130, 209, 130),
                           bounded(width, 274, 571, 571), bounded(height, 102, 300, 300)};
  }

  values.epsg = storedText(stored, Key::Epsg);
  values.filename = storedText(stored, Key::Filename);
  values.datasource = storedText(stored, Key::Datasource);
  // Empty or non-numeric text gives 1.
  values.resolution = wholeNumber(storedText(stored, Key::Resolution)).value_or(1);
  return values;
}

StoredTexts storedTexts(const common::SettingsSnapshot& settings) {
  StoredTexts stored;
  for (const Key key :
       {Key::CX, Key::CY, Key::Zoom, Key::Hor, Key::Ver, Key::ObjX, Key::ObjY, Key::ObjWidth,
        Key::ObjHeight, Key::Epsg, Key::Filename, Key::Datasource, Key::Resolution}) {
    stored[key] = settings.value(key);
  }
  return stored;
}

QString outputFolderToShow(const QString& storedPath) {
  // Without this, a stub such as "/a" would show the root folder.
  if (storedPath.size() <= 2) return {};
  // Works on the path text alone, so the output file itself need not exist; only its folder is
  // checked next.
  const QString folder = QFileInfo(storedPath).absolutePath();
  return QFileInfo(folder).isDir() ? folder : QString();
}

void storeValues(const QString& apppath, const GrabValues& values) {
  QDir().mkpath(apppath);
  // The section is replaced as a whole, so a key left out here would be gone from the file. Zoom
  // is already text in the area, unlike the numbers converted below.
  const common::SettingValues keys{
      {Key::X1, ""},
      {Key::Y1, ""},
      {Key::X2, ""},
      {Key::Y2, ""},
      {Key::Datasource, values.datasource},
      {Key::Zoom, values.area.zoom},
      {Key::Filename, values.outputPath},
      {Key::CX, degreesText(values.area.centreLat)},
      {Key::CY, degreesText(values.area.centreLon)},
      {Key::ObjX, QString::number(values.view.x)},
      {Key::ObjY, QString::number(values.view.y)},
      {Key::ObjWidth, QString::number(values.view.width)},
      {Key::ObjHeight, QString::number(values.view.height)},
      {Key::Epsg, values.epsg},
      {Key::Hor, QString::number(values.hor)},
      {Key::Ver, QString::number(values.ver)},
      {Key::Resolution, QString::number(values.resolution)},
  };
  common::replaceSettingsSectionAndSort(apppath, common::SettingsSection::Skyfetch, keys);
}

}  // namespace kartilo::skyfetch

#include "skyfetch/core/stored_values.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <optional>

#include "common/settings_store.h"

namespace kartilo::skyfetch {
namespace {

QString storedText(const std::map<QString, QString>& stored, const char* key) {
  const auto it = stored.find(key);
  return it == stored.end() ? QString() : it->second;
}

std::optional<int> wholeNumber(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

int bounded(const QString& text, int low, int high, int fallback) {
  const auto value = wholeNumber(text);
  return value && *value >= low && *value <= high ? *value : fallback;
}

}  // namespace

RestoredValues restoreStoredValues(const std::map<QString, QString>& stored) {
  RestoredValues values;
  const QString centre = storedText(stored, "c_x") + "," + storedText(stored, "c_y");
  bool latIsNumber = false;
  bool lonIsNumber = false;
  const double lat = storedText(stored, "c_x").toDouble(&latIsNumber);
  const double lon = storedText(stored, "c_y").toDouble(&lonIsNumber);
  // A half-written or damaged centre cannot be shown on the map: the default one is.
  if (centre.size() > 3 && latIsNumber && lonIsNumber) {
    values.centre = centre;
    values.centreLat = lat;
    values.centreLon = lon;
  }
  values.zoom = bounded(storedText(stored, "zoom"), 1, 99, 1);
  values.hor = bounded(storedText(stored, "hor"), 0, 99, 0);
  values.ver = bounded(storedText(stored, "ver"), 0, 99, 0);

  const QString x = storedText(stored, "obj_x");
  const QString y = storedText(stored, "obj_y");
  const QString width = storedText(stored, "obj_width");
  const QString height = storedText(stored, "obj_height");
  if (!x.isEmpty() && !y.isEmpty() && !width.isEmpty() && !height.isEmpty()) {
    values.view = ViewRect{bounded(x, 50, 198, 50), bounded(y, 130, 209, 130),
                           bounded(width, 274, 571, 571), bounded(height, 102, 300, 300)};
  }

  values.epsg = storedText(stored, "epsg");
  values.filename = storedText(stored, "filename");
  values.datasource = storedText(stored, "datasource");
  values.resolution = wholeNumber(storedText(stored, "resolution")).value_or(1);
  return values;
}

QString outputFolderToShow(const QString& storedPath) {
  if (storedPath.size() <= 2) return {};
  const QString folder = QFileInfo(storedPath).absolutePath();
  return QFileInfo(folder).isDir() ? folder : QString();
}

void storeValues(const QString& apppath, const GrabValues& values) {
  QDir().mkpath(apppath);
  const QList<QPair<QString, QString>> keys{
      {"x1", ""},
      {"y1", ""},
      {"x2", ""},
      {"y2", ""},
      {"datasource", values.datasource},
      {"zoom", values.area.zoom},
      {"filename", values.outputPath},
      {"c_x", degreesText(values.area.centreLat)},
      {"c_y", degreesText(values.area.centreLon)},
      {"obj_x", QString::number(values.view.x)},
      {"obj_y", QString::number(values.view.y)},
      {"obj_width", QString::number(values.view.width)},
      {"obj_height", QString::number(values.view.height)},
      {"epsg", values.epsg},
      {"hor", QString::number(values.hor)},
      {"ver", QString::number(values.ver)},
      {"resolution", QString::number(values.resolution)},
  };
  common::replaceSettingsSectionAndSort(apppath, "Skyfetch", keys);
}

}  // namespace kartilo::skyfetch

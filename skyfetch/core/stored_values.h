#pragma once

#include <QString>
#include <map>

#include "common/settings_store.h"
#include "skyfetch/core/grab_values.h"
#include "skyfetch/core/view_geometry.h"

namespace kartilo::skyfetch {

// The last values as the window takes them at start, already bounded.
struct RestoredValues {
  double centreLat = 33.840267942;
  double centreLon = 9.912855;
  QString centre = "33.840267942,9.912855000";  // "lat,lon" as the page is asked for it
  int zoom = 1;
  int hor = 0;
  int ver = 0;
  ViewRect view = kDefaultViewRect;
  QString epsg;
  QString filename;  // the full stored path; outputFolderToShow gives what the field shows
  QString datasource;
  int resolution = 1;
};

// Bounds the stored texts of section "Skyfetch" (keys as in settings.ini: c_x, c_y, zoom, hor,
// ver, obj_x, obj_y, obj_width, obj_height, epsg, filename, datasource, resolution). Values out
// of range, or not whole numbers, fall back to their defaults; a missing key reads as empty.
using StoredTexts = std::map<common::SettingKey, QString>;
RestoredValues restoreStoredValues(const StoredTexts& stored);
// Those texts as a program read them at start.
StoredTexts storedTexts(const common::SettingsSnapshot& settings);

// What the output field shows at start: the folder of the last output when the path is longer
// than two characters and that folder exists, else empty. The file name is never restored, so a
// grab needs a new one.
QString outputFolderToShow(const QString& storedPath);

// Replaces section "Skyfetch" of the settings file in `apppath` with the grab's values (x1, y1,
// x2, y2 empty), sorts every section and rewrites the file. Throws when the file cannot be
// written. The area-control file is the grab's own: it is written with the GeoTIFF, only when
// the grab is complete.
void storeValues(const QString& apppath, const GrabValues& values);

}  // namespace kartilo::skyfetch

#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace kartilo::photogrammetry {

// kartilo-sift records, beside each full-size point file "ORIGINAL_<name>.tif.points", the
// photograph the points were measured on, as the JSON object
//   {"photo": "/absolute/path/IMG_0001.JPG", "rotation": 0}
// in "ORIGINAL_<name>.tif.points.json". "rotation" is the run's counter-clockwise turn of the
// photo in degrees: the pixel positions belong to the turned image.
QString photoRecordPath(const QString& pointFile);

// The file name of the photograph a point file was measured on, when its record names one and
// the photo was not turned (pixel positions of a turned copy are not positions in the user's
// photo). No record, an unreadable one or a turned photo give nothing.
std::optional<QString> recordedPhotoName(const QString& pointFile);

// A map position of the point file (its own system) and the height kartilo-sift read for it
// from its terrain model, in metres.
struct RecordedHeight {
  double x = 0.0;
  double y = 0.0;
  double height = 0.0;
};

// The heights a run with a terrain model recorded for the point file's points
// ("heights": [[x, y, height], ...] in the record); empty without record or heights.
std::vector<RecordedHeight> recordedHeights(const QString& pointFile);

}  // namespace kartilo::photogrammetry

#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace kartilo::photogrammetry {

// A point file that cannot be read, or a line of it that does not hold five usable fields.
class PointFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the outputs name the photo of a point file.
struct ImageName {
  QString name;         // the sfm_georef, VisualSFM and OpenDroneMap files
  QString cameraLabel;  // the label Metashape gives the photo, upper-cased as the script compares
};

// One accepted match of one photograph.
struct Observation {
  ImageName image;
  int pointFile = 0;  // index of its point file: one photo per file
  double x = 0.0;     // map position in the output system, easting or longitude first
  double y = 0.0;
  double column = 0.0;
  double row = 0.0;  // positive: the files store it negated
};

// An accepted line left out because a number in it is not finite ("nan", "inf") or the
// position cannot be carried to a finite one in the output system.
struct SkippedLine {
  QString file;
  int line = 0;  // from 1
  QString text;
};

struct ObservationList {
  std::vector<Observation> observations;
  std::vector<SkippedLine> skipped;
};

// The full-size control-point files "ORIGINAL_*.tif.points" of `folder`, absolute, in the
// folder's name order.
QStringList listPointFiles(const QString& folder);

// The photo a point file belongs to: the user's photo file name when the run that wrote the
// point file recorded it (see photo_record.h), otherwise the point file's name without
// ".points", upper-cased ("ORIGINAL_<NAME>.TIF", label "<NAME>.JPG").
ImageName imageNameOfPointFile(const QString& pointFile);

// Every accepted line (flag 1) of the files, in file order and line order. The map positions
// are carried from `inEpsg` to `outEpsg` unless both texts are equal. Throws PointFileError
// for an unreadable file or line, ConversionError for codes or points PROJ cannot handle.
ObservationList readObservations(const QStringList& pointFiles, const QString& inEpsg,
                                 const QString& outEpsg);

}  // namespace kartilo::photogrammetry

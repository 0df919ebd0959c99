#pragma once

#include <QString>
#include <utility>
#include <vector>

#include "common/reference_system.h"
#include "kartilo-sift/core/full_resolution_refinement.h"
#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// The window's fields that decide what besides the control points a match yields.
struct ControlPointOptions {
  bool kml = false;           // `checkbox_kml`: the footprint, for a base with a world file
  bool saveOriginal = false;  // `checkbox_saveoriginal`: the "ORIGINAL_" files
  // `recognized_EPSG`, which the footprint converts from; "00000" means none.
  QString recognizedEpsg = QStringLiteral("00000");
  // The system of the base working copy's world file when the run knows it: the output system
  // of a reprojected copy, the definition of a base without EPSG code. None: `recognizedEpsg`
  // names it.
  common::ReferenceSystem mapSystem;
};

// Turns the engine's match file W".txt" of the dataset working copy (W: its path without the
// extension) into control points: W".tif.points" for the QGIS Georeferencer and the link tables
// W"_arcgis.txt" and W"_arcgis-INLIERS.txt". With the base working copy's ".tfw" the base side
// becomes map coordinates (and the footprint is made when asked); without it the points stay in
// the base's pixel space with rows negated. No match file, or an empty one, writes nothing of
// this. Then the full-size files when asked (`save_original`). Throws RunFileError for an
// unreadable world file or match line and for a file that cannot be written; files already
// written stay.
void conv_loc2geo(const QString& baseWorkingCopy, const QString& datasetWorkingCopy, double sx,
                  double sy, const ControlPointOptions& options, const PreparationLog& log = {});

// Writes the three control-point files of a subsampled dataset working copy again, named
// "ORIGINAL_" instead of "SCALED_", with the dataset pixel positions multiplied by the factors
// (sx, sy), so that they fit the full-size (rotated) dataset image. Does nothing at full
// resolution or when one of the three sources is missing. Throws RunFileError for a source line
// without the expected fields and for a file that cannot be written.
void save_original(std::pair<double, double> factors, const QString& datasetWorkingCopy);

// Writes the three "ORIGINAL_" files of a subsampled dataset working copy from control points
// measured at full resolution instead of scaled from the working copy: same names and layout
// as save_original, the photo pixels in the user's photo as stored, the map side from each
// point's map position, or for a base without world file its working-copy pixel with rows
// negated. Throws RunFileError for a file that cannot be written.
void saveRefinedOriginal(const QString& datasetWorkingCopy,
                         const std::vector<RefinedControlPoint>& points);

}  // namespace kartilo::sift

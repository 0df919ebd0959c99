#pragma once

#include <QString>
#include <vector>

#include "common/reference_system.h"
#include "kartilo-sift/core/full_resolution_refinement.h"
#include "kartilo-sift/core/image_control_points.h"
#include "kartilo-sift/core/image_output_names.h"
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

// Writes the control points of one matched image: names.points for the QGIS Georeferencer and
// the link tables names.links and names.inlierLinks, in map coordinates when the base has a
// world file, otherwise in the base's pixel space with rows negated. With `saveOriginal` (and a
// subsampled run, whose names carry the full-size files) also the same points in pixels of the
// user's photo as stored: names.originalPoints, names.originalLinks, names.originalInlierLinks.
// All files reach the disk together, replacing earlier ones whole; a failure (RunFileError)
// leaves every earlier file as it was.
// With `refined`, the full-size files hold those points, measured again at full size, instead.
void writeControlPoints(const ImageControlPoints& points, const ImageOutputNames& names,
                        bool saveOriginal,
                        const std::vector<RefinedControlPoint>* refined = nullptr);

// The writers above and the footprint for the engine's files of a dataset working copy whose
// photo was only shrunk (sx, sy full-size pixels per working-copy pixel): reads the match file
// W".txt", the corners file W"_corners.txt" when there is one, and the base working copy's
// ".tfw". No match file, or an empty one, writes nothing. Throws RunFileError for an unreadable
// world file or match line and for a file that cannot be written.
void conv_loc2geo(const QString& baseWorkingCopy, const QString& datasetWorkingCopy, double sx,
                  double sy, const ControlPointOptions& options, const PreparationLog& log = {});

// The names of the files written for a dataset working copy (its name tells whether the run
// subsampled and whether the image library or GDAL made it).
ImageOutputNames imageOutputNamesOfWorkingCopy(const QString& datasetWorkingCopy);

}  // namespace kartilo::sift

#pragma once

#include <QString>
#include <optional>

namespace kartilo::photogrammetry {

// The input system of a processed folder, from its ".prj" files.
struct FolderReference {
  // The code for both EPSG fields; empty when it cannot be determined (and the user must type
  // the codes).
  std::optional<int> code;
  // What `in_EPSG` shows after the look-up: the code, "None" when none was found, or empty
  // when the folder has no ".prj" or its ".prj" files name different systems.
  QString inEpsgText;
  QString failure;  // why there is no code, for a log or the command line
};

// Reads every ".prj" directly in `folder` (a processed folder holds one for the base working
// copy and one per warped image); each names its code by its authority or through GDAL's
// matcher, and one that names none lets the raster of the same stem answer. The folder's code
// is the one they agree on; files that name none do not count against it.
FolderReference folderReference(const QString& folder);

// The code text for a DTM, as a base image's is found (the ".prj" beside it, its path less the
// last four characters plus ".prj", or the raster itself): "None" when a ".prj" is there but
// no code is found, "0" when there is none and the raster names no code either. A unit's or
// datum's code is never taken for the DTM's.
QString dtmProviderEpsg(const QString& dtmPath);

}  // namespace kartilo::photogrammetry

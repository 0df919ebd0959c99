#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "common/toolkit_config.h"
#include "kartilo-sift/core/engine_invocation.h"
#include "kartilo-sift/core/georeferenced_photo.h"
#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// One georeferencing run as values, whether the window's fields or the command line's options
// gave them. The run reads nothing else.
struct RunOptions {
  QString basePath;
  // The dataset images in the order they are matched; a comma is part of a name like any other
  // character.
  QStringList datasetPaths;
  // Receives every file of the run; must exist.
  QString outputFolder;
  // The base image's EPSG code. None: the base has no code, and the run works from the base's
  // own definition when it has one, otherwise without georeferencing.
  std::optional<int> baseEpsg;
  // Reproject the base working copy into this system; none keeps the base's.
  std::optional<int> outputEpsg;
  // Longer side of the working copies in pixels; ignored at full resolution.
  int subsampling = 500;
  bool fullResolution = false;
  QString detector = QStringLiteral("SIFT");  // "SuperGLUE" starts gluematch
  // Empty: the one that suits the detector's descriptors (defaultMatcherFor).
  QString matcher;
  // Counter-clockwise turn of the dataset images, whole degrees.
  int rotation = 0;
  bool kml = true;
  // The control points again in pixels of the user's photos (only when subsampling).
  bool saveOriginal = false;
  // Each matched photo also as a colour GeoTIFF, draped in its KML footprint.
  bool geotiff = false;
  // How the GeoTIFF bends the photo onto the map.
  PhotoWarp warp = PhotoWarp::Homography;
  // Measure the full-size control points again on the original images; implies saveOriginal.
  bool refine = false;
  // A terrain model under the base: each photo is then placed by a camera fitted to its
  // matches over the terrain (falling back to the homography where no camera fits), with a true
  // orthophoto. Empty: photos are placed by their homography.
  QString dtmPath;
  // The terrain model's EPSG code, when neither it nor a ".prj" beside it names its system.
  std::optional<int> dtmEpsg;
  // A CSV of rough photo positions (name,x,y[,radius]) that narrows the search on a large
  // base; empty: none. In the base's system unless positionsEpsg names another.
  QString positionsPath;
  std::optional<int> positionsEpsg;
  // Where the reduced levels of a large base and the engine's index of their features are
  // kept; empty: "base_index" in the output folder.
  QString baseIndexFolder;

  // Where the previews' "temp" folder lives: the toolkit's per-user folder.
  QString apppath;
  // The matchers to start; empty: "featmatch" and "gluematch" of the installation folder.
  QString featmatchProgram;
  QString gluematchProgram;
  // How long one matcher may run before it is stopped, in milliseconds.
  int waitMs = 30000;
  // How many dataset images are matched at once (working copy and matcher); 1 keeps the whole
  // run on the calling thread, as a window needs it.
  int jobs = 1;
  // Photos whose complete results of an earlier run into the same folder were made from the
  // same photo, base and settings are carried over instead of matched again.
  bool skipDone = false;
  // "K/N" when the photos are the K-th of N parts of a longer list; stated in the log and the
  // run record.
  QString shard;
  // Where the reference-system texts come from; nullptr means ToolkitConfig::current().
  const common::ToolkitConfig* toolkitConfig = nullptr;
};

// The code as the window's `recognized_EPSG` shows it: "00000" for none.
QString epsgText(const std::optional<int>& code);
// All digits give a code ("00000" none); anything else gives none.
std::optional<int> epsgCode(const QString& text);

// How the working copies of the run are made (the base's definition when it has no code is
// detected by the run).
PreparationOptions preparationOptions(const RunOptions& options);
// How the matcher is started for each dataset image.
EngineOptions engineOptions(const RunOptions& options);

}  // namespace kartilo::sift

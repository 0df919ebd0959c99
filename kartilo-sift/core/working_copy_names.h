#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// The stem every name of a run is derived from: the file name without its last four
// characters, as if every extension had three letters ("site.jpg" -> "site", "site.tiff" ->
// "site."). Names shorter than four characters give an empty stem.
QString fileStem(const QString& path);

// `name` with its last four characters replaced by `suffix` (".prj" beside "SCALED_x.png").
QString replaceLastFour(const QString& name, const QString& suffix);

// The size a raster of `full` pixels is brought to for the subsampling value `s`: the longer
// side becomes s and the other keeps the aspect, fractions dropped (300 x 200, s = 500 ->
// 500 x 333). A side never drops below one pixel. Throws std::invalid_argument for s <= 0 or an
// empty size.
QSize subsamplingTarget(QSize full, int s);

// The longest side a working copy can have: its data is JPEG, which holds at most 65500 pixels
// a side. Subsampling above it is refused before any work.
inline constexpr int kMostWorkingCopySide = 65500;

// What a subsampled working copy's name begins with; at full resolution it has none.
inline const QString kSubsampledPrefix = QStringLiteral("SCALED_");

// "SCALED_" before the stem when subsampling, the bare stem at full resolution; then
// `extension` (with its dot), in `outputFolder`. The result is absolute.
QString workingCopyPath(const QString& outputFolder, const QString& inputPath, bool fullResolution,
                        const QString& extension);

// Whether the base image has a reference system: an EPSG code, or "00000" with a definition.
bool baseIsReferenced(const PreparationOptions& options);
// "EPSG:<recognized>" for a base with a code, the definition of one without.
QString sourceSystem(const PreparationOptions& options);
// "EPSG:<output>" when the output code is all digits, else empty.
QString outputSystem(const PreparationOptions& options);
// Whether the base working copy is warped into another system (GeoTIFF with ".tfw") rather
// than kept in the recognised one (PNG with ".wld").
bool baseIsReprojected(const PreparationOptions& options);

// Every file the base working copy consists of, the copy first: for a referenced base also
// its ".prj" and its world file.
QStringList baseWorkingCopyFiles(const QString& basePath, const PreparationOptions& options);

// How a dataset image is read: the image library gives a JPEG copy, GDAL a PNG one.
enum class PreparationWay { ImageLibrary, Gdal };
QString datasetWorkingCopyPath(const QString& datasetPath, const PreparationOptions& options,
                               PreparationWay way);

}  // namespace kartilo::sift

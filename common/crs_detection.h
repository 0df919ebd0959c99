#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

#include "common/gdal_dataset.h"
#include "common/reference_system.h"

namespace kartilo::common {

// Where a recognised system came from.
enum class ReferenceSource {
  None,            // nothing recognised
  ProjectionFile,  // the ".prj" beside the image
  Raster,          // the raster's own georeferencing, read through GDAL
};

// What is known about the reference system of a base image.
struct BaseImageReference {
  // The EPSG code, 0 when the system has none or none was recognised.
  int code = 0;
  // The system itself: the EPSG catalogue's when it has a code, otherwise the image's own
  // definition (a national grid given by its parameters), which still converts; none when the
  // image names no system at all.
  ReferenceSystem system;
  ReferenceSource source = ReferenceSource::None;
  // The larger side of the raster, set only when the raster itself had to be asked (no code in
  // the projection file) and its size could be read: by GDAL when both sides exceed one pixel,
  // otherwise by the image library when GDAL cannot open the file. Empty: keep the slider as it
  // is.
  std::optional<int> sliderMaximum;
  // Why no code was recognised, for a log; empty when a code was found.
  QString failure;

  bool recognized() const { return code > 0; }
  // Whether the image is in a known system, with or without EPSG code.
  bool georeferenced() const { return !system.isNone(); }
  // The code in decimal, or "00000" when none was recognised.
  QString codeText() const;
};

// A projection file that exists but cannot be read. Every other failure of detection ends as
// "nothing recognised".
class ProjectionFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The projection file that belongs to an image: the path without its last four characters
// (".tif", ".png", but also "tiff" of ".tiff") followed by ".prj".
QString projectionFilePath(const QString& imagePath);

// The system a projection file's text describes (ESRI WKT, OGC WKT or a PROJ string): 3857 for
// either name of the Web Mercator projection ("WGS_1984_Web_Mercator_Auxiliary_Sphere",
// "Pseudo-Mercator") without parsing; otherwise as ReferenceSystem::fromDefinition identifies
// it. None when the text describes no system.
ReferenceSystem referenceSystemFromProjectionText(const QByteArray& text);
// Its EPSG code alone, 0 when it has none.
int epsgFromProjectionText(const QByteArray& text);

// The system of the projection file beside `imagePath`: none when there is no such file.
// Throws ProjectionFileError when it exists but cannot be read.
ReferenceSystem projectionFileSystem(const QString& imagePath);

// The raster's own system as GDAL reads it; none when it has none.
ReferenceSystem rasterReferenceSystem(GDALDatasetH dataset);

// Opens a raster with its georeferencing: the raster's own geotransform, or else the world
// file beside it (".wld", or the extension's own form: ".tfw", ".jgw", ".jpw", ".pgw"), which
// GDAL itself reads only for some formats. Throws GdalError when GDAL cannot open the file.
// A raster georeferenced by a side file is given as an in-memory virtual copy that carries it.
GdalDataset openGeoreferencedRaster(const QString& path);

// The reference system of a base image, from the image and its side files, in this order: a
// ".prj" whose text names its own code (or Web Mercator); the raster's own code (its authority,
// or GDAL's matcher); the ".prj" identified by GDAL's matcher; and when none of these gives a
// code, the ".prj"'s or the raster's own definition, with code 0.
// Never throws for an image that cannot be read or has no reference system; throws
// ProjectionFileError when the projection file exists but cannot be opened for reading.
BaseImageReference detectBaseImageReference(const QString& imagePath);

}  // namespace kartilo::common

#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace kartilo::sift {

// The picture as the image library (Qt's readers, the TIFF one from qt5-image-formats-plugins)
// decodes it, recognised by content rather than by extension; nullopt when the image library
// cannot read it faithfully, which sends previews and dataset images to GDAL.
//
// "Faithfully" excludes more than what Qt refuses outright. Qt's TIFF reader falls back on
// libtiff's RGBA conversion, which accepts multi-band and high-bit-depth layouts but keeps
// only the top 8 bits of the first bands: a 16-bit four-band GeoTIFF comes out as a dark grey
// picture. So a TIFF is taken only when GDAL sees 8-bit grey, grey and alpha, palette, RGB or
// RGBA bands, or a single 16-bit grey band (read as Grayscale16). Pictures decoded with more
// than 8 bits per colour channel (16-bit RGB PNG or TIFF) are declined too: GDAL's per-band
// stretch gives the engine more contrast than cutting them to their top bits.
//
// Throws common::ImageFileError before decoding anything when `path` is no regular file or its
// header declares more pixels than the toolkit decodes, and after a failed read when the
// declared pixels do not fit in memory.
std::optional<QImage> readWithImageLibrary(const QString& path);

}  // namespace kartilo::sift

#pragma once

#include <QSize>
#include <QString>
#include <optional>

namespace kartilo::sift {

// The focal length of the photo as stored, in its pixels, from its EXIF block: the focal length
// with the focal plane's resolution (scaled when the photo was resized from the camera's
// image), else the 35 mm equivalent over the photo's diagonal. None when the photo has neither
// or cannot be read: the fit then finds the focal length from the matches.
std::optional<double> exifFocalPixels(const QString& photo, QSize storedSize);

}  // namespace kartilo::sift

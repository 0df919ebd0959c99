#include "kartilo-sift/core/run_progress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace kartilo::sift {

RunProgress runProgress(int images) {
  if (images <= 1) return {50, {95}};
  // Halves go to the even neighbour, as the share was always rounded.
  const int share = static_cast<int>(std::nearbyint(89.0 / images));
  RunProgress progress{share + 5, {}};
  for (int i = 1; i <= images; ++i) progress.afterEach.append(share * i + 10);
  return progress;
}

QStringList finalCountLog(int matched, int images, int notFlat) {
  // A photo on ground that is not flat matched, but one homography puts it off where the ground
  // rises or falls: the run is no success for it.
  const QString relief =
      notFlat == 0 ? QString()
      : notFlat == 1
          ? QStringLiteral(" The ground under %1 is not flat (listed above): one homography "
                           "places it off where the ground rises or falls; a terrain model "
                           "would place it right.")
                .arg(images == 1 ? QStringLiteral("the image") : QStringLiteral("one image"))
          : QStringLiteral(" The ground under %1 images is not flat (listed above): one "
                           "homography places them off where the ground rises or falls; a "
                           "terrain model would place them right.")
                .arg(notFlat);
  if (matched >= images) {
    if (notFlat == 0) {
      return {QStringLiteral("All images have been correctly processed.\n"),
              QStringLiteral("\nPROCESS COMPLETED!!")};
    }
    return {(images == 1 ? QStringLiteral("The image matched.")
                         : QStringLiteral("All %1 images matched.").arg(images)) +
                relief,
            QStringLiteral("\nPROCESS ENDED: %1 OF %2 MATCHED ON GROUND THAT IS NOT FLAT.")
                .arg(notFlat)
                .arg(images == 1 ? QStringLiteral("1 IMAGE")
                                 : QStringLiteral("%1 IMAGES").arg(images))};
  }
  const QString retry = QStringLiteral("\nChange settings or scaling and try again.");
  if (matched == 0) {
    return {(images == 1 ? QStringLiteral("The image did not match the base image (see above).")
                         : QStringLiteral("None of the %1 images matched the base image (see "
                                          "above).")
                               .arg(images)) +
                retry,
            QStringLiteral("\nPROCESS ENDED: NO IMAGE MATCHED.")};
  }
  const int unmatched = images - matched;
  return {QStringLiteral("%1 of %2 images did not match the base image (listed above).")
                  .arg(unmatched)
                  .arg(images) +
              relief + retry,
          QStringLiteral("\nPROCESS ENDED: %1 OF %2 IMAGES MATCHED.").arg(matched).arg(images)};
}

void cleanwhendone(const ImageOutputNames& names) {
  QFile::remove(names.engineMatches);
  QFile::remove(names.engineCorners);
}

}  // namespace kartilo::sift

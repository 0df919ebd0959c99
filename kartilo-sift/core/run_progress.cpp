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

QStringList finalCountLog(int matched, int images) {
  if (matched >= images) {
    return {QStringLiteral("All images have been correctly processed.\n"),
            QStringLiteral("\nPROCESS COMPLETED!!")};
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
              retry,
          QStringLiteral("\nPROCESS ENDED: %1 OF %2 IMAGES MATCHED.").arg(matched).arg(images)};
}

void cleanwhendone(const ImageOutputNames& names) {
  QFile::remove(names.engineMatches);
  QFile::remove(names.engineCorners);
}

}  // namespace kartilo::sift

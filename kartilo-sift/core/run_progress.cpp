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
  if (matched < images) {
    return {"All images have been correctly processed",
            "but some files did not match with the base image.\nChange settings or scaling and "
            "try again."};
  }
  if (matched > images) {
    return {"All images have been correctly processed",
            "but some files were probably left from previous processing. We strongly suggest to "
            "start with an empty folder to avoid problems."};
  }
  return {"All images have been correctly processed.\n"};
}

void cleanwhendone(const ImageOutputNames& names) {
  QFile::remove(names.engineMatches);
  QFile::remove(names.engineCorners);
}

}  // namespace kartilo::sift

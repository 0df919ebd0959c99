#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "kartilo-sift/core/image_output_names.h"

namespace kartilo::sift {

// The progress bar of a run with `images` dataset images: the value before the first engine run
// and after each one. A batch shares 89 points between its images, rounded half to even (two
// images: 49, then 54 and 98); a single image goes 50, then 95.
struct RunProgress {
  int beforeFirst = 0;
  QList<int> afterEach;
};
RunProgress runProgress(int images);

// The log lines that close a run, from the number of images that matched in this run and the
// number of dataset images. Only a run in which every image matched ends with the success lines;
// otherwise the last line says how many matched, so that a log read alone never claims success.
QStringList finalCountLog(int matched, int images);

// Deletes the engine's match and corner files of one dataset image from the output folder.
void cleanwhendone(const ImageOutputNames& names);

}  // namespace kartilo::sift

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

// The log lines that close a run, from the number of images that matched, the number of dataset
// images and how many of the matched ones lie on ground that is not flat (groundNotFlat). Only a
// run in which every image matched on flat ground ends with the success lines; otherwise the
// last line says how many matched, or how many lie on ground that is not flat, so that a log
// read alone never claims success.
QStringList finalCountLog(int matched, int images, int notFlat = 0);

// Deletes the engine's match and corner files of one dataset image from the output folder.
void cleanwhendone(const ImageOutputNames& names);

}  // namespace kartilo::sift

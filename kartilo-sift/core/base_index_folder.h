#pragma once

#include <QString>

#include "kartilo-sift/core/base_excerpt.h"
#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// The files GDAL reads for `base` (the image, its side files, every source of a VRT), each
// with its size and modification time, one a line: a base whose text differs has changed.
QString baseFilesSignature(const QString& base);

// A reduced level of the base kept in the base index folder, with the engine's index of its
// features beside it.
struct CoarseLevel {
  int factor = 1;  // base pixels per level pixel
  QString image;   // the level's grey copy, with its world and projection files
  QString index;   // the engine's features of it for the run's detector (made by the engine)
  bool reused = false;  // kept from an earlier photo or run: the base's files are unchanged
};

// The level `factor` of `base` in `folder` (made when missing). A level whose recorded
// signature (baseFilesSignature, the factor and the level's size) is not the base's now is made
// again, and its features' index goes with it: the engine would also refuse it, as it was made
// from another image file. Not for concurrent use on one folder: the run prepares the levels
// before its photos. Throws GdalError or common::FileWriteError.
CoarseLevel prepareCoarseLevel(const QString& folder, const QString& base, const BaseGrid& grid,
                               int factor, const QString& detector, const QString& projection,
                               const PreparationLog& log);

}  // namespace kartilo::sift

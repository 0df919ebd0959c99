/*
 * Keeps a reduced copy of the base in a folder and decides whether one made before can serve
 * again. prepareCoarseLevel compares the signature file beside the level with a text built now
 * from the factor, the level's size and baseFilesSignature. On a match the files stay as they are;
 * otherwise the old signature and indexes go, and the image and then its signature are written
 * anew.
 */
#include "kartilo-sift/core/base_index_folder.h"

#include <cpl_string.h>
#include <gdal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/atomic_file.h"
#include "common/gdal_dataset.h"
#include "kartilo-sift/core/base_search_plan.h"

namespace kartilo::sift {
namespace {

// A file that cannot be opened reads as empty, which equals no signature, as those begin with
// "level"; the level is then made again.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

QString baseFilesSignature(const QString& base) {
  const common::GdalErrorCapture capture;
  const common::GdalDataset raster = common::openRaster(base);
  QStringList files;
  char** list = GDALGetFileList(raster.get());
  for (char** name = list; name != nullptr && *name != nullptr; ++name) {
    files << QFileInfo(QString::fromUtf8(*name)).absoluteFilePath();
  }
  CSLDestroy(list);
  // A world file GDAL did not list still places the base.
  for (const QString& side : {QStringLiteral(".tfw"), QStringLiteral(".wld"),
                              QStringLiteral(".prj")}) {
    const QString path = QFileInfo(base).absoluteFilePath();
    const QString beside = path.left(path.lastIndexOf('.')) + side;
    if (QFileInfo::exists(beside)) files << beside;
  }
  // GDAL may already have listed a side file added above, and its order is not relied on: one
  // entry per path, sorted, gives the same text for the same files.
  files.removeDuplicates();
  files.sort();
  QString signature;
  for (const QString& file : files) {
    const QFileInfo info(file);
    signature += QStringLiteral("%1\t%2\t%3\n")
                     .arg(file)
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
  }
  return signature;
}

CoarseLevel prepareCoarseLevel(const QString& folder, const QString& base, const BaseGrid& grid,
                               int factor, const QString& detector, const QString& projection,
                               const PreparationLog& log) {
  const QDir dir(folder);
  const QString stem = QStringLiteral("level_%1").arg(factor);
  CoarseLevel level;
  level.factor = factor;
  level.image = dir.absoluteFilePath(stem + QStringLiteral(".tif"));
  // The index is only named here: for factor 8 and a detector X it is "level_8_X.index", so
  // detectors share the image but not the features.
  level.index = dir.absoluteFilePath(stem + '_' + detector + QStringLiteral(".index"));
  const QString signaturePath = dir.absoluteFilePath(stem + QStringLiteral(".signature"));
  const QSize size = coarseLevelSize(grid.size, factor);
  const QByteArray signature =
      QStringLiteral("level %1 of %2 x %3 pixels\n%4")
          .arg(factor)
          .arg(size.width())
          .arg(size.height())
          .arg(baseFilesSignature(base))
          .toUtf8();
  if (QFileInfo::exists(level.image) && readAll(signaturePath) == signature) {
    level.reused = true;
    if (log) {
      log(QStringLiteral("Base level 1/%1 (%2 x %3 px) reused from \"%4\": the base's files are "
                         "unchanged.")
              .arg(factor)
              .arg(size.width())
              .arg(size.height())
              .arg(QDir::toNativeSeparators(folder)));
    }
    return level;
  }
  // Whatever was made from an earlier base goes before the new level is written.
  QFile::remove(signaturePath);
  // Indexes of other detectors go too, since they describe the old image. The underscore keeps
  // factors apart: "level_8_*.index" does not take "level_80_X.index".
  for (const QString& index : dir.entryList({stem + QStringLiteral("_*.index")}, QDir::Files)) {
    QFile::remove(dir.absoluteFilePath(index));
  }
  writeBaseExcerpt(base, grid, QRect(QPoint(0, 0), grid.size), size, level.image, projection);
  // Comes after the image: a run that ends before this line leaves no signature, and the next one
  // makes the level again.
  common::writeFileAtomically(signaturePath, signature);
  if (log) {
    log(QStringLiteral("Base level 1/%1 (%2 x %3 px) written to \"%4\"; its features are "
                       "computed with the first photo.")
            .arg(factor)
            .arg(size.width())
            .arg(size.height())
            .arg(QDir::toNativeSeparators(folder)));
  }
  return level;
}

}  // namespace kartilo::sift

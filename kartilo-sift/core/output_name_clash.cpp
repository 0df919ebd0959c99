/*
 * Works out the file names that every input of a run would write and throws at the first name
 * claimed twice. The writers are listed in a fixed order, first the base, then the run's own
 * report and overview, then the photos as given. Their names then go through one table from
 * normalised path to writer, so a clash can be reported with both sides named.
 */
#include "kartilo-sift/core/output_name_clash.h"

#include <QDir>
#include <QHash>

#include "kartilo-sift/core/image_output_names.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

// Windows' file systems do not tell "A.jpg" from "a.jpg".
QString nameKey(const QString& path) {
#ifdef Q_OS_WIN
  return QDir::cleanPath(path).toCaseFolded();
#else
  return QDir::cleanPath(path);
#endif
}

QStringList baseNames(const QString& basePath, const PreparationOptions& options) {
  const QString copy = baseWorkingCopyFiles(basePath, options).front();
  // The warped photos' world files are copied from the ".wld", which is kept as ".tfw" too.
  return {copy, replaceLastFour(copy, QStringLiteral(".prj")),
          replaceLastFour(copy, QStringLiteral(".wld")),
          replaceLastFour(copy, QStringLiteral(".tfw"))};
}

QStringList photoNames(const QString& photo, const PreparationOptions& options) {
  QStringList names;
  // The names of both ways are joined, so a clash is refused even if only one way would produce
  // it.
  for (const PreparationWay way : {PreparationWay::ImageLibrary, PreparationWay::Gdal}) {
    names << imageOutputNames(options.outputFolder, photo, options.fullResolution, way).all();
  }
  // The two ways can share names. Left in twice, such a name would be reported as the photo
  // clashing with itself.
  names.removeDuplicates();
  return names;
}

}  // namespace

void refuseSharedOutputNames(const QString& basePath, const QStringList& datasetPaths,
                             const PreparationOptions& options) {
  struct Writer {
    QString description;
    QStringList names;
  };
  std::vector<Writer> writers;
  writers.push_back({QStringLiteral("the base image \"%1\"").arg(QDir::toNativeSeparators(basePath)),
                     baseNames(basePath, options)});
  writers.push_back({QStringLiteral("the run's own report and overview"),
                     {runReportPath(options.outputFolder), overviewPath(options.outputFolder)}});
  for (const QString& photo : datasetPaths) {
    writers.push_back({QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(photo)),
                       photoNames(photo, options)});
  }

  QHash<QString, std::size_t> writerOf;
  for (std::size_t index = 0; index < writers.size(); ++index) {
    for (const QString& name : writers[index].names) {
      const QString key = nameKey(name);
      // A second sighting is a clash whoever the first writer was, so the names within one writer
      // must differ.
      const auto earlier = writerOf.constFind(key);
      if (earlier == writerOf.constEnd()) {
        writerOf.insert(key, index);
        continue;
      }
      throw OutputNameClashError(
          QStringLiteral("%1 and %2 would write the same output file \"%3\". Rename one of "
                         "them, or match them in separate runs with separate output folders. "
                         "Nothing was written.")
              .arg(writers[*earlier].description, writers[index].description,
                   QDir::toNativeSeparators(name))
              .toStdString());
    }
  }
}

}  // namespace kartilo::sift

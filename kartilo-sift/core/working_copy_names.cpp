#include "kartilo-sift/core/working_copy_names.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace kartilo::sift {

QString fileStem(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return name.left(std::max(0, int(name.size()) - 4));
}

QString replaceLastFour(const QString& name, const QString& suffix) {
  return name.left(std::max(0, int(name.size()) - 4)) + suffix;
}

QSize subsamplingTarget(QSize full, int s) {
  if (s <= 0) throw std::invalid_argument("The subsampling size must be a whole number above 0.");
  if (full.isEmpty()) throw std::invalid_argument("An image without pixels cannot be subsampled.");
  const qint64 w = full.width();
  const qint64 h = full.height();
  if (w == h) return {s, s};
  if (w > h) return {s, int(std::max<qint64>(1, s * h / w))};
  return {int(std::max<qint64>(1, s * w / h)), s};
}

QString workingCopyPath(const QString& outputFolder, const QString& inputPath, bool fullResolution,
                        const QString& extension) {
  const QString prefix = fullResolution ? QString() : kSubsampledPrefix;
  return QDir(QFileInfo(outputFolder).absoluteFilePath())
      .absoluteFilePath(prefix + fileStem(inputPath) + extension);
}

}  // namespace kartilo::sift

namespace kartilo::sift {
namespace {

bool allDigits(const QString& text) {
  return !text.isEmpty() &&
         std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool baseIsReferenced(const PreparationOptions& options) {
  return options.recognizedEpsg != QLatin1String(common::kUnrecognizedEpsgText) ||
         !options.baseDefinition.isNone();
}

QString sourceSystem(const PreparationOptions& options) {
  if (options.recognizedEpsg == QLatin1String(common::kUnrecognizedEpsgText)) {
    return options.baseDefinition.userInput();
  }
  return QStringLiteral("EPSG:") + options.recognizedEpsg;
}

QString outputSystem(const PreparationOptions& options) {
  return allDigits(options.outputEpsg) ? QStringLiteral("EPSG:") + options.outputEpsg : QString();
}

bool baseIsReprojected(const PreparationOptions& options) {
  const QString output = outputSystem(options);
  return !output.isEmpty() && output != sourceSystem(options);
}

QStringList baseWorkingCopyFiles(const QString& basePath, const PreparationOptions& options) {
  if (!baseIsReferenced(options)) {
    return {workingCopyPath(options.outputFolder, basePath, options.fullResolution, ".tif")};
  }
  const QString copy = workingCopyPath(options.outputFolder, basePath, options.fullResolution,
                                       options.fullResolution ? ".tif" : ".png");
  return {copy, replaceLastFour(copy, ".prj"),
          replaceLastFour(copy, baseIsReprojected(options) ? ".tfw" : ".wld")};
}

QString datasetWorkingCopyPath(const QString& datasetPath, const PreparationOptions& options,
                               PreparationWay way) {
  return workingCopyPath(options.outputFolder, datasetPath, options.fullResolution,
                         way == PreparationWay::ImageLibrary ? ".jpg" : ".png");
}

}  // namespace kartilo::sift

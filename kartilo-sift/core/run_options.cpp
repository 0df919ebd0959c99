#include "kartilo-sift/core/run_options.h"

#include "kartilo-sift/core/matcher_choices.h"

#include "common/reference_system.h"

namespace kartilo::sift {

QString epsgText(const std::optional<int>& code) {
  return code ? QString::number(*code) : QString::fromLatin1(common::kUnrecognizedEpsgText);
}

std::optional<int> epsgCode(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  for (const QChar c : trimmed) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  bool isNumber = false;
  const int code = trimmed.toInt(&isNumber);
  if (!isNumber || code == 0) return std::nullopt;
  return code;
}

PreparationOptions preparationOptions(const RunOptions& options) {
  PreparationOptions preparation;
  preparation.subsampling = options.subsampling;
  preparation.fullResolution = options.fullResolution;
  preparation.outputFolder = options.outputFolder;
  preparation.recognizedEpsg = epsgText(options.baseEpsg);
  preparation.outputEpsg = options.outputEpsg ? QString::number(*options.outputEpsg) : QString();
  preparation.rotation = options.rotation;
  preparation.detector = options.detector;
  preparation.inputImages = QStringList{options.basePath} + options.datasetPaths;
  preparation.toolkitConfig = options.toolkitConfig;
  return preparation;
}

EngineOptions engineOptions(const RunOptions& options) {
  EngineOptions engine;
  engine.preparation = preparationOptions(options);
  engine.matcher =
      options.matcher.isEmpty() ? defaultMatcherFor(options.detector) : options.matcher;
  engine.featmatchProgram = options.featmatchProgram;
  engine.gluematchProgram = options.gluematchProgram;
  engine.waitMs = options.waitMs;
  return engine;
}

}  // namespace kartilo::sift

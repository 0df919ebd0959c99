#include "kartilo-sift/core/georeferencing_run.h"

#include <QFileInfo>

#include "common/crs_detection.h"
#include "common/image_file_check.h"
#include "kartilo-sift/core/control_points.h"
#include "kartilo-sift/core/engine_invocation.h"
#include "kartilo-sift/core/image_preparation.h"
#include "kartilo-sift/core/input_guard.h"
#include "kartilo-sift/core/original_photo_record.h"
#include "kartilo-sift/core/original_points_refinement.h"
#include "kartilo-sift/core/run_progress.h"

namespace kartilo::sift {
namespace {

constexpr char kRule[] = "##########################";

// A base shown as "00000" may still be in a known system that has no EPSG code; the run then
// works from its definition. A projection file that cannot be read leaves it without.
common::ReferenceSystem baseDefinition(const QString& base, const QString& recognizedEpsg) {
  if (recognizedEpsg != QLatin1String(common::kUnrecognizedEpsgText)) return {};
  try {
    return common::detectBaseImageReference(base).system;
  } catch (const common::ProjectionFileError&) {
    return {};
  }
}

// The system of the base working copy's world file, which the footprint converts from.
common::ReferenceSystem mapSystem(const PreparationOptions& preparation) {
  try {
    if (baseIsReprojected(preparation)) {
      return common::ReferenceSystem::fromEpsgText(preparation.outputEpsg);
    }
    if (preparation.recognizedEpsg != QLatin1String(common::kUnrecognizedEpsgText)) {
      return common::ReferenceSystem::fromEpsgText(preparation.recognizedEpsg);
    }
  } catch (const common::ReferenceSystemError&) {
    // An unknown code: the footprint says it cannot convert.
    return {};
  }
  return preparation.baseDefinition;
}

}  // namespace

RunOutcome runGeoreferencing(const RunSettings& settings, const RunReporting& reporting) {
  const auto log = [&reporting](const QString& entry) {
    if (reporting.log) reporting.log(entry);
  };
  const auto progress = [&reporting](int percent) {
    if (reporting.progress) reporting.progress(percent);
  };
  const auto keepResponsive = [&reporting] {
    if (reporting.keepResponsive) reporting.keepResponsive();
  };

  const RunInputs& inputs = settings.inputs;
  const QStringList datasets = datasetPaths(inputs.datasetFiles);
  const QString base = QFileInfo(inputs.basePath).absoluteFilePath();

  EngineOptions engine;
  PreparationOptions& preparation = engine.preparation;
  preparation.subsampling = inputs.subsampling.toInt();
  preparation.fullResolution = inputs.fullResolution;
  preparation.outputFolder = inputs.outputFolder;
  preparation.recognizedEpsg = inputs.recognizedEpsg;
  preparation.outputEpsg = inputs.outputEpsg;
  preparation.rotation = settings.rotation;
  preparation.detector = inputs.detector;
  preparation.inputImages = QStringList{base} + datasets;
  preparation.toolkitConfig = settings.toolkitConfig;
  engine.matcher = settings.matcher;
  engine.featmatchProgram = settings.featmatchProgram;
  engine.gluematchProgram = settings.gluematchProgram;
  engine.waitMs = settings.waitMs;
  preparation.baseDefinition = baseDefinition(base, inputs.recognizedEpsg);
  const bool saveOriginal = settings.saveOriginal || settings.refine;
  ControlPointOptions controlPoints{settings.kml, saveOriginal, inputs.recognizedEpsg};
  controlPoints.mapSystem = mapSystem(preparation);

  refuseRunOverwritingInputs(base, datasets, preparation);
  // Before the base is prepared, so a named pipe among the datasets stops the run at once.
  for (const QString& image : QStringList{base} + datasets) common::requireRegularImageFile(image);
  log(kRule);
  log("Preparing Base Image...");
  progress(5);
  const PreparedImage baseCopy = prepare_images(base, ImageRole::Base, preparation, reporting.log);
  progress(10);
  keepResponsive();

  const bool batch = inputs.datasetFiles.contains(',');
  const RunProgress steps = runProgress(batch ? datasets.size() : 1);
  progress(steps.beforeFirst);
  for (int i = 0; i < datasets.size(); ++i) {
    if (batch) {
      log(kRule);
      log("BaseImage & Image #" + QString::number(i + 1));
    }
    const MatchRun match = run_featmatch(baseCopy.path, datasets[i], engine, reporting.log);
    conv_loc2geo(baseCopy.path, match.datasetCopy.path, match.datasetCopy.sx, match.datasetCopy.sy,
                 controlPoints, reporting.log);
    if (saveOriginal) recordOriginalPhoto(match.datasetCopy.path, datasets[i], settings.rotation);
    if (settings.refine) {
      const QString entry = refineOriginalControlPoints(
          {base, baseCopy.path, datasets[i], match.datasetCopy.path, match.datasetCopy.sx,
           match.datasetCopy.sy, settings.rotation, inputs.fullResolution,
           baseIsReprojected(preparation)});
      if (!entry.isEmpty()) log(entry);
    }
    progress(steps.afterEach[i]);
  }

  RunOutcome outcome;
  outcome.images = datasets.size();
  outcome.cornerFiles = countCornerFiles(inputs.outputFolder);
  for (const QString& line : finalCountLog(outcome.cornerFiles, outcome.images)) log(line);
  progress(100);
  log("\nPROCESS COMPLETED!!");
  for (const QString& dataset : inputs.datasetFiles.split(',')) {
    cleanwhendone(inputs.outputFolder, dataset, inputs.fullResolution);
  }
  return outcome;
}

}  // namespace kartilo::sift

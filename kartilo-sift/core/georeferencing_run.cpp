#include "kartilo-sift/core/georeferencing_run.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPolygonF>
#include <optional>

#include "common/crs_detection.h"
#include "common/image_file_check.h"
#include "kartilo-sift/core/control_points.h"
#include "kartilo-sift/core/engine_invocation.h"
#include "kartilo-sift/core/gdal_calls.h"
#include "kartilo-sift/core/georeferenced_photo.h"
#include "kartilo-sift/core/image_output_names.h"
#include "kartilo-sift/core/image_preparation.h"
#include "kartilo-sift/core/input_guard.h"
#include "kartilo-sift/core/matcher_outputs.h"
#include "kartilo-sift/core/original_photo_record.h"
#include "kartilo-sift/core/run_progress.h"
#include "kartilo-sift/core/working_copy_names.h"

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

// The matched photo's mapping onto the base working copy as the engine's corners give it: four
// corners fix a homography (none when they do not). For photos matched without a turn.
std::optional<ImageControlPoints> matchedPhoto(const QString& photo, const MatchRun& match,
                                               const ImageOutputNames& names,
                                               const QString& baseCopy,
                                               const common::ReferenceSystem& mapSystem) {
  ImageControlPoints points;
  points.photo = QFileInfo(photo).absoluteFilePath();
  points.workingCopy = match.datasetCopy.path;
  points.workingCopySize = QImageReader(match.datasetCopy.path).size();
  points.originalSize = rasterSize(openRaster(photo).get());
  points.originalToPhoto =
      QTransform::fromScale(1.0 / match.datasetCopy.sx, 1.0 / match.datasetCopy.sy);
  points.corners = readCorners(names.engineCorners);
  // The engine counts from pixel centres; these positions count from the top-left corner.
  const double w = points.workingCopySize.width();
  const double h = points.workingCopySize.height();
  QPolygonF from{
      {QPointF(0.5, 0.5), QPointF(w + 0.5, 0.5), QPointF(w + 0.5, h + 0.5), QPointF(0.5, h + 0.5)}};
  QPolygonF to;
  for (const QPointF& corner : points.corners) to << corner + QPointF(0.5, 0.5);
  if (!QTransform::quadToQuad(from, to, points.photoToBase)) return std::nullopt;
  const QString world = replaceLastFour(baseCopy, QStringLiteral(".tfw"));
  if (QFileInfo::exists(world)) points.baseWorld = readWorldFile(world);
  points.mapSystem = mapSystem;
  return points;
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
  ControlPointOptions controlPoints{settings.kml, settings.saveOriginal, inputs.recognizedEpsg};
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
    const ImageOutputNames names = imageOutputNames(inputs.outputFolder, datasets[i],
                                                    inputs.fullResolution, match.datasetCopy.way);
    ControlPointOptions imageControlPoints = controlPoints;
    const bool geotiff = settings.geotiff && match.matched;
    const bool turned = settings.rotation % 360 != 0;
    // The match gives the base working copy the world file the footprint reads.
    const bool baseOnMap =
        QFileInfo::exists(replaceLastFour(baseCopy.path, QStringLiteral(".tfw")));
    // The footprint names the reduced photo it drapes, so the photo is there first. The corners
    // of a turned photo's footprint are those of its turned working copy, not the photo's.
    if (geotiff && !turned && settings.kml && baseOnMap && !controlPoints.mapSystem.isNone()) {
      writeOverlayImage(datasets[i], names.overlayImage);
      imageControlPoints.overlayImage = names.overlayImage;
    }
    conv_loc2geo(baseCopy.path, match.datasetCopy.path, match.datasetCopy.sx, match.datasetCopy.sy,
                 imageControlPoints, reporting.log);
    if (geotiff && turned) {
      log("No GeoTIFF of a turned dataset image.\n\n");
    } else if (geotiff) {
      const std::optional<ImageControlPoints> placed =
          matchedPhoto(datasets[i], match, names, baseCopy.path, controlPoints.mapSystem);
      if (placed) {
        writeGeoreferencedPhoto(*placed, names.geotiff, reporting.log);
      } else {
        log("No GeoTIFF: the matcher's corners fix no homography.\n\n");
      }
    }
    if (settings.saveOriginal)
      recordOriginalPhoto(match.datasetCopy.path, datasets[i], settings.rotation);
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

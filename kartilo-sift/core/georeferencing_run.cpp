#include "kartilo-sift/core/georeferencing_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>

#include "common/crs_detection.h"
#include "common/image_file_check.h"
#include "kartilo-sift/core/control_point_model.h"
#include "kartilo-sift/core/control_points.h"
#include "kartilo-sift/core/engine_invocation.h"
#include "kartilo-sift/core/georeferenced_photo.h"
#include "kartilo-sift/core/image_output_names.h"
#include "kartilo-sift/core/image_preparation.h"
#include "kartilo-sift/core/images_in_order.h"
#include "kartilo-sift/core/input_guard.h"
#include "kartilo-sift/core/kml_footprint.h"
#include "kartilo-sift/core/matcher_ending.h"
#include "kartilo-sift/core/matcher_outputs.h"
#include "kartilo-sift/core/original_photo_record.h"
#include "kartilo-sift/core/original_points_refinement.h"
#include "kartilo-sift/core/overview_picture.h"
#include "kartilo-sift/core/quality_log.h"
#include "kartilo-sift/core/residual_table.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/run_progress.h"
#include "kartilo-sift/core/run_report.h"
#include "kartilo-sift/core/run_results.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

constexpr char kRule[] = "##########################";

// A base without EPSG code may still be in a known system that has none; the run then works
// from its definition. A projection file that cannot be read leaves it without.
common::ReferenceSystem baseDefinition(const QString& base, const std::optional<int>& epsg) {
  if (epsg) return {};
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
    // Preparing the base refuses an unknown code before anything is written; were one to come
    // this far, the footprint would say it has no reference system rather than guess one.
    return {};
  }
  return preparation.baseDefinition;
}

// Every name this image could have left, whichever way its working copy was made, except the
// run's inputs: at full resolution the other way's working copy may be the photo itself.
QStringList everyOutputOf(const QString& photo, const RunOptions& options,
                          const QStringList& inputImages) {
  QStringList names;
  for (const PreparationWay way : {PreparationWay::ImageLibrary, PreparationWay::Gdal}) {
    for (const QString& name :
         imageOutputNames(options.outputFolder, photo, options.fullResolution, way).all()) {
      try {
        refuseInputOverwrite({name}, inputImages);
      } catch (const InputOverwriteError&) {
        continue;
      }
      names << name;
    }
  }
  names.removeDuplicates();
  return names;
}

// An image that did not match leaves nothing: a warped copy, points or footprint of an earlier
// match beside this run's results would pass for them.
void removeOutputs(const QStringList& names) {
  for (const QString& name : names) {
    if (QFileInfo::exists(name) && !QFile::remove(name)) {
      throw RunFileError(QStringLiteral("Cannot delete \"%1\" of an earlier run. Close the "
                                        "program that holds it or check the folder's rights.")
                             .arg(name)
                             .toStdString());
    }
  }
}

struct ImageRun {
  const RunOptions& options;
  const EngineOptions& engine;
  const QString& baseCopy;
  const common::ReferenceSystem& mapSystem;
  const RunReporting& reporting;

  // The part that may run beside other images: the working copy and the matcher.
  MatchRun match(const QString& photo, const PreparationLog& imageLog) const {
    return run_featmatch(baseCopy, photo, engine, imageLog);
  }

  // The rest, in image order on the run's thread: it shares the footprint's spatial references.
  ImageResult finish(const QString& photo, const MatchRun& match) const {
    ImageResult result;
    result.photo = photo;
    result.names = match.names;
    readControlPoints(match, result);
    if (!result.matched) {
      removeOutputs(everyOutputOf(photo, options, engine.preparation.inputImages));
      return result;
    }
    std::optional<FullResolutionRefinement> refined = refine(result);
    writeControlPoints(*result.controlPoints, result.names, options.saveOriginal,
                       refined ? &refined->points : nullptr);
    // From here on the image is where its best points put it: the GeoTIFF, footprint and
    // reports agree with the full-size points the run wrote.
    if (refined) result.controlPoints = refinedImageControlPoints(*result.controlPoints, *refined);
    writePlacedImage(result);
    // The full-size points are positions in the photo as stored: no turn is left in them.
    if (options.saveOriginal) recordOriginalPhoto(result.names, photo, 0);
    return result;
  }

  // The engine's files as the image's control points, or why they say nothing.
  void readControlPoints(const MatchRun& match, ImageResult& result) const {
    if (!match.matched) {
      result.reason = matcherEndingReason(match.childEnd, options.waitMs);
      return;
    }
    EngineMatch engineMatch;
    engineMatch.photo = result.photo;
    engineMatch.copy = match.datasetCopy;
    engineMatch.corners = readCorners(match.names.engineCorners);
    engineMatch.matches = readMatches(match.names.engineMatches);
    const std::optional<QTransform> homography =
        homographyFromEngineCorners(match.datasetCopy.size, engineMatch.corners);
    if (!homography) {
      result.reason = QStringLiteral("the matcher's corners do not outline the photo");
      return;
    }
    if (engineMatch.matches.empty()) {
      result.reason = QStringLiteral("the matcher left no matching points");
      return;
    }
    engineMatch.photoToBase = *homography;
    const QString world = replaceLastFour(baseCopy, QStringLiteral(".tfw"));
    if (QFileInfo::exists(world)) engineMatch.baseWorld = readWorldFile(world);
    engineMatch.mapSystem = mapSystem;
    result.controlPoints = buildImageControlPoints(engineMatch);
    result.matched = true;
  }

  // The full-size points measured again, when the run asks; the log and the figures say how
  // that went either way.
  std::optional<FullResolutionRefinement> refine(ImageResult& result) const {
    if (!options.refine) return std::nullopt;
    OriginalRefinement refinement = refineOriginalControlPoints(
        *result.controlPoints, {QFileInfo(options.basePath).absoluteFilePath(), baseCopy,
                                options.fullResolution, baseIsReprojected(engine.preparation)});
    if (reporting.log) reporting.log(refinement.logEntry);
    const std::optional<FullResolutionRefinement>& refined = refinement.refinement;
    result.refinement = refined ? RefinementFigures{true, refined->remeasured, refined->rmse}
                                : RefinementFigures{false, 0, std::nullopt};
    return std::move(refinement.refinement);
  }

  // What places the image on the map and says how well: drape, footprint, GeoTIFF, residuals.
  void writePlacedImage(ImageResult& result) const {
    const ImageControlPoints& points = *result.controlPoints;
    // The footprint names the reduced photo it drapes, so the photo is there first.
    const bool drape =
        options.geotiff && options.kml && points.baseWorld && !points.mapSystem.isNone();
    if (drape) writeOverlayImage(result.photo, result.names.overlayImage);
    if (options.kml && points.baseWorld) {
      createKML(points, result.names.footprint, reporting.log,
                drape ? result.names.overlayImage : QString());
    }
    if (options.geotiff) writeGeoreferencedPhoto(points, result.names.geotiff, reporting.log);
    result.quality = imageQuality(points);
    writeResidualTable(result.names.residuals, points, *result.quality);
    for (const QString& line : imageQualityLog(*result.quality, mapUnitSymbol(mapSystem))) {
      if (reporting.log) reporting.log(line);
    }
  }
};

// What a photo of this run came to, as its record, the report and the overview keep it.
PhotoResult photoResultOf(const ImageResult& image) {
  RunReportRow row = image.matched ? RunReportRow::matchedImage(image.photo, *image.quality)
                                   : RunReportRow::notMatched(image.photo, image.reason);
  if (image.matched) row.refinement = image.refinement;
  PhotoResult result{image.photo, image.matched, image.reason, runReportFields(row), {}};
  if (image.matched) result.corners = overviewFootprint(*image.controlPoints).corners;
  return result;
}

// The files a photo's record vouches for: all it keeps after the run.
QStringList keptOutputs(const ImageOutputNames& names) {
  QStringList outputs = names.all();
  outputs.removeAll(names.engineMatches);
  outputs.removeAll(names.engineCorners);
  return outputs;
}

// The run's report, overview, footprint layer and record, from this run's results and those
// carried over alone, and the summary lines.
void writeRunSummary(RunOutcome& outcome, RunRecord record, const QString& outputFolder,
                     const QString& mapUnit, const PreparationLog& log) {
  if (writeRunResults(outputFolder, record, log)) outcome.overview = overviewPath(outputFolder);
  if (!outcome.carriedOver.empty()) {
    const auto matched = std::count_if(outcome.carriedOver.begin(), outcome.carriedOver.end(),
                                       [](const PhotoResult& photo) { return photo.matched; });
    log(QStringLiteral("Carried over from an earlier run: %1 of %2 images, %3 of them matched.")
            .arg(outcome.carriedOver.size())
            .arg(record.photos.size())
            .arg(matched));
    for (const PhotoResult& photo : outcome.carriedOver) {
      if (!photo.matched) {
        log(QStringLiteral("Not matched (carried over): %1: %2")
                .arg(QDir::toNativeSeparators(photo.photo), photo.reason));
      }
    }
  }
  std::vector<RunReportRow> rows;
  for (const ImageResult& image : outcome.images) {
    rows.push_back(image.matched ? RunReportRow::matchedImage(image.photo, *image.quality)
                                 : RunReportRow::notMatched(image.photo, image.reason));
  }
  for (const QString& line : runSummaryLog(rows, mapUnit)) log(line);
}

QString stemKey(const QString& path) {
#ifdef Q_OS_WIN
  return fileStem(path).toCaseFolded();
#else
  return fileStem(path);
#endif
}

}  // namespace

int RunOutcome::matchedCount() const {
  return int(std::count_if(images.begin(), images.end(),
                           [](const ImageResult& image) { return image.matched; }) +
             std::count_if(carriedOver.begin(), carriedOver.end(),
                           [](const PhotoResult& photo) { return photo.matched; }));
}

void refuseSharedOutputNames(const QStringList& datasetPaths) {
  QHash<QString, QString> firstWithStem;
  for (const QString& path : datasetPaths) {
    const QString key = stemKey(path);
    const auto earlier = firstWithStem.constFind(key);
    if (earlier == firstWithStem.constEnd()) {
      firstWithStem.insert(key, path);
      continue;
    }
    throw OutputNameClashError(
        QStringLiteral("\"%1\" and \"%2\" would write the same output files, which are named "
                       "after \"%3\". Rename one of them, or match them in separate runs with "
                       "separate output folders.")
            .arg(QDir::toNativeSeparators(*earlier), QDir::toNativeSeparators(path), fileStem(path))
            .toStdString());
  }
}

RunOutcome runGeoreferencing(const RunOptions& options, const RunReporting& reporting) {
  const auto log = [&reporting](const QString& entry) {
    if (reporting.log) reporting.log(entry);
  };
  const auto progress = [&reporting](int percent) {
    if (reporting.progress) reporting.progress(percent);
  };
  const auto keepResponsive = [&reporting] {
    if (reporting.keepResponsive) reporting.keepResponsive();
  };

  const QStringList& datasets = options.datasetPaths;
  const QString base = QFileInfo(options.basePath).absoluteFilePath();
  EngineOptions engine = engineOptions(options);
  PreparationOptions& preparation = engine.preparation;
  preparation.baseDefinition = baseDefinition(base, options.baseEpsg);
  const common::ReferenceSystem worldSystem = mapSystem(preparation);

  refuseSharedOutputNames(datasets);
  refuseRunOverwritingInputs(base, datasets, preparation);
  // Before the base is prepared, so a named pipe among the datasets stops the run at once.
  for (const QString& image : QStringList{base} + datasets) common::requireRegularImageFile(image);
  // Until this run has finished, the folder holds no finished run.
  removeRecord(runRecordPath(options.outputFolder));
  const RunIdentity identity = runIdentity(options);
  const QStringList columns = runReportColumns();
  std::vector<PhotoResult> results(datasets.size());
  RunOutcome outcome;
  std::vector<int> toMatch;
  for (int i = 0; i < int(datasets.size()); ++i) {
    std::optional<PhotoResult> done;
    if (options.skipDone) {
      done = donePhotoResult(photoRecordPath(options.outputFolder, datasets[i]), datasets[i],
                             identity, columns);
    }
    if (done) {
      results[i] = *done;
      outcome.carriedOver.push_back(std::move(*done));
    } else {
      toMatch.push_back(i);
    }
  }
  if (!outcome.carriedOver.empty()) {
    log(QStringLiteral("%1 of %2 images are done: their results of an earlier run into this "
                       "folder are complete and were made from the same image, base and "
                       "settings.")
            .arg(outcome.carriedOver.size())
            .arg(datasets.size()));
  }
  log(kRule);
  log("Preparing Base Image...");
  progress(5);
  const PreparedImage baseCopy = prepare_images(base, ImageRole::Base, preparation, reporting.log);
  progress(10);
  keepResponsive();

  const bool batch = datasets.size() > 1;
  const RunProgress steps = runProgress(int(toMatch.size()));
  progress(steps.beforeFirst);
  const ImageRun image{options, engine, baseCopy.path, worldSystem, reporting};
  // The match of each image may run beside others; what follows it runs in image order here.
  forEachImageInOrder<MatchRun>(
      int(toMatch.size()), options.jobs,
      [&](int k, const PreparationLog& imageLog) {
        const int i = toMatch[k];
        // Before any of its files is touched: a run cut short must not leave a record that
        // vouches for files half made again.
        removeRecord(photoRecordPath(options.outputFolder, datasets[i]));
        if (batch) {
          imageLog(kRule);
          imageLog("BaseImage & Image #" + QString::number(i + 1));
        }
        return image.match(datasets[i], imageLog);
      },
      [&](int k, MatchRun& match) {
        const int i = toMatch[k];
        outcome.images.push_back(image.finish(datasets[i], match));
        const ImageResult& finished = outcome.images.back();
        results[i] = photoResultOf(finished);
        // A matcher that crashed or ran out of time may do better on another try.
        if (finished.matched || match.childEnd == ChildEnd::Finished) {
          writePhotoRecord(photoRecordPath(options.outputFolder, datasets[i]), results[i], identity,
                           columns, keptOutputs(finished.names));
        }
        progress(steps.afterEach[k]);
      },
      log);

  writeRunSummary(
      outcome, {identity, worldSystem, baseCopy.path, options.shard, columns, std::move(results)},
      options.outputFolder, mapUnitSymbol(worldSystem), log);
  const int photoCount = int(outcome.images.size() + outcome.carriedOver.size());
  for (const QString& line : finalCountLog(outcome.matchedCount(), photoCount)) {
    log(line);
  }
  progress(100);
  log("\nPROCESS COMPLETED!!");
  for (const ImageResult& image : outcome.images) cleanwhendone(image.names);
  return outcome;
}

}  // namespace kartilo::sift

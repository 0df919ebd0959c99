#include "kartilo-sift/core/georeferencing_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/statvfs.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/crs_detection.h"
#include "common/image_file_check.h"
#include "common/terrain_model.h"
#include "kartilo-sift/core/base_search.h"
#include "kartilo-sift/core/camera/camera_outputs.h"
#include "kartilo-sift/core/camera/camera_step.h"
#include "kartilo-sift/core/check_points.h"
#include "kartilo-sift/core/consistent_matches.h"
#include "kartilo-sift/core/control_point_model.h"
#include "kartilo-sift/core/control_points.h"
#include "kartilo-sift/core/earlier_outputs.h"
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
void refuseLeftOutputs(const QStringList& left) {
  if (left.isEmpty()) return;
  throw RunFileError(QStringLiteral("Cannot delete \"%1\" of an earlier run. Close the program "
                                    "that holds it or check the folder's rights.")
                         .arg(left.front())
                         .toStdString());
}

// What the match of one photo came to: the matcher's run, or why the photo could not be read;
// with the photo's earlier result kept aside until this one is taken or dropped.
struct PhotoMatch {
  MatchRun run;
  QString unreadable;  // empty when the photo was read
  std::unique_ptr<EarlierOutputs> earlier;
  PhotoSearch where;  // where on the base the matcher looked
};

// Whether the folder has no block left. GDAL, the image writers and the engine do not always
// pass on the system's reason; this tells it, checked at once, before the photo's new files
// are removed.
bool folderIsFull(const QString& folder) {
  struct statvfs space {};
  return ::statvfs(QFile::encodeName(folder).constData(), &space) == 0 && space.f_bavail == 0;
}

// An error met while a photo's files are being made, as it stops the run: the reason first.
RunFileError withSpaceReason(const QString& message, const QString& outputFolder) {
  const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
  if (message.contains(noSpace) || !folderIsFull(outputFolder)) {
    return RunFileError(message.toStdString());
  }
  return RunFileError((noSpace + QStringLiteral(": ") + message).toStdString());
}

RunFileError withSpaceReason(const std::exception& error, const QString& outputFolder) {
  return withSpaceReason(QString::fromUtf8(error.what()), outputFolder);
}

struct ImageRun {
  const RunOptions& options;
  const EngineOptions& engine;
  const QString& baseCopy;
  const common::ReferenceSystem& mapSystem;
  const RunReporting& reporting;
  const common::TerrainModel* terrain;
  const BaseSearch& search;

  // The part that may run beside other images: the working copy and the matcher. A photo that
  // is no readable picture fails alone; any other error stops the run.
  PhotoMatch match(const QString& photo, const PreparationLog& imageLog) const {
    PhotoMatch attempt;
    attempt.earlier = std::make_unique<EarlierOutputs>(
        everyOutputOf(photo, options, engine.preparation.inputImages));
    try {
      attempt.run =
          matchOnBase(search, baseCopy, photo, engine, imageLog, attempt.where, reporting.stop);
    } catch (const common::StoppedByUserError&) {
      throw;
    } catch (const UnreadableImageError& error) {
      attempt.unreadable = QString::fromUtf8(error.what());
      imageLog(attempt.unreadable);
    } catch (const std::exception& error) {
      throw withSpaceReason(error, options.outputFolder);
    }
    return attempt;
  }

  // The rest, in image order on the run's thread: it shares the footprint's spatial references.
  ImageResult finish(const QString& photo, PhotoMatch& attempt) const {
    ImageResult result;
    result.photo = photo;
    const MatchRun& match = attempt.run;
    if (!attempt.unreadable.isEmpty()) {
      result.names = imageOutputNames(options.outputFolder, photo, options.fullResolution,
                                      PreparationWay::ImageLibrary);
      result.reason = attempt.unreadable;
      refuseLeftOutputs(attempt.earlier->dropAll());
      return result;
    }
    result.names = match.names;
    result.search = SearchFigures{searchPlaceText(attempt.where.place), attempt.where.levelScale};
    readControlPoints(match, attempt.where, result);
    if (!result.matched) {
      // A matcher that could not write its files (a full disk) found no fewer points: the
      // photo keeps its earlier result and the run stops.
      if (folderIsFull(options.outputFolder) || engineCouldNotWrite(match.printedEnd)) {
        throw withSpaceReason(result.reason, options.outputFolder);
      }
      refuseLeftOutputs(attempt.earlier->dropAll());
      return result;
    }
    try {
      writeMatchedImage(photo, result);
    } catch (const std::exception& error) {
      throw withSpaceReason(error, options.outputFolder);
    }
    attempt.earlier->accept();
    return result;
  }

  // Control points, refinement, drape, footprint, GeoTIFF and residuals of a matched image.
  void writeMatchedImage(const QString& photo, ImageResult& result) const {
    std::optional<CameraStep> workingCamera = cameraToRefineBy(result);
    std::optional<FullResolutionRefinement> refined = refine(
        result, workingCamera && workingCamera->placement ? &*workingCamera->placement : nullptr);
    // Before the points are written: the camera says which matches are right.
    std::optional<ImageControlPoints> measuredAtFullSize;
    const std::optional<CameraStep> camera =
        placeByCamera(result, refined, measuredAtFullSize, std::move(workingCamera));
    writeControlPoints(*result.controlPoints, result.names, options.saveOriginal,
                       refined ? &refined->points : nullptr);
    if (camera && camera->placement) {
      // The report gives every photo's plane misfit, from the engine's matches.
      const MatchConsistency ground = matchConsistency(*result.controlPoints);
      // A camera fitted to the points measured at full size places the photo by them.
      if (measuredAtFullSize) result.controlPoints = std::move(measuredAtFullSize);
      writeCameraPlacedImage(result, *camera, ground);
      if (options.saveOriginal) {
        recordOriginalPhoto(result.names, photo, 0, options.dtmPath,
                            pointHeights(result, *camera));
      }
      return;
    }
    removeCameraOutputs(result.names);
    // From here on the image is where its best points put it: the GeoTIFF, footprint and
    // residuals agree with the full-size points the run wrote. The engine's figures stay the
    // engine's: refinement reports its own.
    std::optional<ImageQuality> matchQuality;
    // The ground's shape shows in all the engine's matches; a refinement measures again only
    // those near one homography, which over relief would hide it.
    std::optional<MatchConsistency> ground;
    if (refined) {
      matchQuality = imageQuality(*result.controlPoints);
      ground = matchConsistency(*result.controlPoints);
      result.controlPoints = refinedImageControlPoints(*result.controlPoints, *refined);
    }
    // The flags of the points the image is placed by, which the spline and the residuals use.
    const MatchConsistency placed = markConsistentMatches(*result.controlPoints);
    writePlacedImage(result, matchQuality, ground ? *ground : placed);
    // The full-size points are positions in the photo as stored: no turn is left in them.
    if (options.saveOriginal) recordOriginalPhoto(result.names, photo, 0);
  }

  // The engine's files as the image's control points, or why they say nothing.
  void readControlPoints(const MatchRun& match, const PhotoSearch& where,
                         ImageResult& result) const {
    if (!match.matched) {
      result.reason = matcherEndingReason(match.childEnd, options.waitMs, match.printedEnd);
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
    const QString world = replaceLastFour(where.matchedOn, QStringLiteral(".tfw"));
    if (QFileInfo::exists(world)) engineMatch.baseWorld = readWorldFile(world);
    engineMatch.mapSystem = mapSystem;
    result.controlPoints = buildImageControlPoints(engineMatch);
    carryToBaseCopy(*result.controlPoints, where, baseCopyWorld());
    result.matched = true;
  }

  // The matcher copies a ".wld" to ".tfw" only for the base image it was given.
  std::optional<WorldFile> baseCopyWorld() const {
    for (const QString& suffix : {QStringLiteral(".tfw"), QStringLiteral(".wld")}) {
      const QString world = replaceLastFour(baseCopy, suffix);
      if (QFileInfo::exists(world)) return readWorldFile(world);
    }
    return std::nullopt;
  }

  // The full-size points measured again, when the run asks; the log and the figures say how
  // that went either way.
  std::optional<FullResolutionRefinement> refine(ImageResult& result,
                                                 const CameraPlacement* camera) const {
    if (!options.refine) return std::nullopt;
    OriginalRefinement refinement =
        refineOriginalControlPoints(*result.controlPoints,
                                    {QFileInfo(options.basePath).absoluteFilePath(), baseCopy,
                                     options.fullResolution, baseIsReprojected(engine.preparation)},
                                    camera);
    if (reporting.log) reporting.log(refinement.logEntry);
    const std::optional<FullResolutionRefinement>& refined = refinement.refinement;
    result.refinement = refined ? RefinementFigures{true, refined->remeasured, refined->rmse}
                                : RefinementFigures{false, 0, std::nullopt};
    return std::move(refinement.refinement);
  }

  // A photo placed by its homography keeps no camera or orthophoto of an earlier run with a
  // terrain model, which would pass for this run's.
  static void removeCameraOutputs(const ImageOutputNames& names) {
    QStringList left;
    for (const QString& name : {names.camera, names.ortho, names.orthoOverlay}) {
      if (QFileInfo::exists(name) && !QFile::remove(name)) left << name;
    }
    refuseLeftOutputs(left);
  }

  // The terrain's height under each control point the full-size table holds.
  static std::vector<PointHeight> pointHeights(const ImageResult& result, const CameraStep& step) {
    std::vector<PointHeight> heights;
    const std::vector<ControlPoint>& points = result.controlPoints->points;
    for (std::size_t i = 0; i < points.size() && i < step.heights.size(); ++i) {
      if (points[i].map && step.heights[i]) {
        heights.push_back({points[i].map->x(), points[i].map->y(), *step.heights[i]});
      }
    }
    return heights;
  }

  // The fixed fifth of the points the camera is checked on rather than fitted to.
  static std::vector<bool> checkPointsOf(const ImageControlPoints& points) {
    std::vector<QPointF> pixels;
    for (const ControlPoint& point : points.points) pixels.push_back(point.originalPixel);
    return heldOutCheckPoints(pixels);
  }

  // The camera of the working copy's matches, which places the refinement's windows over the
  // terrain, when the run refines with a terrain model. It flags the matches as its own.
  std::optional<CameraStep> cameraToRefineBy(ImageResult& result) const {
    if (!terrain || !options.refine || options.fullResolution) return std::nullopt;
    return fitPhotoCamera(*result.controlPoints, *terrain, checkPointsOf(*result.controlPoints));
  }

  // The camera over the terrain model, when the run has one; the log says what it came to.
  // Points measured again at full size carry it best: when they give a camera, their set is
  // left in `measuredAtFullSize` with the camera's inliers (also in `refined`), and the
  // working copy's matches are flagged by the camera.
  // `workingCamera`, when given, is the working copy's camera already fitted to its matches.
  std::optional<CameraStep> placeByCamera(ImageResult& result,
                                          std::optional<FullResolutionRefinement>& refined,
                                          std::optional<ImageControlPoints>& measuredAtFullSize,
                                          std::optional<CameraStep> workingCamera) const {
    if (!terrain) return std::nullopt;
    if (refined) {
      ImageControlPoints full = refinedImageControlPoints(*result.controlPoints, *refined);
      CameraStep step =
          fitPhotoCamera(full, *terrain, checkPointsOf(full), kMeasuredCameraInlierPixels);
      if (step.placement) {
        for (std::size_t i = 0; i < refined->points.size(); ++i) {
          refined->points[i].inlier = full.points[i].inlier;
        }
        flagCameraInliers(*result.controlPoints, *step.placement);
        measuredAtFullSize = std::move(full);
        if (reporting.log) reporting.log(cameraLogLine(step) + " (points measured at full size)");
        return step;
      }
      if (reporting.log) {
        reporting.log(QStringLiteral("No camera from the points measured at full size (%1); "
                                     "the working copy's matches are tried.")
                          .arg(step.refusal));
      }
    }
    CameraStep step = workingCamera ? std::move(*workingCamera)
                                    : fitPhotoCamera(*result.controlPoints, *terrain,
                                                     checkPointsOf(*result.controlPoints));
    if (reporting.log) reporting.log(cameraLogLine(step));
    return step;
  }

  // A photo placed by its camera: its files, residuals and figures through the camera.
  void writeCameraPlacedImage(ImageResult& result, const CameraStep& camera,
                              const MatchConsistency& ground) const {
    result.quality = writeCameraPlacedFiles(*result.controlPoints, camera, result.names,
                                            {options.kml, options.geotiff}, reporting.log);
    result.quality->planeMisfitPixels = ground.planeMisfitPixels;
    for (const QString& line : imageQualityLog(*result.quality, mapUnitSymbol(mapSystem))) {
      if (reporting.log) reporting.log(line);
    }
  }

  // What places the image on the map and says how well: drape, footprint, GeoTIFF, residuals.
  void writePlacedImage(ImageResult& result, const std::optional<ImageQuality>& matchQuality,
                        const MatchConsistency& ground) const {
    const ImageControlPoints& points = *result.controlPoints;
    // The footprint names the reduced photo it drapes, so the photo is there first.
    const bool drape =
        options.geotiff && options.kml && points.baseWorld && !points.mapSystem.isNone();
    if (drape) writeOverlayImage(result.photo, result.names.overlayImage);
    if (options.kml && points.baseWorld) {
      createKML(points, result.names.footprint, reporting.log,
                drape ? result.names.overlayImage : QString());
    }
    if (options.geotiff) {
      writeGeoreferencedPhoto(points, result.names.geotiff, reporting.log, options.warp);
    }
    const ImageQuality placed = imageQuality(points);
    writeResidualTable(result.names.residuals, points, placed);
    result.quality = matchQuality ? *matchQuality : placed;
    result.quality->footprint = placed.footprint;
    result.quality->footprintArea = placed.footprintArea;
    result.quality->planeMisfitPixels = ground.planeMisfitPixels;
    result.quality->consistentMatches = ground.consistentCount;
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
  row.search = image.search;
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
    rows.back().search = image.search;
  }
  for (const QString& line : runSummaryLog(rows, mapUnit)) log(line);
}

// How each photo still to match is looked for on the base.
BaseSearch searchOfPhotos(const RunOptions& options, const PreparationOptions& preparation,
                          const std::vector<int>& toMatch, const PreparedImage& baseCopy,
                          const common::ReferenceSystem& system, const PreparationLog& log) {
  QStringList photos;
  for (const int i : toMatch) photos << options.datasetPaths[i];
  return prepareBaseSearch(options, preparation, photos, baseCopy, system, log);
}

}  // namespace

int RunOutcome::notFlatCount() const {
  const QStringList columns = runReportColumns();
  return int(std::count_if(images.begin(), images.end(),
                           [](const ImageResult& image) {
                             return image.matched && image.quality &&
                                    groundNotFlat(*image.quality);
                           }) +
             std::count_if(carriedOver.begin(), carriedOver.end(),
                           [&columns](const PhotoResult& photo) {
                             return photo.matched && reportsGroundNotFlat(columns, photo.fields);
                           }));
}

int RunOutcome::matchedCount() const {
  return int(std::count_if(images.begin(), images.end(),
                           [](const ImageResult& image) { return image.matched; }) +
             std::count_if(carriedOver.begin(), carriedOver.end(),
                           [](const PhotoResult& photo) { return photo.matched; }));
}

RunOutcome runGeoreferencing(const RunOptions& options, const RunReporting& reporting) {
  const auto log = [&reporting](const QString& entry) {
    if (reporting.log) reporting.log(entry);
  };
  const auto progress = [&reporting](int percent) {
    if (reporting.progress) reporting.progress(percent);
  };
  const auto imagesDone = [&reporting, chosen = int(options.datasetPaths.size())](int done) {
    if (reporting.imagesDone) reporting.imagesDone(done, chosen);
  };

  const QStringList& datasets = options.datasetPaths;
  const QString base = QFileInfo(options.basePath).absoluteFilePath();
  EngineOptions engine = engineOptions(options);
  PreparationOptions& preparation = engine.preparation;
  preparation.baseDefinition = baseDefinition(base, options.baseEpsg);
  const common::ReferenceSystem worldSystem = mapSystem(preparation);

  refuseSharedOutputNames(base, datasets, preparation);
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
  imagesDone(int(outcome.carriedOver.size()));

  const bool batch = datasets.size() > 1;
  const RunProgress steps = runProgress(int(toMatch.size()));
  progress(steps.beforeFirst);
  const std::optional<common::TerrainModel> terrain =
      options.dtmPath.isEmpty()
          ? std::nullopt
          : terrainUnderBase({QFileInfo(options.dtmPath).absoluteFilePath(), options.dtmEpsg},
                             baseCopy.path, worldSystem, reporting.log);
  const BaseSearch search =
      searchOfPhotos(options, preparation, toMatch, baseCopy, worldSystem, reporting.log);
  const ImageRun image{options,   engine, baseCopy.path, worldSystem,
                       reporting, terrain ? &*terrain : nullptr, search};
  try {
    // The match of each image may run beside others; what follows it runs in image order here.
    forEachImageInOrder<PhotoMatch>(
        int(toMatch.size()), options.jobs,
        [&](int k, const PreparationLog& imageLog) {
          // Between images: nothing of this one is touched yet.
          common::throwIfStopRequested(reporting.stop);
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
        [&](int k, PhotoMatch& match) {
          const int i = toMatch[k];
          outcome.images.push_back(image.finish(datasets[i], match));
          const ImageResult& finished = outcome.images.back();
          results[i] = photoResultOf(finished);
          // A matcher that crashed or ran out of time may do better on another try.
          if (finished.matched || match.run.childEnd == ChildEnd::Finished) {
            writePhotoRecord(photoRecordPath(options.outputFolder, datasets[i]), results[i],
                             identity, columns, keptOutputs(finished.names));
          }
          progress(steps.afterEach[k]);
          imagesDone(int(outcome.carriedOver.size() + outcome.images.size()));
        },
        log);
  } catch (const std::exception& error) {
    // Lack of space or of rights does not come back for the next photo, nor does a stop asked.
    // The photo that failed and every one after it have their earlier results back and no
    // record, so that a later run takes them up; the report lists every photo.
    const bool stopped = dynamic_cast<const common::StoppedByUserError*>(&error) != nullptr;
    const QString reason = QString::fromUtf8(error.what());
    const int failed = toMatch[outcome.images.size()];
    for (std::size_t k = outcome.images.size(); k < toMatch.size(); ++k) {
      const int i = toMatch[k];
      ImageResult notDone;
      notDone.photo = datasets[i];
      notDone.reason = i == failed ? reason
                                   : QStringLiteral("not worked on: the run stopped at \"%1\"")
                                         .arg(datasets[failed]);
      results[i] = photoResultOf(notDone);
    }
    try {
      writeRunSummary(
          outcome, {identity, worldSystem, baseCopy.path, options.shard, columns, std::move(results)},
          options.outputFolder, mapUnitSymbol(worldSystem), log);
      // The folder holds no finished run.
      removeRecord(runRecordPath(options.outputFolder));
    } catch (const std::exception& summary) {
      log(QStringLiteral("Run report not written: ") + QString::fromUtf8(summary.what()));
    }
    removeSearchScratch(search);
    if (stopped) {
      const QString stop = QStringLiteral("%1 at \"%2\": %3 of %4 images are finished")
                               .arg(common::kStoppedByUser,
                                    QDir::toNativeSeparators(datasets[failed]))
                               .arg(outcome.carriedOver.size() + outcome.images.size())
                               .arg(datasets.size());
      log(stop + QLatin1Char('.'));
      log(QStringLiteral("\nPROCESS STOPPED BY THE USER."));
      // A stopped run is a run the user ended, not a fault: the finished images are left as a
      // whole run leaves them.
      for (const ImageResult& image : outcome.images) cleanwhendone(image.names);
      throw common::StoppedByUserError(stop.toStdString());
    }
    throw RunStoppedError(QStringLiteral("%1 (while working on \"%2\"; the run stopped there)")
                              .arg(reason, QDir::toNativeSeparators(datasets[failed]))
                              .toStdString());
  }

  writeRunSummary(
      outcome, {identity, worldSystem, baseCopy.path, options.shard, columns, std::move(results)},
      options.outputFolder, mapUnitSymbol(worldSystem), log);
  const int photoCount = int(outcome.images.size() + outcome.carriedOver.size());
  progress(100);
  for (const QString& line :
       finalCountLog(outcome.matchedCount(), photoCount, outcome.notFlatCount())) {
    log(line);
  }
  for (const ImageResult& image : outcome.images) cleanwhendone(image.names);
  removeSearchScratch(search);
  return outcome;
}

}  // namespace kartilo::sift

#include "kartilo-sift/core/base_search.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <map>

#include "kartilo-sift/core/control_point_model.h"
#include "kartilo-sift/core/matcher_outputs.h"
#include "kartilo-sift/core/search_hints.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

// The window around where the coarse level shows the photo: its bounding box and a tenth of
// its longer side on every side. The level places the footprint to a few of its pixels (a
// hundredth of the footprint); a wider window would only cost detection time, which grows with
// its area (1.44 times the bounding box here, 2.25 with a quarter on every side).
constexpr double kCoarseWindowMargin = 0.1;
// Without a radius a hint is taken to be good to half a footprint (a drone's GPS, a flight
// index's centre): the window is two footprints wide.
constexpr double kHintFootprints = 1.0;
constexpr int kIndexBuildWaitMs = 10 * 60 * 1000;

QString nativeName(const QString& path) { return QDir::toNativeSeparators(path); }

QString defaultIndexFolder(const RunOptions& options) {
  return QDir(options.outputFolder).absoluteFilePath(QStringLiteral("base_index"));
}

QSize storedSize(const QString& photo) {
  QImageReader reader(photo);
  reader.setAutoTransform(false);
  return reader.size();
}

// The working copy's longer side, as prepare_images makes it.
int workingSide(const RunOptions& options, QSize photo) {
  const int side = std::max(photo.width(), photo.height());
  return options.fullResolution ? side : std::min(side, options.subsampling);
}

QPointF mapToBasePixel(const BaseGrid& grid, QPointF map) {
  return {(map.x() - grid.originX) / grid.pixelWidth, (map.y() - grid.originY) / grid.pixelHeight};
}

// Window pixels (corner convention) -> base working-copy pixels, through the two world files.
QTransform windowToBaseCopy(const WorldFile& window, const WorldFile& baseCopy) {
  const double sx = window.a / baseCopy.a;
  const double sy = window.e / baseCopy.e;
  const double dx = (window.c - 0.5 * window.a - baseCopy.c) / baseCopy.a + 0.5;
  const double dy = (window.f - 0.5 * window.e - baseCopy.f) / baseCopy.e + 0.5;
  return QTransform(sx, 0, 0, sy, dx, dy);
}

void removeFiles(const QStringList& files) {
  for (const QString& file : files) QFile::remove(file);
}

// The base pixels of the photo's footprint on the coarse level, from the engine's corners.
std::optional<QRectF> footprintOnLevel(const MatchRun& found, const BaseGrid& grid,
                                       const CoarseLevel& level) {
  if (!found.matched) return std::nullopt;
  const std::optional<QTransform> toLevel = homographyFromEngineCorners(
      found.datasetCopy.size, readCorners(found.names.engineCorners));
  if (!toLevel) return std::nullopt;
  const QSize levelSize = coarseLevelSize(grid.size, level.factor);
  const double sx = double(grid.size.width()) / levelSize.width();
  const double sy = double(grid.size.height()) / levelSize.height();
  const QSizeF copy = found.datasetCopy.size;
  QPolygonF outline;
  for (const QPointF corner : {QPointF(0, 0), QPointF(copy.width(), 0),
                               QPointF(copy.width(), copy.height()), QPointF(0, copy.height())}) {
    const QPointF onLevel = toLevel->map(corner);
    outline << QPointF(onLevel.x() * sx, onLevel.y() * sy);
  }
  return outline.boundingRect();
}

// The coarse step: the photo reduced to its footprint's size on the level, matched there with
// the level's features from the base index. Only the engine's word on the index reaches the
// log; its files are removed once read.
std::optional<QRectF> findOnCoarseLevel(const BaseSearch& search, const PhotoSearchPlan& plan,
                                        const QString& photo, const EngineOptions& engine,
                                        const PreparationLog& log,
                                        const common::StopRequest* stop) {
  EngineOptions coarse = engine;
  coarse.preparation.outputFolder = search.scratchFolder;
  coarse.preparation.fullResolution = false;
  coarse.preparation.subsampling = plan.sizes.coarsePhotoSide;
  coarse.baseIndex = plan.level.index;
  // Only the corners are read from this step: neither a warp of the whole level nor its JPEG.
  coarse.warpedCopy = false;
  // The first photo on a level describes the whole level, which takes longer than one match.
  if (!QFileInfo::exists(plan.level.index)) {
    coarse.waitMs = std::max(engine.waitMs, kIndexBuildWaitMs);
  }
  const PreparationLog indexOnly = [&log](const QString& text) {
    for (const QString& line : text.split('\n')) {
      if (line.startsWith(QLatin1String("Base features")) && log) log(line);
    }
  };
  const MatchRun found = run_featmatch(plan.level.image, photo, coarse, indexOnly, stop);
  const std::optional<QRectF> footprint = footprintOnLevel(found, search.grid, plan.level);
  removeFiles({found.datasetCopy.path, found.names.engineMatches, found.names.engineCorners,
               found.names.warpedImage, found.names.warpedWorldFile,
               found.names.warpedProjection});
  return footprint;
}

// A match the run can place the photo by: the engine accepted it and its corners outline the
// photo. Anything less sends the search on to its next step.
bool placeable(const MatchRun& run) {
  return run.matched &&
         homographyFromEngineCorners(run.datasetCopy.size, readCorners(run.names.engineCorners));
}

// The fine step: the photo matched at working resolution in `window` of the base, cut from the
// base into the scratch folder at the plan's scale.
MatchRun matchInWindow(const BaseSearch& search, const PhotoSearchPlan& plan, const QString& photo,
                       const QRect& window, SearchPlace place, const EngineOptions& engine,
                       const PreparationLog& log, PhotoSearch& where,
                       const common::StopRequest* stop) {
  const double scale = plan.sizes.windowScale;
  const QSize size(std::max(1, int(std::lround(window.width() / scale))),
                   std::max(1, int(std::lround(window.height() / scale))));
  const QString copy =
      QDir(search.scratchFolder)
          .absoluteFilePath(QFileInfo(photo).completeBaseName() + QStringLiteral("_window.tif"));
  writeBaseExcerpt(search.base, search.grid, window, size, copy, search.projection);
  if (log) {
    log(QStringLiteral("Matched in a window of the base from the %1: base pixels %2, %3 to %4, "
                       "%5 at 1/%6.")
            .arg(place == SearchPlace::WindowFromHint ? QStringLiteral("hint")
                                                      : QStringLiteral("coarse level"))
            .arg(window.left())
            .arg(window.top())
            .arg(window.left() + window.width())
            .arg(window.top() + window.height())
            .arg(double(window.width()) / size.width(), 0, 'f', 2));
  }
  where.place = place;
  where.matchedOn = copy;
  where.levelScale = double(window.width()) / size.width();
  where.toBaseCopy = windowToBaseCopy(readWorldFile(replaceLastFour(copy, QStringLiteral(".tfw"))),
                                      readWorldFile(search.baseCopyWorld));
  return run_featmatch(copy, photo, engine, log, stop);
}

}  // namespace

BaseSearch prepareBaseSearch(const RunOptions& options, const PreparationOptions& preparation,
                             const QStringList& photos, const PreparedImage& baseCopy,
                             const common::ReferenceSystem& system, const PreparationLog& log) {
  BaseSearch search;
  search.base = QFileInfo(options.basePath).absoluteFilePath();
  search.baseCopyScale =
      double(std::max(baseCopy.originalSize.width(), baseCopy.originalSize.height())) /
      std::max(1, std::max(baseCopy.size.width(), baseCopy.size.height()));
  if (options.detector == QLatin1String("SuperGLUE") || !baseIsReferenced(preparation) ||
      baseIsReprojected(preparation)) {
    return search;
  }
  const std::optional<BaseGrid> grid = northUpGrid(search.base);
  if (!grid) return search;
  search.grid = *grid;
  search.projection = replaceLastFour(baseCopy.path, QStringLiteral(".prj"));
  search.baseCopyWorld = replaceLastFour(baseCopy.path, QStringLiteral(".wld"));
  if (!QFileInfo::exists(search.baseCopyWorld)) {
    search.baseCopyWorld = replaceLastFour(baseCopy.path, QStringLiteral(".tfw"));
  }
  if (!QFileInfo::exists(search.baseCopyWorld)) return search;
  search.scratchFolder = QDir(options.outputFolder).absoluteFilePath(QStringLiteral("base_search"));
  const QString indexFolder = options.baseIndexFolder.isEmpty()
                                  ? defaultIndexFolder(options)
                                  : QFileInfo(options.baseIndexFolder).absoluteFilePath();

  QHash<QString, SearchHint> positions;
  if (!options.positionsPath.isEmpty()) {
    const common::ReferenceSystem from =
        options.positionsEpsg ? common::ReferenceSystem::fromEpsg(*options.positionsEpsg) : system;
    positions = readPositionsFile(options.positionsPath, from, system);
  }
  std::map<int, CoarseLevel> levels;
  for (const QString& photo : photos) {
    const QSize size = storedSize(photo);
    if (!size.isValid()) continue;  // the photo's own step says what is wrong with it
    const std::optional<SearchHint> hint = photoSearchHint(photo, size, positions, system);
    SearchSizes sizes{grid->size, size, std::nullopt, workingSide(options, size)};
    if (hint && hint->photoPixelSize) sizes.groundRatio = *hint->photoPixelSize / grid->pixelWidth;
    const std::optional<CoarseToFinePlan> planned = coarseToFinePlan(sizes);
    if (!planned) continue;
    PhotoSearchPlan plan{*planned, std::nullopt, {}};
    if (hint) {
      const QPointF centre = mapToBasePixel(*grid, hint->map);
      const double half =
          hint->radius ? *hint->radius / grid->pixelWidth + planned->footprint / 2
                       : kHintFootprints * planned->footprint;
      if (QRectF(QPointF(0, 0), grid->size).contains(centre)) {
        plan.hintWindow = searchWindow(
            QRectF(centre.x() - half, centre.y() - half, 2 * half, 2 * half), 0, grid->size);
      } else if (log) {
        log(QStringLiteral("The %1 position of \"%2\" (%3, %4) lies outside the base; the photo "
                           "is looked for on a reduced level of the whole base.")
                .arg(hint->source, nativeName(photo))
                .arg(hint->map.x(), 0, 'f', 2)
                .arg(hint->map.y(), 0, 'f', 2));
      }
    }
    // Also for a photo with a hint: the level is where a wrong hint's photo is looked for next.
    auto level = levels.find(planned->coarseFactor);
    if (level == levels.end()) {
      QDir().mkpath(indexFolder);
      level =
          levels
              .emplace(planned->coarseFactor,
                       prepareCoarseLevel(indexFolder, search.base, *grid, planned->coarseFactor,
                                          options.detector, search.projection, log))
              .first;
    }
    plan.level = level->second;
    search.photos.insert(photo, plan);
  }
  if (!search.photos.isEmpty()) QDir().mkpath(search.scratchFolder);
  return search;
}

MatchRun matchOnBase(const BaseSearch& search, const QString& baseCopy, const QString& photo,
                     const EngineOptions& engine, const PreparationLog& log, PhotoSearch& where,
                     const common::StopRequest* stop) {
  where = PhotoSearch{SearchPlace::WholeBase, baseCopy, QTransform(), search.baseCopyScale};
  const auto plan = search.photos.constFind(photo);
  if (plan == search.photos.constEnd()) return run_featmatch(baseCopy, photo, engine, log, stop);
  // A stopped matcher found nothing either: no further step is started for it.
  const auto stopHere = [stop] {
    if (stop) stop->throwIfRequested();
  };

  // Each step only when the one before found nothing the run can place the photo by: a hint
  // may be wrong and a level may miss, but neither may lose a photo that the whole base shows.
  if (plan->hintWindow) {
    const MatchRun run = matchInWindow(search, *plan, photo, *plan->hintWindow,
                                       SearchPlace::WindowFromHint, engine, log, where, stop);
    if (placeable(run)) return run;
    stopHere();
    if (log) {
      log(QStringLiteral("Not found in the window from the hint; looked for on the base's level "
                         "1/%1.")
              .arg(plan->level.factor));
    }
  }
  const std::optional<QRectF> footprint =
      findOnCoarseLevel(search, *plan, photo, engine, log, stop);
  stopHere();
  const QRect window =
      footprint ? searchWindow(*footprint, kCoarseWindowMargin, search.grid.size) : QRect();
  if (window.isEmpty()) {
    if (log) {
      log(QStringLiteral("Not found on the base's level 1/%1; matched on the whole base.")
              .arg(plan->level.factor));
    }
  } else {
    const MatchRun run = matchInWindow(
        search, *plan, photo, window, SearchPlace::WindowFromCoarseLevel, engine, log, where, stop);
    if (placeable(run)) return run;
    stopHere();
    if (log) {
      log(QStringLiteral("Not found in the window from the coarse level; matched on the "
                         "whole base."));
    }
  }
  where = PhotoSearch{SearchPlace::WholeBase, baseCopy, QTransform(), search.baseCopyScale};
  return run_featmatch(baseCopy, photo, engine, log, stop);
}

void carryToBaseCopy(ImageControlPoints& points, const PhotoSearch& where,
                     const std::optional<WorldFile>& baseCopyWorld) {
  if (where.place == SearchPlace::WholeBase) return;
  const QTransform& carry = where.toBaseCopy;
  for (ControlPoint& point : points.points) point.basePixel = carry.map(point.basePixel);
  points.photoToBase = points.photoToBase * carry;
  for (QPointF& corner : points.corners) corner = carry.map(corner);
  if (baseCopyWorld) points.baseWorld = baseCopyWorld;
}

void removeSearchScratch(const BaseSearch& search) {
  if (!search.scratchFolder.isEmpty()) QDir(search.scratchFolder).removeRecursively();
}

}  // namespace kartilo::sift

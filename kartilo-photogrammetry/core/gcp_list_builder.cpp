#include "kartilo-photogrammetry/core/gcp_list_builder.h"

#include "kartilo-photogrammetry/core/photo_record.h"

#include <ogr_spatialref.h>

#include <QDir>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/reference_system.h"
#include "kartilo-photogrammetry/core/easting_first_transform.h"
#include "kartilo-photogrammetry/core/gcp_files.h"
#include "kartilo-photogrammetry/core/photo_record.h"
#include "kartilo-photogrammetry/core/shared_points.h"

namespace kartilo::photogrammetry {
namespace {

// A name that would split or garble a row of the sfm_georef or VisualSFM files is refused
// before any altitude is asked for: a quoted form those readers understand does not exist.
void refuseUnwritableNames(const std::vector<SharedPointRow>& rows) {
  std::set<QString> checked;
  for (const SharedPointRow& row : rows) {
    const QString& name = row.observation->image.name;
    if (!checked.insert(name).second) continue;
    const QString reason = unwritableImageNameReason(name);
    if (!reason.isEmpty()) {
      throw GcpBuildError(QStringLiteral("The photo name %1 cannot be written into the "
                                         "ground-control files: %2. Rename the photo and run "
                                         "Kartilo-SIFT on it again.")
                              .arg(pythonStringLiteral(name), reason)
                              .toStdString());
    }
  }
}

// About a metre in the output system's units: a degree of latitude is some 111 km.
double oneMetreIn(const QString& epsg) {
  try {
    const common::ReferenceSystem system = common::ReferenceSystem::fromEpsgText(epsg);
    if (system.spatialReference() != nullptr && system.spatialReference()->IsGeographic()) {
      return 1.0 / 111000.0;
    }
  } catch (const std::exception&) {
    // A code that cannot be read fails the build elsewhere; metres are as good a guess here.
  }
  return 1.0;
}

}  // namespace

QString notBuiltMessage(const GcpBuildResult& result, const GcpBuildInputs& inputs) {
  switch (result.end) {
    case GcpBuildEnd::Built:
      return {};
    case GcpBuildEnd::NothingToBuild: {
      QString message =
          QStringLiteral(
              "Nothing to build: no position of %1 is seen in at least %2 photos (%3 point "
              "files \"ORIGINAL_*.tif.points\", %4 accepted matches). No file was written.")
              .arg(QDir::toNativeSeparators(inputs.folder))
              .arg(inputs.minimumObservations)
              .arg(result.pointFiles)
              .arg(result.observations);
      if (result.nearlySharedPoints > 0) {
        message += QStringLiteral(
                       " %1 positions lie within a metre of each other in at least %2 photos "
                       "but never at exactly the same place: the point files were measured at "
                       "places of their own (refined by an earlier version?). Run Kartilo-SIFT "
                       "on the photos again.")
                       .arg(result.nearlySharedPoints)
                       .arg(inputs.minimumObservations);
      }
      return message;
    }
    case GcpBuildEnd::NoAltitudeFound:
      return QStringLiteral(
                 "No altitude could be found for any of the %1 ground-control points, so no "
                 "file was written.")
          .arg(result.sharedPoints);
  }
  return {};
}

namespace {

// The heights kartilo-sift recorded beside the point files from its terrain model, by map
// position in the output system, carried there as the observations are (so that a shared
// point finds its own by exact equality).
std::map<std::pair<double, double>, double> recordedHeightsByPosition(
    const QStringList& pointFiles, const QString& inEpsg, const QString& outEpsg) {
  std::map<std::pair<double, double>, double> heights;
  std::optional<EastingFirstTransform> toOutput;
  for (const QString& pointFile : pointFiles) {
    for (const RecordedHeight& recorded : recordedHeights(pointFile)) {
      double x = recorded.x;
      double y = recorded.y;
      if (inEpsg != outEpsg) {
        try {
          if (!toOutput) toOutput.emplace(inEpsg, outEpsg);
          std::tie(x, y) = toOutput->apply(x, y);
        } catch (const ConversionError&) {
          continue;
        }
      }
      heights.emplace(std::pair{x, y}, recorded.height);
    }
  }
  return heights;
}

}  // namespace

GcpBuildResult createlist(const GcpBuildInputs& inputs, AltitudeSource& altitudes,
                          const std::function<void(int)>& progress,
                          const std::function<void(const AltitudeFailure&)>& onAltitudeFailure,
                          const common::StopRequest* stop) {
  const auto report = [&progress](int value) {
    if (progress) progress(value);
  };
  // Codes of the wrong kind are refused before anything is read or asked for; a definition
  // typed instead of a code is checked where it is used.
  for (const auto& [code, role] : {std::pair{inputs.inEpsg, QStringLiteral("The input system")},
                                   {inputs.outEpsg, QStringLiteral("The output system")}}) {
    bool isCode = false;
    code.toUInt(&isCode);
    try {
      if (isCode) requireMapSystem(code, role);
    } catch (const ConversionError& error) {
      // The user's code, not the DTM's: no advice about the DTM's system follows.
      throw GcpBuildError(error.what());
    }
  }
  GcpBuildResult result;
  const QStringList pointFiles = listPointFiles(inputs.folder);
  result.pointFiles = pointFiles.size();
  report(22);
  result.gcpFolder = QDir(inputs.folder).absoluteFilePath(QStringLiteral("GCPs"));

  ObservationList read = readObservations(pointFiles, inputs.inEpsg, inputs.outEpsg);
  const std::vector<Observation>& observations = read.observations;
  result.skippedLines = std::move(read.skipped);
  result.observations = static_cast<int>(observations.size());

  const std::vector<SharedPoint> points =
      findSharedPoints(observations, inputs.minimumObservations);
  result.sharedPoints = static_cast<int>(points.size());
  if (points.empty()) {
    result.nearlySharedPoints = countNearlySharedPoints(observations, inputs.minimumObservations,
                                                        oneMetreIn(inputs.outEpsg));
    return result;
  }

  const std::vector<SharedPointRow> rows = joinRows(observations, points);
  result.rows = static_cast<int>(rows.size());
  refuseUnwritableNames(rows);
  // Unusable codes fail here, before the elevation service is kept busy for nothing.
  odmSystemLine(inputs.outEpsg);
  std::optional<EastingFirstTransform> toProvider;
  if (inputs.outEpsg != inputs.providerEpsg)
    toProvider.emplace(inputs.outEpsg, inputs.providerEpsg);
  report(50);

  const std::map<std::pair<double, double>, double> recorded =
      recordedHeightsByPosition(pointFiles, inputs.inEpsg, inputs.outEpsg);
  std::vector<std::optional<double>> zs;
  zs.reserve(points.size());
  for (const SharedPoint& point : points) {
    // The altitudes are the long part (a request each to the elevation service); no file is
    // written before they are all in.
    common::throwIfStopRequested(stop);
    // The bar is scaled by the observations, not the points, so it rarely reaches 80.
    report(static_cast<int>(std::nearbyint(50.0 + 30.0 * point.number / result.observations)));
    if (const auto height = recorded.find({point.x, point.y}); height != recorded.end()) {
      zs.push_back(height->second);
      ++result.recordedAltitudes;
      continue;
    }
    double x = point.x;
    double y = point.y;
    if (toProvider) std::tie(x, y) = toProvider->apply(x, y);
    const Altitude altitude = altitudes.getZ(x, y);
    zs.push_back(altitude.value);
    if (!altitude.found()) {
      result.altitudeFailures.push_back({point.number, point.x, point.y, altitude.failure});
      if (onAltitudeFailure) onAltitudeFailure(result.altitudeFailures.back());
    }
  }
  report(50);
  if (result.altitudeFailures.size() == points.size()) {
    result.end = GcpBuildEnd::NoAltitudeFound;
    return result;
  }

  std::map<int, bool> odmNames;  // point file -> whether the OpenDroneMap file can name it
  for (const SharedPointRow& row : rows) {
    if (!zs[row.pointIndex]) {
      ++result.odmRowsWithoutAltitude;
      continue;
    }
    const auto [known, added] = odmNames.try_emplace(row.observation->pointFile, true);
    if (added && !odmCanNameImage(row.observation->image.name)) {
      known->second = false;
      result.odmImagesLeftOut << row.observation->image.name;
    }
  }

  if (!QDir().mkpath(result.gcpFolder)) {
    throw GcpBuildError(
        QStringLiteral("the folder %1 cannot be created").arg(result.gcpFolder).toStdString());
  }
  const GcpFileNames names = gcpFileNames(inputs.outEpsg);
  const QDir gcpFolder(result.gcpFolder);
  std::vector<std::unique_ptr<GcpFileSink>> sinks;
  for (const QString& name : names.all()) {
    sinks.push_back(std::make_unique<GcpFileSink>(gcpFolder.absoluteFilePath(name)));
  }
  writeGcpFiles({sinks[0].get(), sinks[1].get(), sinks[2].get(), sinks[3].get(), sinks[4].get()},
                inputs.outEpsg, points, zs, rows, inputs.makerSite);
  // Every file is written out before the first one replaces an earlier run's.
  for (const auto& sink : sinks) sink->flush();
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    sinks[i]->commit();
    result.files << gcpFolder.absoluteFilePath(names.all()[static_cast<int>(i)]);
  }
  result.end = GcpBuildEnd::Built;
  return result;
}

}  // namespace kartilo::photogrammetry

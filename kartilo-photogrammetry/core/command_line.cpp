#include "kartilo-photogrammetry/core/command_line.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

#include "common/gdal_startup.h"
#include "common/toolkit_config.h"
#include "kartilo-photogrammetry/core/dtm_altitudes.h"
#include "kartilo-photogrammetry/core/easting_first_transform.h"
#include "kartilo-photogrammetry/core/gcp_list_builder.h"
#include "kartilo-photogrammetry/core/gcp_number_text.h"
#include "kartilo-photogrammetry/core/observations.h"
#include "kartilo-photogrammetry/core/reference_codes.h"

namespace kartilo::photogrammetry {
namespace {

const QString kFolder = QStringLiteral("folder");
const QString kInEpsg = QStringLiteral("in-epsg");
const QString kOutEpsg = QStringLiteral("out-epsg");
const QString kDtm = QStringLiteral("dtm");
const QString kDtmEpsg = QStringLiteral("dtm-epsg");
const QString kOpenTopoData = QStringLiteral("opentopodata");
const QString kMinimum = QStringLiteral("min-observations");

bool isCode(const QString& text) {
  bool ok = false;
  return text.toInt(&ok) > 0 && ok;
}

}  // namespace

const common::CommandLineSpec& commandLineSpec() {
  static const common::CommandLineSpec form = [] {
    common::CommandLineSpec declared;
    declared.program = QStringLiteral("kartilo-photogrammetry");
    declared.synopses = QStringList{
        QStringLiteral("--folder DIR --in-epsg CODE --out-epsg CODE --dtm FILE [--dtm-epsg CODE] "
                       "[--min-observations N]"),
        QStringLiteral("--folder DIR --in-epsg CODE --out-epsg CODE --opentopodata "
                       "[--min-observations N]"),
    };
    // No option names here: the manual page's description is made from this text, and options
    // belong in its synopsis.
    declared.description = QStringLiteral(
        "Builds ground control from the full-size control points (ORIGINAL_*.tif.points) of a "
        "folder that kartilo-sift processed saving the full-size points (or refining them): "
        "every position of the base image seen in at least N photos, with its altitude. "
        "It writes into the "
        "sub-folder GCPs, for the output code <code>: sfm_georef-link_<code>.txt and "
        "sfm_georef-observation_<code>.txt (sfm_georef), vsfm_points_<code>.gcp (VisualSFM), "
        "Metashape-RunScript_<code>.py (Metashape) and gcp_list_<code>.txt (OpenDroneMap). "
        "Without arguments kartilo-photogrammetry opens its window (the same builder, and an "
        "XYZ picker).");
    // The checks in parseCommandLine name what is missing more precisely than "required".
    declared.options = {
        {kFolder, QStringLiteral("DIR"),
         QStringLiteral("Folder with the ORIGINAL_*.tif.points files.")},
        {kInEpsg, QStringLiteral("CODE"),
         QStringLiteral("EPSG code of the point files' map positions.")},
        {kOutEpsg, QStringLiteral("CODE"),
         QStringLiteral("EPSG code of the ground-control files.")},
        {kDtm, QStringLiteral("FILE"), QStringLiteral("DTM raster that gives the altitudes.")},
        {kDtmEpsg, QStringLiteral("CODE"),
         QStringLiteral("EPSG code of the DTM, when neither it nor a .prj beside it names one.")},
        {kOpenTopoData,
         {},
         QStringLiteral(
             "Altitudes from the OpenTopoData elevation service, one point every 5 seconds.")},
        {kMinimum, QStringLiteral("N"),
         QStringLiteral("Observations that make a position a ground-control point (default 2)."),
         QStringLiteral("2")},
    };
    return declared;
  }();
  return form;
}

QString commandLineUsage() { return common::usageText(commandLineSpec()); }

CommandLineRequest parseCommandLine(const QStringList& arguments) {
  CommandLineRequest request;
  const common::OptionParse parsed = common::parseOptions(commandLineSpec(), arguments);
  request.help = parsed.help;
  request.version = parsed.version;
  request.error = parsed.error;
  if (request.help || request.version || !request.error.isEmpty()) return request;
  const common::ParsedOptions& options = parsed.options;
  CommandLineBuild build;
  build.folder = options.value(kFolder);
  build.inEpsg = options.value(kInEpsg).trimmed();
  build.outEpsg = options.value(kOutEpsg).trimmed();
  build.dtm = options.value(kDtm);
  build.dtmEpsg = options.value(kDtmEpsg).trimmed();
  if (build.folder.isEmpty()) {
    request.error = QStringLiteral("--folder is missing.");
  } else if (!isCode(build.inEpsg)) {
    request.error = QStringLiteral("--in-epsg needs an EPSG code.");
  } else if (!isCode(build.outEpsg)) {
    request.error = QStringLiteral("--out-epsg needs an EPSG code.");
  } else if (options.isSet(kDtm) == options.isSet(kOpenTopoData)) {
    request.error = QStringLiteral("Give either --dtm FILE or --opentopodata.");
  } else if (options.isSet(kDtm) && build.dtm.isEmpty()) {
    request.error = QStringLiteral("--dtm needs a file.");
  } else if (options.isSet(kDtmEpsg) && !isCode(build.dtmEpsg)) {
    request.error = QStringLiteral("--dtm-epsg needs an EPSG code.");
  } else if (options.isSet(kDtmEpsg) && !options.isSet(kDtm)) {
    request.error = QStringLiteral("--dtm-epsg goes with --dtm.");
  } else {
    bool ok = false;
    build.minimumObservations = options.value(kMinimum).toInt(&ok);
    if (!ok || build.minimumObservations < 1) {
      request.error = QStringLiteral("--min-observations needs a whole number of 1 or more.");
    } else {
      request.build = build;
    }
  }
  return request;
}

int runCommandLineBuild(const CommandLineBuild& build, const ElevationServiceOptions& service,
                        const QString& makerSite, QTextStream& out, QTextStream& err) {
  if (!QFileInfo(build.folder).isDir()) {
    err << "kartilo-photogrammetry: the folder " << build.folder << " does not exist\n";
    return 1;
  }
  GcpBuildInputs inputs;
  inputs.folder = build.folder;
  inputs.inEpsg = build.inEpsg;
  inputs.outEpsg = build.outEpsg;
  inputs.minimumObservations = build.minimumObservations;
  inputs.makerSite = makerSite;
  std::unique_ptr<AltitudeSource> altitudes;
  if (build.dtm.isEmpty()) {
    inputs.providerEpsg = QStringLiteral("4326");
    altitudes = std::make_unique<ElevationService>(service);
    out << "Altitudes from the elevation service " << service.base << "\n";
  } else {
    if (!QFileInfo(build.dtm).isFile()) {
      err << "kartilo-photogrammetry: the DTM " << build.dtm << " does not exist\n";
      return 1;
    }
    inputs.providerEpsg = build.dtmEpsg.isEmpty() ? dtmProviderEpsg(build.dtm) : build.dtmEpsg;
    if (!isCode(inputs.providerEpsg)) {
      err << "kartilo-photogrammetry: the DTM " << build.dtm
          << " names no reference system with an EPSG code (nor does a \".prj\" beside it); "
             "give its code with --dtm-epsg CODE\n";
      return 1;
    }
    altitudes = std::make_unique<DtmAltitudes>(build.dtm);
    out << "Altitudes from the DTM " << build.dtm << " (EPSG " << inputs.providerEpsg << ")\n";
  }
  out.flush();

  GcpBuildResult result;
  try {
    result = createlist(inputs, *altitudes, {}, [&err](const AltitudeFailure& failure) {
      err << "Error with altitude: target_" << failure.number << " (" << gcpNumberText(failure.x)
          << ", " << gcpNumberText(failure.y) << "): " << failure.reason
          << "; its altitude is written None\n";
      err.flush();
    });
  } catch (const ConversionError& error) {
    err << "kartilo-photogrammetry: " << error.what() << "\n";
    if (!build.dtm.isEmpty() && inputs.providerEpsg != inputs.outEpsg) {
      err << "The DTM's reference system was read as EPSG " << inputs.providerEpsg
          << "; give its code with --dtm-epsg CODE, or put a \".prj\" file of the same name "
             "beside the DTM.\n";
    }
    return 1;
  } catch (const std::exception& error) {
    err << "kartilo-photogrammetry: " << error.what() << "\n";
    return 1;
  }
  out << "Point files: " << result.pointFiles << ", accepted observations: " << result.observations
      << "\n";
  for (const SkippedLine& skipped : result.skippedLines) {
    err << "Skipped " << QDir::toNativeSeparators(skipped.file) << ", line " << skipped.line
        << ": a number that is not finite (" << skipped.text << ")\n";
  }
  if (!result.built()) {
    err << "kartilo-photogrammetry: " << notBuiltMessage(result, inputs) << "\n";
    return 1;
  }
  out << "Ground-control points: " << result.sharedPoints << " (seen in at least "
      << build.minimumObservations << " photos), rows: " << result.rows
      << ", without altitude: " << result.altitudeFailures.size() << "\n";
  if (result.recordedAltitudes > 0) {
    out << "Altitudes of " << result.recordedAltitudes
        << " points from the heights kartilo-sift recorded from its terrain model\n";
  }
  if (result.odmRowsWithoutAltitude > 0) {
    err << "OpenDroneMap file: " << result.odmRowsWithoutAltitude
        << " rows of points without altitude left out\n";
  }
  for (const QString& image : result.odmImagesLeftOut) {
    err << "OpenDroneMap file: the rows of \"" << image
        << "\" left out (that format cannot carry white space in a photo name)\n";
  }
  for (const QString& file : result.files)
    out << "Wrote " << QDir::toNativeSeparators(file) << "\n";
  return 0;
}

int runHeadlessBuild(const CommandLineBuild& build, const QString& programFolder, QTextStream& out,
                     QTextStream& err) {
  try {
    common::ToolkitConfig::loadCurrent();
  } catch (const common::ToolkitConfigError& error) {
    err << "kartilo-photogrammetry: " << error.what() << "\n";
    return 1;
  }
  common::prepareGdal(programFolder);
  const QString makerSite =
      common::ToolkitConfig::current().value(common::ToolkitSetting::MakerSite);
  return runCommandLineBuild(build, defaultElevationServiceOptions(), makerSite, out, err);
}

}  // namespace kartilo::photogrammetry

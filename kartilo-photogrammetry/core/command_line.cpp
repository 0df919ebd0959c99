#include "kartilo-photogrammetry/core/command_line.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <memory>

#include "common/command_line_arguments.h"
#include "kartilo-photogrammetry/core/dtm_altitudes.h"
#include "kartilo-photogrammetry/core/easting_first_transform.h"
#include "kartilo-photogrammetry/core/gcp_list_builder.h"
#include "kartilo-photogrammetry/core/gcp_number_text.h"
#include "kartilo-photogrammetry/core/observations.h"
#include "kartilo-photogrammetry/core/reference_codes.h"

namespace kartilo::photogrammetry {
namespace {

const QCommandLineOption kFolder(QStringLiteral("folder"),
                                 QStringLiteral("Folder with the ORIGINAL_*.tif.points files."),
                                 QStringLiteral("DIR"));
const QCommandLineOption kInEpsg(QStringLiteral("in-epsg"),
                                 QStringLiteral("EPSG code of the point files' map positions."),
                                 QStringLiteral("CODE"));
const QCommandLineOption kOutEpsg(QStringLiteral("out-epsg"),
                                  QStringLiteral("EPSG code of the ground-control files."),
                                  QStringLiteral("CODE"));
const QCommandLineOption kDtm(QStringLiteral("dtm"),
                              QStringLiteral("DTM raster that gives the altitudes."),
                              QStringLiteral("FILE"));
const QCommandLineOption kDtmEpsg(
    QStringLiteral("dtm-epsg"),
    QStringLiteral("EPSG code of the DTM, when neither it nor a .prj beside it names one."),
    QStringLiteral("CODE"));
const QCommandLineOption kOpenTopoData(
    QStringLiteral("opentopodata"),
    QStringLiteral("Altitudes from the OpenTopoData elevation service (5 s per point)."));
const QCommandLineOption kMinimum(
    QStringLiteral("min-observations"),
    QStringLiteral("Observations that make a position a ground-control point (default 2)."),
    QStringLiteral("N"), QStringLiteral("2"));
const QCommandLineOption kHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Show this help."));

void addOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      QStringLiteral("Builds the ground-control files for sfm_georef, VisualSFM and Metashape "
                     "in the sub-folder GCPs of a folder processed by Kartilo-SIFT."));
  parser.addOptions({kFolder, kInEpsg, kOutEpsg, kDtm, kDtmEpsg, kOpenTopoData, kMinimum, kHelp});
}

bool isCode(const QString& text) {
  bool ok = false;
  return text.toInt(&ok) > 0 && ok;
}

}  // namespace

QString commandLineUsage() {
  return QStringLiteral(
      "Usage: kartilo-photogrammetry --folder DIR --in-epsg CODE --out-epsg CODE\n"
      "                              (--dtm FILE [--dtm-epsg CODE] | --opentopodata)\n"
      "                              [--min-observations N]\n"
      "\n"
      "Builds the ground-control files for sfm_georef, VisualSFM and Metashape in the\n"
      "sub-folder GCPs of a folder processed by Kartilo-SIFT.\n"
      "\n"
      "Options:\n"
      "  --folder DIR            Folder with the ORIGINAL_*.tif.points files.\n"
      "  --in-epsg CODE          EPSG code of the point files' map positions.\n"
      "  --out-epsg CODE         EPSG code of the ground-control files.\n"
      "  --dtm FILE              DTM raster that gives the altitudes.\n"
      "  --dtm-epsg CODE         EPSG code of the DTM, when neither it nor a .prj\n"
      "                          beside it names one.\n"
      "  --opentopodata          Altitudes from the OpenTopoData elevation service\n"
      "                          (5 s per point).\n"
      "  --min-observations N    Observations that make a position a ground-control\n"
      "                          point (default 2).\n"
      "  -h, --help              Show this help.\n");
}

CommandLineRequest parseCommandLine(const QStringList& arguments) {
  CommandLineRequest request;
  QCommandLineParser parser;
  addOptions(parser);
  // The options' own checks below name what is wrong more precisely than "missing".
  const common::ParsedArguments parsed = common::parseArguments(
      parser, QStringLiteral("kartilo-photogrammetry"), arguments, kHelp, {});
  request.help = parsed.help;
  request.error = parsed.error;
  if (request.help || !request.error.isEmpty()) return request;
  CommandLineBuild build;
  build.folder = parser.value(kFolder);
  build.inEpsg = parser.value(kInEpsg).trimmed();
  build.outEpsg = parser.value(kOutEpsg).trimmed();
  build.dtm = parser.value(kDtm);
  build.dtmEpsg = parser.value(kDtmEpsg).trimmed();
  if (build.folder.isEmpty()) {
    request.error = QStringLiteral("--folder is missing.");
  } else if (!isCode(build.inEpsg)) {
    request.error = QStringLiteral("--in-epsg needs an EPSG code.");
  } else if (!isCode(build.outEpsg)) {
    request.error = QStringLiteral("--out-epsg needs an EPSG code.");
  } else if (parser.isSet(kDtm) == parser.isSet(kOpenTopoData)) {
    request.error = QStringLiteral("Give either --dtm FILE or --opentopodata.");
  } else if (parser.isSet(kDtm) && build.dtm.isEmpty()) {
    request.error = QStringLiteral("--dtm needs a file.");
  } else if (parser.isSet(kDtmEpsg) && !isCode(build.dtmEpsg)) {
    request.error = QStringLiteral("--dtm-epsg needs an EPSG code.");
  } else if (parser.isSet(kDtmEpsg) && !parser.isSet(kDtm)) {
    request.error = QStringLiteral("--dtm-epsg goes with --dtm.");
  } else {
    bool ok = false;
    build.minimumObservations = parser.value(kMinimum).toInt(&ok);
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

}  // namespace kartilo::photogrammetry

#include "skyfetch/core/grab_command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <optional>

#include "common/command_line_arguments.h"
#include "skyfetch/core/area_imports.h"
#include "skyfetch/core/area_overview.h"
#include "skyfetch/core/finishing_chain.h"
#include "skyfetch/core/run_validation.h"
#include "skyfetch/core/stored_values.h"
#include "skyfetch/core/zoom_table.h"

namespace kartilo::skyfetch {
namespace {

struct Options {
  QCommandLineOption north{"north", "Northern edge, latitude in degrees.", "LAT"};
  QCommandLineOption south{"south", "Southern edge, latitude in degrees.", "LAT"};
  QCommandLineOption east{"east", "Eastern edge, longitude in degrees.", "LON"};
  QCommandLineOption west{"west", "Western edge, longitude in degrees.", "LON"};
  QCommandLineOption source{"source", "Imagery source, as the window lists them.", "NAME"};
  QCommandLineOption epsg{"epsg", "EPSG code of the output.", "CODE"};
  QCommandLineOption percent{"percent", "Output size in percent of the source's (1 to 100).", "P",
                             "100"};
  QCommandLineOption output{"output", "The GeoTIFF to write.", "FILE.tif"};
  QCommandLineOption gdalFolder{"gdal-folder",
                                "Where the service descriptions are (default: the folder GDAL "
                                "beside the program).",
                                "DIR"};
  QCommandLineOption help{QStringList{"h", "help"}, "Show this text."};

  void addTo(QCommandLineParser& parser) const {
    parser.addOptions({north, south, east, west, source, epsg, percent, output, gdalFolder, help});
  }
};

void describe(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      "Grabs an area of a WMS imagery source as a GeoTIFF with world, projection, area-control "
      "and KML files, without a window.");
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

// Rich texts of the error box, as plain lines for a terminal.
QString plainText(const QString& richText) {
  QString text = richText;
  text.replace(QRegularExpression("<br\\s*/?>"), "\n");
  text.remove(QRegularExpression("<[^>]*>"));
  return text.replace("&lt;", "<")
      .replace("&gt;", ">")
      .replace("&quot;", "\"")
      .replace("&amp;", "&");
}

// A number given as text, finite (Qt also reads "nan" and "inf").
std::optional<double> finiteNumber(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// What is wrong with the values of the arguments, each with its reason; empty when nothing is.
// Checked before anything is fetched or written.
QString argumentProblem(const QCommandLineParser& parser, const Options& options) {
  const struct {
    const QCommandLineOption& option;
    const char* kind;
    double limit;
  } coordinates[] = {{options.north, "latitude", 90},
                     {options.south, "latitude", 90},
                     {options.east, "longitude", 180},
                     {options.west, "longitude", 180}};
  double value[4] = {};
  for (int i = 0; i < 4; ++i) {
    const QString name = coordinates[i].option.names().constFirst();
    const QString text = parser.value(coordinates[i].option);
    const std::optional<double> number = finiteNumber(text);
    if (!number) {
      return QString("--%1 takes a %2 in degrees, not \"%3\"").arg(name, coordinates[i].kind, text);
    }
    if (std::abs(*number) > coordinates[i].limit) {
      return QString("--%1 %2 is not a %3: it must lie from -%4 to %4 degrees")
          .arg(name, text, coordinates[i].kind)
          .arg(coordinates[i].limit);
    }
    value[i] = *number;
  }
  if (value[0] <= value[1]) {
    return QString("--north (%1) must be above --south (%2)")
        .arg(parser.value(options.north), parser.value(options.south));
  }
  if (value[2] <= value[3]) {
    return QString(
               "--east (%1) must be east of --west (%2); an area across the 180th meridian "
               "needs two grabs")
        .arg(parser.value(options.east), parser.value(options.west));
  }
  static const QRegularExpression digits("^[0-9]+$");
  if (!digits.match(parser.value(options.epsg)).hasMatch()) {
    return "--epsg takes an EPSG code (a whole number), not \"" + parser.value(options.epsg) + "\"";
  }
  bool isNumber = false;
  const int percent = parser.value(options.percent).toInt(&isNumber);
  if (!isNumber || percent < 1 || percent > 100) {
    return "--percent takes a whole number from 1 to 100, not \"" + parser.value(options.percent) +
           "\"";
  }
  if (!parser.value(options.output).endsWith(".tif", Qt::CaseInsensitive)) {
    return "--output must name a .tif file, not \"" + parser.value(options.output) + "\"";
  }
  return {};
}

}  // namespace

QString grabCommandLineUsage() {
  QCommandLineParser parser;
  describe(parser);
  Options().addTo(parser);
  return common::usageText(parser, "skyfetch");
}

GrabCommandRequest parseGrabCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  describe(parser);
  const Options options;
  options.addTo(parser);
  GrabCommandRequest request;
  const common::ParsedArguments parsed =
      common::parseArguments(parser, "skyfetch", arguments, options.help,
                             {&options.north, &options.south, &options.east, &options.west,
                              &options.source, &options.epsg, &options.output});
  request.help = parsed.help;
  request.error = parsed.error;
  if (request.help || !request.error.isEmpty()) return request;
  const QString problem = argumentProblem(parser, options);
  if (!problem.isEmpty()) {
    request.error = problem;
    return request;
  }
  const int percent = parser.value(options.percent).toInt();
  request.grab = GrabCommand{parser.value(options.north),
                             parser.value(options.south),
                             parser.value(options.east),
                             parser.value(options.west),
                             parser.value(options.source),
                             parser.value(options.epsg),
                             percent,
                             parser.value(options.output),
                             parser.value(options.gdalFolder)};
  return request;
}

QString frozenAreaForBounds(const GrabCommand& command) {
  bool ok[4] = {};
  const double north = command.north.toDouble(&ok[0]);
  const double south = command.south.toDouble(&ok[1]);
  const double east = command.east.toDouble(&ok[2]);
  const double west = command.west.toDouble(&ok[3]);
  if (!(ok[0] && ok[1] && ok[2] && ok[3]) || north <= south || east <= west) {
    return QStringLiteral("ERROR!");
  }
  return pass_to_storevalues(importedReadout(command.north, command.south, command.east,
                                             command.west, previewZoom(north, south),
                                             (north + south) / 2, (east + west) / 2));
}

int runGrabCommand(const GrabCommand& command, const QString& workFolder, QTextStream& out,
                   QTextStream& err, const common::ToolkitConfig& config) {
  const QString overview = frozenAreaForBounds(command);
  if (overview == QLatin1String("ERROR!")) {
    err << "skyfetch: the bounds do not make an area (north above south, east of west, in "
           "degrees)\n";
    return 2;
  }
  const QStringList areaLines = overview.split('\n', Qt::SkipEmptyParts);
  const RunCheck check = checkRun({areaLines, command.epsg, command.output, command.percent});
  if (!check.ok()) {
    for (const QString& item : check.failedItems()) err << "skyfetch: " << plainText(item) << "\n";
    return 2;
  }
  const QString gdalFolder = command.gdalFolder.isEmpty()
                                 ? QDir(QCoreApplication::applicationDirPath()).filePath("GDAL")
                                 : command.gdalFolder;

  GrabValues values;
  values.epsg = command.epsg;
  values.outputPath = QFileInfo(command.output).absoluteFilePath();
  const AreaValues area = parseAreaLines(areaLines);
  values.overview = std::map<QString, QString>(area.begin(), area.end());
  values.datasource = command.source;
  values.view = kDefaultViewRect;
  values.resolution = command.percent;

  GrabRequest request;
  request.epsg = command.epsg;
  request.outputPath = values.outputPath;
  request.area = area;
  request.source = command.source;
  request.gdalFolder = gdalFolder;
  request.percentage = command.percent;
  request.areaControl = areaControlFor(values);
  FinishHooks hooks;
  hooks.grab.log = [&out](const QString& line) { out << line << "\n" << Qt::flush; };
  hooks.grab.insert = [&out](const QString& text) { out << text << Qt::flush; };
  hooks.reportError = [&err](const QString& richText) {
    err << "skyfetch: " << plainText(richText) << "\n" << Qt::flush;
  };
  hooks.reportFailure = [&err](const QString& error) {
    err << "skyfetch: " << error << "\n" << Qt::flush;
  };
  hooks.openFolder = [](const QString&) {};
  switch (runGrab(request, workFolder, hooks, config)) {
    case GrabOutcome::kCompleted:
      return 0;
    case GrabOutcome::kRefused:
      return 2;
    case GrabOutcome::kFailed:
      break;
  }
  return 1;
}

int runGrabCommandLine(const QStringList& arguments, const QString& programFolder, QTextStream& out,
                       QTextStream& err, const common::ToolkitConfig& config) {
  try {
    const GrabCommandRequest request = parseGrabCommandLine(arguments);
    if (request.help) {
      out << grabCommandLineUsage();
      return 0;
    }
    if (!request.grab) {
      err << "skyfetch: " << request.error << "\n\n" << grabCommandLineUsage();
      return 2;
    }
    GrabCommand command = *request.grab;
    if (command.gdalFolder.isEmpty()) command.gdalFolder = QDir(programFolder).filePath("GDAL");
    // The grab's scratch folder; the settings file stays untouched.
    const QTemporaryDir work;
    if (!work.isValid()) {
      err << "skyfetch: cannot create a scratch folder: " << work.errorString() << "\n";
      return 1;
    }
    return runGrabCommand(command, work.path(), out, err, config);
  } catch (const std::exception& error) {
    err << "skyfetch: " << QString::fromLocal8Bit(error.what()) << "\n";
  } catch (...) {
    err << "skyfetch: unexpected failure\n";
  }
  return 1;
}

}  // namespace kartilo::skyfetch

#include "skyfetch/core/grab_command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <cmath>
#include <optional>

#include "common/command_line_arguments.h"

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
  const auto degrees = [&](const QCommandLineOption& option) {
    return *finiteNumber(parser.value(option));
  };
  request.grab = GrabCommand{degrees(options.north),
                             degrees(options.south),
                             degrees(options.east),
                             degrees(options.west),
                             parser.value(options.source),
                             parser.value(options.epsg),
                             percent,
                             parser.value(options.output),
                             parser.value(options.gdalFolder)};
  return request;
}

}  // namespace kartilo::skyfetch

/*
 * Declares skyfetch's command-line options and turns the arguments into either a grab or a message
 * saying what is wrong. The specification feeds both the shared option parser and the usage text,
 * so the two cannot drift apart. Parsing runs first, then the values are checked as text, and only
 * arguments that pass both are converted into a GrabCommand. The conversion relies on that order,
 * because it does not test the values again.
 */
#include "skyfetch/core/grab_command_line.h"

#include <QRegularExpression>
#include <cmath>
#include <optional>

namespace kartilo::skyfetch {
namespace {

// The specification, the checks and the lookups share these names, so renaming an option here
// changes it in the parser, the usage text and the messages built from the name.
const QString kNorth = QStringLiteral("north");
const QString kSouth = QStringLiteral("south");
const QString kEast = QStringLiteral("east");
const QString kWest = QStringLiteral("west");
const QString kSource = QStringLiteral("source");
const QString kEpsg = QStringLiteral("epsg");
const QString kPercent = QStringLiteral("percent");
const QString kOutput = QStringLiteral("output");
const QString kGdalFolder = QStringLiteral("gdal-folder");
const QString kProgress = QStringLiteral("progress");

// A number given as text, finite (Qt also reads "nan" and "inf").
std::optional<double> finiteNumber(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  // A NaN must stop here: comparisons with it are false, so it would pass both the range check and
  // the edge order checks in argumentProblem.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// What is wrong with the values of the arguments, each with its reason; empty when nothing is.
// Checked before anything is fetched or written.
QString argumentProblem(const common::ParsedOptions& options) {
  // The order of the rows fixes the indexes of the value array below: 0 north, 1 south, 2 east, 3
  // west.
  const struct {
    const QString& name;
    const char* kind;
    double limit;
  } coordinates[] = {{kNorth, "latitude", 90},
                     {kSouth, "latitude", 90},
                     {kEast, "longitude", 180},
                     {kWest, "longitude", 180}};
  double value[4] = {};
  for (int i = 0; i < 4; ++i) {
    const QString& name = coordinates[i].name;
    const QString text = options.value(name);
    const std::optional<double> number = finiteNumber(text);
    if (!number) {
      // One arg call with all three texts fills the placeholders in a single pass, so a typed
      // value such as "%1" is shown as it stands.
      return QString("--%1 takes a %2 in degrees, not \"%3\"").arg(name, coordinates[i].kind, text);
    }
    // The limits themselves are allowed: 90 passes as a latitude, 90.1 does not.
    if (std::abs(*number) > coordinates[i].limit) {
      return QString("--%1 %2 is not a %3: it must lie from -%4 to %4 degrees")
          .arg(name, text, coordinates[i].kind)
          .arg(coordinates[i].limit);
    }
    value[i] = *number;
  }
  // Equal edges are refused as well, since they would leave an area without height.
  if (value[0] <= value[1]) {
    return QString("--north (%1) must be above --south (%2)")
        .arg(options.value(kNorth), options.value(kSouth));
  }
  // An area from west 170 to east -170 crosses the 180th meridian and ends up here, because -170
  // is not above 170.
  if (value[2] <= value[3]) {
    return QString(
               "--east (%1) must be east of --west (%2); an area across the 180th meridian "
               "needs two grabs")
        .arg(options.value(kEast), options.value(kWest));
  }
  // Only the form is checked and the text is kept, so "004326" passes with its leading zeros,
  // which later name the reprojected copy.
  static const QRegularExpression digits("^[0-9]+$");
  if (!digits.match(options.value(kEpsg)).hasMatch()) {
    return "--epsg takes an EPSG code (a whole number), not \"" + options.value(kEpsg) + "\"";
  }
  bool isNumber = false;
  const int percent = options.value(kPercent).toInt(&isNumber);
  // Text such as "50%" or "12.5" fails the conversion, and 0 or 101 fails the range.
  if (!isNumber || percent < 1 || percent > 100) {
    return "--percent takes a whole number from 1 to 100, not \"" + options.value(kPercent) + "\"";
  }
  // grabFilePath cuts four characters off the output path to name the files beside it, so the path
  // must end in exactly this extension, in upper or lower case.
  if (!options.value(kOutput).endsWith(".tif", Qt::CaseInsensitive)) {
    return "--output must name a .tif file, not \"" + options.value(kOutput) + "\"";
  }
  return {};
}

}  // namespace

const common::CommandLineSpec& grabCommandLineSpec() {
  // Built once on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const common::CommandLineSpec form = [] {
    common::CommandLineSpec declared;
    declared.program = QStringLiteral("skyfetch");
    declared.synopses = QStringList{
        QStringLiteral("[options] --north LAT --south LAT --east LON --west LON --source NAME "
                       "--epsg CODE --output FILE.tif")};
    declared.description = QStringLiteral(
        "Grabs an area of a WMS imagery source as a GeoTIFF with world, projection, area-control "
        "and KML files, without a window. Without arguments skyfetch opens its window.");
    // As kartilo-sift's: "-north" works as well as "--north".
    declared.singleDashLongOptions = true;
    // Each entry gives the name, the placeholder for its value and the help text. The entries that
    // end in true are the ones the synopsis lists; the "100" of percent is the default its help
    // text names.
    declared.options = {
        {kNorth,
         QStringLiteral("LAT"),
         QStringLiteral("Northern edge, latitude in degrees."),
         {},
         true},
        {kSouth,
         QStringLiteral("LAT"),
         QStringLiteral("Southern edge, latitude in degrees."),
         {},
         true},
        {kEast,
         QStringLiteral("LON"),
         QStringLiteral("Eastern edge, longitude in degrees."),
         {},
         true},
        {kWest,
         QStringLiteral("LON"),
         QStringLiteral("Western edge, longitude in degrees."),
         {},
         true},
        {kSource,
         QStringLiteral("NAME"),
         QStringLiteral("Imagery source, as the window lists them."),
         {},
         true},
        {kEpsg, QStringLiteral("CODE"), QStringLiteral("EPSG code of the output."), {}, true},
        {kPercent, QStringLiteral("P"),
         QStringLiteral("Output size in percent of the source's (1 to 100; default 100)."),
         QStringLiteral("100")},
        {kOutput, QStringLiteral("FILE.tif"), QStringLiteral("The GeoTIFF to write."), {}, true},
        {kGdalFolder, QStringLiteral("DIR"),
         QStringLiteral("Where the service descriptions are (default: the folder GDAL beside the "
                        "program).")},
        {kProgress,
         {},
         QStringLiteral("Print the progress as lines \"Progress: N%\" instead of the ticks, "
                        "for a program that shows it (the QGIS provider).")},
    };
    return declared;
  }();
  return form;
}

QString grabCommandLineUsage() { return common::usageText(grabCommandLineSpec()); }

GrabCommandRequest parseGrabCommandLine(const QStringList& arguments) {
  GrabCommandRequest request;
  const common::OptionParse parsed = common::parseOptions(grabCommandLineSpec(), arguments);
  request.help = parsed.help;
  request.version = parsed.version;
  request.error = parsed.error;
  // Help, version and parser errors return before the values are checked, so a lone --help does
  // not draw complaints about missing coordinates. The grab stays empty in these cases.
  if (request.help || request.version || !request.error.isEmpty()) return request;
  const common::ParsedOptions& options = parsed.options;
  const QString problem = argumentProblem(options);
  if (!problem.isEmpty()) {
    request.error = problem;
    return request;
  }
  // Dereferencing without a test relies on argumentProblem having accepted all four coordinates
  // through the same finiteNumber.
  const auto degrees = [&options](const QString& name) {
    return *finiteNumber(options.value(name));
  };
  // The values are matched by position to the fields of GrabCommand. Reordering those fields would
  // swap, say, north and south without a compile error, as neighbours share a type.
  request.grab = GrabCommand{degrees(kNorth),
                             degrees(kSouth),
                             degrees(kEast),
                             degrees(kWest),
                             options.value(kSource),
                             options.value(kEpsg),
                             options.value(kPercent).toInt(),
                             options.value(kOutput),
                             options.value(kGdalFolder),
                             options.isSet(kProgress)};
  return request;
}

}  // namespace kartilo::skyfetch

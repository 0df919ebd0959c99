#include "kartilo-sift/core/command_line.h"

#include <QCommandLineParser>
#include <QThread>
#include <algorithm>
#include <optional>

#include "common/command_line_arguments.h"
#include "kartilo-sift/core/matcher_choices.h"

namespace kartilo::sift {
namespace {

int defaultJobs() { return std::max(1, QThread::idealThreadCount()); }

struct Options {
  QCommandLineOption base{"base", "The georeferenced base image (orthophoto).", "FILE"};
  QCommandLineOption dataset{"dataset", "A dataset image; repeat for a batch.", "FILE"};
  QCommandLineOption output{"output", "The folder that receives the results.", "DIR"};
  QCommandLineOption detector{"detector", detectorNames().join(", ") + " (default SIFT; any case).",
                              "NAME", "SIFT"};
  QCommandLineOption matcher{"matcher",
                             engineMatcherNames().join(", ") +
                                 " (default: FLANNBASED for detectors with float descriptors, "
                                 "BRUTEFORCE_HAMMING for AKAZE, ORB, BRISK and FAST-FREAK).",
                             "NAME"};
  QCommandLineOption subsampling{"subsampling", "Longer side of the working copies (default 500).",
                                 "N", "500"};
  QCommandLineOption fullResolution{"full-resolution",
                                    "Match at full resolution (the full-size control points are "
                                    "then written too)."};
  QCommandLineOption rotate{"rotate", "Counter-clockwise turn of the dataset images (default 0).",
                            "DEGREES", "0"};
  QCommandLineOption epsg{"epsg", "EPSG code of the base image, instead of the recognised one.",
                          "CODE"};
  QCommandLineOption outputEpsg{"output-epsg", "Reproject the base working copy to this code.",
                                "CODE"};
  QCommandLineOption noKml{"no-kml", "Write no KML footprints."};
  QCommandLineOption saveOriginal{"save-original",
                                  "Also write the control points in full-size pixels."};
  QCommandLineOption jobs{"jobs",
                          "Match this many dataset images at once (default: the number of "
                          "processor cores, here " +
                              QString::number(defaultJobs()) + ").",
                          "N", QString::number(defaultJobs())};
  QCommandLineOption geotiff{"geotiff",
                             "Also write each matched photo in colour as a georeferenced "
                             "GeoTIFF (<photo>_geo.tif), and drape it in its KML footprint."};
  QCommandLineOption refine{"refine",
                            "Measure the full-size control points again on the original images "
                            "(implies --save-original)."};
  QCommandLineOption help{QStringList{"h", "help"}, "Show this text."};

  void addTo(QCommandLineParser& parser) const {
    parser.addOptions({base, dataset, output, detector, matcher, subsampling, fullResolution,
                       rotate, epsg, outputEpsg, noKml, saveOriginal, jobs, geotiff, refine, help});
  }
};

void describe(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      "Georeferences dataset images on a base image without a window.\nWithout arguments "
      "kartilo-sift opens its window.");
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

}  // namespace

QString commandLineUsage() {
  QCommandLineParser parser;
  describe(parser);
  Options().addTo(parser);
  return common::usageText(parser, "kartilo-sift");
}

CommandLineRequest parseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  describe(parser);
  const Options options;
  options.addTo(parser);
  CommandLineRequest request;
  const common::ParsedArguments parsed =
      common::parseArguments(parser, "kartilo-sift", arguments, options.help,
                             {&options.base, &options.dataset, &options.output});
  request.help = parsed.help;
  request.error = parsed.error;
  if (request.help || !request.error.isEmpty()) return request;
  if (parser.isSet(options.subsampling) && parser.isSet(options.fullResolution)) {
    request.error = "Give either --subsampling or --full-resolution, not both";
    return request;
  }
  const auto whole = [&parser, &request](const QCommandLineOption& option,
                                         const QString& what) -> std::optional<int> {
    bool isNumber = false;
    const int value = parser.value(option).toInt(&isNumber);
    if (isNumber) return value;
    request.error =
        "--" + option.names().front() + " takes " + what + ", not \"" + parser.value(option) + "\"";
    return std::nullopt;
  };
  const std::optional<int> rotation = whole(options.rotate, "whole degrees");
  if (!rotation) return request;
  const std::optional<int> subsampling = whole(options.subsampling, "a whole number of pixels");
  if (!subsampling) return request;
  std::optional<int> epsg;
  if (parser.isSet(options.epsg)) {
    epsg = whole(options.epsg, "an EPSG code");
    if (!epsg) return request;
  }
  std::optional<int> outputEpsg;
  if (parser.isSet(options.outputEpsg)) {
    outputEpsg = whole(options.outputEpsg, "an EPSG code");
    if (!outputEpsg) return request;
  }
  const std::optional<int> jobs = whole(options.jobs, "a whole number");
  if (!jobs) return request;

  CommandLineRun run;
  RunOptions& o = run.options;
  o.basePath = parser.value(options.base);
  o.datasetPaths = parser.values(options.dataset);
  o.outputFolder = parser.value(options.output);
  o.detector = parser.value(options.detector);
  o.subsampling = *subsampling;
  o.fullResolution = parser.isSet(options.fullResolution);
  o.outputEpsg = outputEpsg;
  run.epsgGiven = epsg.has_value();
  // "00000" says "none", as in the window.
  if (epsg && *epsg != 0) o.baseEpsg = epsg;
  o.matcher = parser.value(options.matcher);
  o.rotation = *rotation;
  o.jobs = *jobs;
  o.kml = !parser.isSet(options.noKml);
  o.refine = parser.isSet(options.refine);
  o.saveOriginal = parser.isSet(options.saveOriginal) || o.fullResolution || o.refine;
  o.geotiff = parser.isSet(options.geotiff);
  request.run = run;
  return request;
}

}  // namespace kartilo::sift

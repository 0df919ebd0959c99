#include "kartilo-sift/core/command_line.h"

#include <QCommandLineParser>

#include "common/command_line_arguments.h"

namespace kartilo::sift {
namespace {

struct Options {
  QCommandLineOption base{"base", "The georeferenced base image (orthophoto).", "FILE"};
  QCommandLineOption dataset{"dataset", "A dataset image; repeat for a batch.", "FILE"};
  QCommandLineOption output{"output", "The folder that receives the results.", "DIR"};
  QCommandLineOption detector{"detector",
                              "SIFT, ASIFT, SURF, KAZE, AKAZE, ORB, BRISK or FAST-FREAK "
                              "(default SIFT).",
                              "NAME", "SIFT"};
  QCommandLineOption matcher{"matcher",
                             "FLANNBASED, BRUTEFORCE, BRUTEFORCE_L1, BRUTEFORCE_HAMMING, "
                             "BRUTEFORCE_HAMMINGLUT or BRUTEFORCE_SL2 (default FLANNBASED).",
                             "NAME", "FLANNBASED"};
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
  QCommandLineOption refine{"refine",
                            "Measure the full-size control points again on the original images "
                            "(implies --save-original)."};
  QCommandLineOption help{QStringList{"h", "help"}, "Show this text."};

  void addTo(QCommandLineParser& parser) const {
    parser.addOptions({base, dataset, output, detector, matcher, subsampling, fullResolution,
                       rotate, epsg, outputEpsg, noKml, saveOriginal, refine, help});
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
  bool isNumber = false;
  const int rotation = parser.value(options.rotate).toInt(&isNumber);
  if (!isNumber) {
    request.error = "--rotate takes whole degrees, not \"" + parser.value(options.rotate) + "\"";
    return request;
  }

  CommandLineRun run;
  run.inputs.basePath = parser.value(options.base);
  run.inputs.datasetFiles = parser.values(options.dataset).join(", ");
  run.inputs.outputFolder = parser.value(options.output);
  run.inputs.detector = parser.value(options.detector);
  run.inputs.subsampling = parser.value(options.subsampling);
  run.inputs.fullResolution = parser.isSet(options.fullResolution);
  run.inputs.outputEpsg = parser.value(options.outputEpsg);
  run.epsgGiven = parser.isSet(options.epsg);
  run.inputs.recognizedEpsg = parser.value(options.epsg);
  run.matcher = parser.value(options.matcher);
  run.rotation = rotation;
  run.kml = !parser.isSet(options.noKml);
  run.refine = parser.isSet(options.refine);
  run.saveOriginal = parser.isSet(options.saveOriginal) || run.inputs.fullResolution || run.refine;
  request.run = run;
  return request;
}

}  // namespace kartilo::sift

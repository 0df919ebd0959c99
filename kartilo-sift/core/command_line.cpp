/*
 * Turns the program's arguments into a checked run, or into the first mistake found in them. One
 * table of options, built once by commandLineSpec(), feeds both the parser and the usage text.
 * parseCommandLine() hands the arguments to common::parseOptions(), branches off early for a
 * merge, and otherwise checks presence, numbers and pairings before it fills in RunOptions. This
 * code opens no file: paths and the photo list pass through as text. A caller gets a run only when
 * no check has failed.
 */
#include "kartilo-sift/core/command_line.h"

#include <QThread>
#include <algorithm>
#include <optional>

#include "kartilo-sift/core/matcher_choices.h"

namespace kartilo::sift {
namespace {

// The names carry no dashes, since the messages below put "--" in front. The same constant
// declares an option in commandLineSpec() and looks it up in parseCommandLine(), but some messages
// spell a name out and have to be changed by hand.
const QString kBase = QStringLiteral("base");
const QString kDataset = QStringLiteral("dataset");
const QString kOutput = QStringLiteral("output");
const QString kDetector = QStringLiteral("detector");
const QString kMatcher = QStringLiteral("matcher");
const QString kSubsampling = QStringLiteral("subsampling");
const QString kFullResolution = QStringLiteral("full-resolution");
const QString kRotate = QStringLiteral("rotate");
const QString kEpsg = QStringLiteral("epsg");
const QString kOutputEpsg = QStringLiteral("output-epsg");
const QString kNoKml = QStringLiteral("no-kml");
const QString kSaveOriginal = QStringLiteral("save-original");
const QString kJobs = QStringLiteral("jobs");
const QString kGeotiff = QStringLiteral("geotiff");
const QString kWarp = QStringLiteral("warp");
const QString kRefine = QStringLiteral("refine");
const QString kProgress = QStringLiteral("progress");
const QString kPhotoList = QStringLiteral("photo-list");
const QString kShard = QStringLiteral("shard");
const QString kSkipDone = QStringLiteral("skip-done");
const QString kMergeFrom = QStringLiteral("merge-from");
const QString kDtm = QStringLiteral("dtm");
const QString kDtmEpsg = QStringLiteral("dtm-epsg");
const QString kPositions = QStringLiteral("positions");
const QString kPositionsEpsg = QStringLiteral("positions-epsg");
const QString kBaseIndex = QStringLiteral("base-index");

struct PositionsOptions {
  QString path;
  std::optional<int> epsg;
};

// --positions and --positions-epsg, or none with `error` set.
std::optional<PositionsOptions> positionsOptions(const common::ParsedOptions& options,
                                                 QString& error) {
  PositionsOptions positions;
  positions.path = options.value(kPositions);
  // isSet() tells a blank file name from no option at all: --positions " " is an error, while
  // leaving the option out is fine. trimmed() serves this test only; the path itself keeps its
  // blanks.
  if (options.isSet(kPositions) && positions.path.trimmed().isEmpty()) {
    error = "--positions needs a file";
    return std::nullopt;
  }
  if (options.isSet(kPositionsEpsg)) {
    // The pairing is checked before the number, so --positions-epsg utm on its own is answered
    // with the missing --positions, not with the bad code.
    if (!options.isSet(kPositions)) {
      error = "--positions-epsg goes with --positions";
      return std::nullopt;
    }
    bool isNumber = false;
    const int code = options.value(kPositionsEpsg).toInt(&isNumber);
    // "0" parses with isNumber true and is still refused by code <= 0. That is stricter than
    // --epsg, where zero means none.
    if (!isNumber || code <= 0) {
      error = "--positions-epsg takes an EPSG code, not \"" + options.value(kPositionsEpsg) + "\"";
      return std::nullopt;
    }
    positions.epsg = code;
  }
  // Having neither option is the normal case and still returns a value; an empty optional means a
  // mistake, with error already set.
  return positions;
}

int defaultJobs() { return std::max(1, QThread::idealThreadCount()); }

}  // namespace

const common::CommandLineSpec& commandLineSpec() {
  static const common::CommandLineSpec form = [] {
    common::CommandLineSpec declared;
    declared.program = QStringLiteral("kartilo-sift");
    declared.synopses = QStringList{
        QStringLiteral("[options] --base FILE --dataset FILE [--dataset FILE ...] --output DIR"),
        QStringLiteral("[options] --base FILE --photo-list FILE [--shard K/N] [--skip-done] "
                       "--output DIR"),
        QStringLiteral("--merge-from DIR [--merge-from DIR ...] --output DIR")};
    // CommandLine.MistakesAreNamed looks for the words on exit status 3 in the usage text, so
    // rewording them means changing that test too.
    declared.description = QStringLiteral(
        "Georeferences dataset images on a base image without a window. Without arguments "
        "kartilo-sift opens its window. Exit status: 0 when every dataset image matched on "
        "flat ground, 1 when one did not match or the run failed, 2 for a wrong command line, "
        "3 when every image matched but the ground under one is not flat (one homography "
        "places it off; see the log and run_report.csv).");
    // Scripts written for this program have always been free to type "-base".
    declared.singleDashLongOptions = true;
    // One string serves as the default and as the number shown in the help, so the two agree: with
    // 8 threads the help says "here 8", and parseCommandLine() reads "8" back as 8.
    const QString jobs = QString::number(defaultJobs());
    // Each entry holds the name, the placeholder of its value, the help text and, for some, a
    // default. Empty braces as placeholder mark a plain switch. value() returns the default when
    // the option is absent, which the number checks for --rotate, --subsampling and --jobs depend
    // on; --matcher has none, so an empty name goes on to the run.
    declared.options = {
        {kBase, QStringLiteral("FILE"),
         QStringLiteral("The georeferenced base image (orthophoto).")},
        {kDataset, QStringLiteral("FILE"), QStringLiteral("A dataset image; repeat for a batch.")},
        {kPhotoList, QStringLiteral("FILE"),
         QStringLiteral("A file naming dataset images, one a line (after those of --dataset).")},
        {kOutput, QStringLiteral("DIR"),
         QStringLiteral("The folder that receives the results; made when the folder that would "
                        "hold it exists.")},
        {kDetector, QStringLiteral("NAME"),
         detectorNames().join(QStringLiteral(", ")) + QStringLiteral(" (default SIFT; any case)."),
         QStringLiteral("SIFT")},
        {kMatcher, QStringLiteral("NAME"),
         engineMatcherNames().join(QStringLiteral(", ")) +
             QStringLiteral(" (default: FLANNBASED for detectors with float descriptors, "
                            "BRUTEFORCE_HAMMING for AKAZE, ORB, BRISK and FAST-FREAK).")},
        {kSubsampling, QStringLiteral("N"),
         QStringLiteral("Longer side of the working copies (default 500, or the base image's "
                        "longer side when that is shorter)."),
         QStringLiteral("500")},
        {kFullResolution,
         {},
         QStringLiteral("Match at full resolution (the full-size control points are then written "
                        "too).")},
        {kRotate, QStringLiteral("DEGREES"),
         QStringLiteral("Counter-clockwise turn of the dataset images (default 0)."),
         QStringLiteral("0")},
        {kEpsg, QStringLiteral("CODE"),
         QStringLiteral("EPSG code of the base image, instead of the recognised one.")},
        {kOutputEpsg, QStringLiteral("CODE"),
         QStringLiteral("Reproject the base working copy to this code.")},
        {kNoKml, {}, QStringLiteral("Write no KML footprints.")},
        {kSaveOriginal, {}, QStringLiteral("Also write the control points in full-size pixels.")},
        {kJobs, QStringLiteral("N"),
         QStringLiteral("Match this many dataset images at once (default: the number of processor "
                        "cores, here ") +
             jobs + QStringLiteral(")."),
         jobs},
        {kGeotiff,
         {},
         QStringLiteral("Also write each matched photo in colour as a georeferenced GeoTIFF "
                        "(<photo>_geo.tif), and drape it in its KML footprint.")},
        {kWarp, QStringLiteral("HOW"),
         QStringLiteral("How the GeoTIFF bends the photo onto the map: homography (one plane, "
                        "the default) or tps (a thin-plate spline through every geometrically "
                        "consistent match, for ground that is not flat when there is no terrain "
                        "model). Implies --geotiff."),
         QStringLiteral("homography")},
        {kRefine,
         {},
         QStringLiteral("Measure the full-size control points again on the original images "
                        "(implies --save-original).")},
        {kDtm, QStringLiteral("FILE"),
         QStringLiteral("A terrain model (any raster GDAL reads, heights in metres or feet) under "
                        "the base: each photo is placed by a camera fitted to its matches over "
                        "the terrain, with <photo>_camera.json and a true orthophoto "
                        "<photo>_ortho.tif; a photo no camera fits is placed by its homography, "
                        "and the log says why.")},
        {kDtmEpsg, QStringLiteral("CODE"),
         QStringLiteral("EPSG code of the terrain model, when neither it nor a .prj beside it "
                        "names one.")},
        {kPositions, QStringLiteral("FILE"),
         QStringLiteral("Rough positions of the photos, a CSV with lines name,x,y[,radius] (the "
                        "photo's file name, its centre in the base's system or that of "
                        "--positions-epsg, and how far off it may be, in the same units): the "
                        "photo is looked for in a window around it. Photos without a line fall "
                        "back to their EXIF GPS position, a world file beside them, or the search "
                        "of the whole base.")},
        {kPositionsEpsg, QStringLiteral("CODE"),
         QStringLiteral("EPSG code of the positions in --positions (default: the base's).")},
        {kBaseIndex, QStringLiteral("DIR"),
         QStringLiteral("Where the reduced levels of a large base and their features are kept "
                        "(default: base_index in the output folder); reused by later runs while "
                        "the base's files and the detector are unchanged.")},
        {kProgress,
         {},
         QStringLiteral("Print the progress as lines \"Progress: N%\" among the log, for a "
                        "program that shows it (the QGIS provider).")},
        {kShard, QStringLiteral("K/N"),
         QStringLiteral("Match only the K-th of N parts of the dataset images (1-based; "
                        "consecutive parts, the same for the same list).")},
        {kSkipDone,
         {},
         QStringLiteral("Carry over the results of images that an earlier run into the output "
                        "folder finished from the same image, base and settings, instead of "
                        "matching them again: a run cut short resumes where it stopped.")},
        {kMergeFrom, QStringLiteral("DIR"),
         QStringLiteral("Put the finished runs of these folders (parts of one list, made with the "
                        "same base and settings) together into --output: one run_report.csv, "
                        "overview.png and footprints.gpkg. Repeat for each folder.")},
    };
    return declared;
  }();
  return form;
}

QString commandLineUsage() { return common::usageText(commandLineSpec()); }

// The checks run from top to bottom and the first failure returns, so error names one mistake even
// when there are several. request.run is assigned last on both paths, after the checks of that
// path.
CommandLineRequest parseCommandLine(const QStringList& arguments) {
  CommandLineRequest request;
  const common::OptionParse parsed = common::parseOptions(commandLineSpec(), arguments);
  request.help = parsed.help;
  request.version = parsed.version;
  request.error = parsed.error;
  // Has to come before the checks for required options: --help alone would otherwise be answered
  // with a missing --base. Parser errors, such as an unknown option, also win over the checks
  // below.
  if (request.help || request.version || !request.error.isEmpty()) return request;
  const common::ParsedOptions& options = parsed.options;
  // Checked here rather than by the parser, since a merge needs neither base nor images.
  const auto missing = [&options, &request](const QStringList& names) {
    for (const QString& name : names) {
      if (options.isSet(name)) return false;
    }
    request.error = "Missing option --" + names.join(" (or --") +
                    (names.size() > 1 ? QStringLiteral(")") : QString());
    return true;
  };
  if (options.isSet(kMergeFrom)) {
    if (missing({kOutput})) return request;
    // Goes by the order of this list, not of the arguments: with both --dtm and --base given, the
    // message names --base.
    for (const QString& runOption :
         {kBase, kDataset, kPhotoList, kShard, kSkipDone, kDtm, kDtmEpsg, kPositions,
          kPositionsEpsg, kBaseIndex}) {
      if (options.isSet(runOption)) {
        request.error =
            "--merge-from puts finished runs together and takes only --output, not --" + runOption;
        return request;
      }
    }
    CommandLineRun merge;
    // Only the folders and the output are filled in; the other fields keep the defaults of their
    // structs. The run built at the end of this function leaves mergeFrom empty, which sets the
    // two kinds apart.
    merge.mergeFrom = options.values(kMergeFrom);
    merge.options.outputFolder = options.value(kOutput);
    request.run = merge;
    return request;
  }
  // The || stops at the first missing option, so a later message cannot overwrite its own: with no
  // arguments at all the error is about --base.
  if (missing({kBase}) || missing({kDataset, kPhotoList}) || missing({kOutput})) return request;
  std::optional<Shard> shard;
  if (options.isSet(kShard)) {
    shard = parseShard(options.value(kShard));
    if (!shard) {
      request.error = "--shard takes K/N, the K-th of N parts with 1 <= K <= N, not \"" +
                      options.value(kShard) + "\"";
      return request;
    }
  }
  // Has to ask isSet(): --subsampling has a default, so its value alone would not show whether it
  // was typed.
  if (options.isSet(kSubsampling) && options.isSet(kFullResolution)) {
    request.error = "Give either --subsampling or --full-resolution, not both";
    return request;
  }
  // Returns the option as an int, or sets the error and returns nothing. toInt() rejects trailing
  // text ("12a") and numbers too large for an int, so both end in the message, which quotes the
  // text as typed.
  const auto whole = [&options, &request](const QString& name,
                                          const QString& what) -> std::optional<int> {
    bool isNumber = false;
    const int value = options.value(name).toInt(&isNumber);
    if (isNumber) return value;
    request.error = "--" + name + " takes " + what + ", not \"" + options.value(name) + "\"";
    return std::nullopt;
  };
  // Needs no isSet() test, as the declared default "0" is parsed when the option is absent. Taking
  // that default away would make every run without --rotate fail here; the same goes for
  // --subsampling and --jobs.
  const std::optional<int> rotation = whole(kRotate, "whole degrees");
  if (!rotation) return request;
  const std::optional<int> subsampling = whole(kSubsampling, "a whole number of pixels");
  if (!subsampling) return request;
  std::optional<int> epsg;
  // The codes have no default, so whole() may be called only when the option is set; otherwise a
  // run without --epsg would be refused for not giving a number.
  if (options.isSet(kEpsg)) {
    epsg = whole(kEpsg, "an EPSG code");
    if (!epsg) return request;
  }
  std::optional<int> outputEpsg;
  if (options.isSet(kOutputEpsg)) {
    outputEpsg = whole(kOutputEpsg, "an EPSG code");
    if (!outputEpsg) return request;
  }
  const std::optional<int> jobs = whole(kJobs, "a whole number");
  if (!jobs) return request;
  const QString warp = options.value(kWarp).toLower();
  if (warp != QLatin1String("homography") && warp != QLatin1String("tps")) {
    request.error = "--warp takes homography or tps, not \"" + options.value(kWarp) + "\"";
    return request;
  }
  if (options.isSet(kDtm) && options.value(kDtm).trimmed().isEmpty()) {
    request.error = "--dtm needs a file";
    return request;
  }
  std::optional<int> dtmEpsg;
  if (options.isSet(kDtmEpsg)) {
    if (!options.isSet(kDtm)) {
      request.error = "--dtm-epsg goes with --dtm";
      return request;
    }
    dtmEpsg = whole(kDtmEpsg, "an EPSG code");
    if (!dtmEpsg) return request;
  }
  const std::optional<PositionsOptions> positions = positionsOptions(options, request.error);
  if (!positions) return request;

  // Every value has been checked by now, so the dereferences below cannot meet an empty optional.
  CommandLineRun run;
  RunOptions& o = run.options;
  o.basePath = options.value(kBase);
  o.datasetPaths = options.values(kDataset);
  o.outputFolder = options.value(kOutput);
  o.detector = options.value(kDetector);
  o.subsampling = *subsampling;
  o.fullResolution = options.isSet(kFullResolution);
  o.outputEpsg = outputEpsg;
  // Stays true for --epsg 00000, although baseEpsg is then left empty below. The pair tells "no
  // code wanted" from "option not given".
  run.epsgGiven = epsg.has_value();
  run.progressLines = options.isSet(kProgress);
  run.subsamplingGiven = options.isSet(kSubsampling);
  // "00000" says "none", as in the window.
  if (epsg && *epsg != 0) o.baseEpsg = epsg;
  o.matcher = options.value(kMatcher);
  o.rotation = *rotation;
  o.jobs = *jobs;
  o.kml = !options.isSet(kNoKml);
  o.refine = options.isSet(kRefine);
  // Reads fullResolution and refine, so both must be assigned first. Either one turns this on
  // without --save-original.
  o.saveOriginal = options.isSet(kSaveOriginal) || o.fullResolution || o.refine;
  o.warp = warp == QLatin1String("tps") ? PhotoWarp::ThinPlateSpline : PhotoWarp::Homography;
  // Reads o.warp, so it must follow the line before. --warp tps asks for a GeoTIFF even without
  // --geotiff; --warp homography alone does not.
  o.geotiff = options.isSet(kGeotiff) || o.warp == PhotoWarp::ThinPlateSpline;
  o.skipDone = options.isSet(kSkipDone);
  o.dtmPath = options.value(kDtm);
  o.dtmEpsg = dtmEpsg;
  o.positionsPath = positions->path;
  o.positionsEpsg = positions->epsg;
  o.baseIndexFolder = options.value(kBaseIndex);
  // Only the path of the list goes along. Its images are not in datasetPaths, which holds just
  // those given with --dataset.
  run.photoList = options.value(kPhotoList);
  run.shard = shard;
  request.run = run;
  return request;
}

}  // namespace kartilo::sift

/*
 * Runs the georeferencing of the command line without a window and turns its result into an exit
 * status. runHeadless first branches: a run with mergeFrom goes to runMerge alone, while any other
 * passes through checkedOptions, which gives back either a completed copy of the run or a Refusal.
 * The accepted options are then filled in from the setup and from the base image's detected
 * reference system before checkRunOptions and runGeoreferencing get them. Log lines go to out and
 * messages about refusals or failures to err.
 */
#include "kartilo-sift/core/headless_run.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <variant>

#include "common/coordinate_transform.h"
#include "common/crs_detection.h"
#include "common/stop_on_signals.h"
#include "kartilo-sift/core/georeferencing_run.h"
#include "kartilo-sift/core/matcher_choices.h"
#include "kartilo-sift/core/photo_list.h"
#include "kartilo-sift/core/run_inputs.h"
#include "kartilo-sift/core/run_merge.h"
#include "kartilo-sift/core/run_shard.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

// Takes the place of the run in checkedOptions' result. The message carries neither the program's
// name nor a line end; runHeadless adds both.
struct Refusal {
  QString message;
};

QString quoted(const QString& text) { return "\"" + text + "\""; }

// The run with canonical names and the matcher filled in, or why it is refused.
std::variant<CommandLineRun, Refusal> checkedOptions(CommandLineRun run,
                                                     const HeadlessSetup& setup) {
  // The detector is settled first because the runner check, the default matcher and the list of
  // suiting matchers all depend on its canonical name: "orb" has become "ORB" by then.
  const std::optional<QString> detector = acceptedSpelling(run.options.detector, detectorNames());
  if (!detector) {
    return Refusal{"unknown detector " + quoted(run.options.detector) +
                   "; the accepted values are " + detectorNames().join(", ")};
  }
  // Every photo would fail on a runner that is not there; say so before any work.
  if (descriptorKind(*detector) == DescriptorKind::Learned &&
      !QFileInfo(setup.gluematchProgram).isExecutable()) {
    return Refusal{"the detector " + *detector + " needs its runner " +
                   quoted(QDir::toNativeSeparators(setup.gluematchProgram)) +
                   ", which is not installed; choose another detector"};
  }
  run.options.detector = *detector;
  const MatcherChoices suiting = matcherChoicesFor(*detector);
  // A matcher of blanks only counts as not given.
  if (run.options.matcher.trimmed().isEmpty()) {
    run.options.matcher = defaultMatcherFor(*detector);
  } else {
    // Two steps, so that the message fits the mistake: "FLANN" is in neither list and is refused
    // here as unknown, while "flannbased" with ORB is known and is refused below as not suiting.
    const std::optional<QString> known =
        acceptedSpelling(run.options.matcher, engineMatcherNames() + suiting.matchers);
    if (!known) {
      return Refusal{"unknown matcher " + quoted(run.options.matcher) +
                     "; the accepted values are " + engineMatcherNames().join(", ")};
    }
    // The engine cannot compare bit strings with FLANN's trees, nor floats by Hamming distance.
    if (!suiting.matchers.contains(*known)) {
      return Refusal{"the matcher " + *known + " does not suit the descriptors of " + *detector +
                     "; the accepted values for " + *detector + " are " +
                     suiting.matchers.join(", ")};
    }
    run.options.matcher = *known;
  }

  const RunOptions& options = run.options;
  // At full resolution the subsampling value is not looked at, so even one out of range passes.
  if (!options.fullResolution &&
      (options.subsampling < 1 || options.subsampling > kMostWorkingCopySide)) {
    return Refusal{"--subsampling takes a whole number from 1 to " +
                   QString::number(kMostWorkingCopySide) +
                   " (the most pixels a side of a JPEG working copy), not " +
                   quoted(QString::number(options.subsampling))};
  }
  if (options.jobs < 1) {
    return Refusal{"--jobs takes a whole number of 1 or more, not " +
                   QString::number(options.jobs)};
  }

  if (!run.photoList.isEmpty()) {
    try {
      run.options.datasetPaths += readPhotoList(run.photoList);
    } catch (const PhotoListError& error) {
      return Refusal{QString::fromStdString(error.what())};
    }
    // Looks at the --dataset images and the list's together, and before the shard is cut: an empty
    // result here means no image at all, whereas a part without images must get through.
    if (run.options.datasetPaths.isEmpty()) {
      return Refusal{"the photo list " + quoted(run.photoList) + " names no image"};
    }
  }
  if (run.shard) {
    // Only the part's own images are looked at: each of many tasks reads the same long list.
    run.options.datasetPaths = shardPart(run.options.datasetPaths, *run.shard);
    run.options.shard = shardText(*run.shard);
  }

  for (const QString& image : QStringList{options.basePath} + options.datasetPaths) {
    if (!QFileInfo::exists(image)) return Refusal{"file not found: " + image};
  }
  if (!options.dtmPath.isEmpty() && !QFileInfo(options.dtmPath).isFile()) {
    return Refusal{"terrain model not found: " + options.dtmPath};
  }
  // A missing output folder is made by the run, but only inside a folder that exists: a
  // misspelt parent would otherwise scatter folders.
  const QFileInfo output(QDir::cleanPath(options.outputFolder));
  if (!output.exists()) {
    // absolutePath() gives the holding folder only because cleanPath took off a trailing slash;
    // "a/out/" as typed would give "a/out" itself.
    if (!QFileInfo(output.absolutePath()).isDir()) {
      return Refusal{"neither the output folder nor the folder that would hold it exists: " +
                     options.outputFolder};
    }
  } else if (!output.isDir()) {
    return Refusal{"the output path is not a folder: " + options.outputFolder};
  }
  return run;
}

// Puts finished runs together; statuses as for a run.
int runMerge(const CommandLineRun& run, std::ostream& out, std::ostream& err) {
  // Unlike a run, a merge does not make its output folder.
  const QFileInfo output(run.options.outputFolder);
  if (!output.isDir()) {
    err << "kartilo-sift: the output folder does not exist: "
        << run.options.outputFolder.toStdString() << std::endl;
    return 2;
  }
  try {
    const MergeOutcome merged =
        mergeRuns(run.mergeFrom, run.options.outputFolder,
                  [&out](const QString& entry) { out << entry.toStdString() << std::endl; });
    // An unmatched photo outweighs uneven ground: with 4 of 5 matched and one not flat the status
    // is 1, and only with all 5 matched does the one not flat give 3.
    if (merged.matched != merged.photos) return 1;
    return merged.notFlat > 0 ? 3 : 0;
  } catch (const std::exception& error) {
    err << "kartilo-sift: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace

int runHeadless(const CommandLineRun& given, const HeadlessSetup& setup, std::ostream& out,
                std::ostream& err) {
  // Has to come before checkedOptions, whose demands on detector, images and jobs do not apply to
  // a merge.
  if (!given.mergeFrom.isEmpty()) return runMerge(given, out, err);
  const std::variant<CommandLineRun, Refusal> checked = checkedOptions(given, setup);
  if (const Refusal* refusal = std::get_if<Refusal>(&checked)) {
    err << "kartilo-sift: " << refusal->message.toStdString() << std::endl;
    return 2;
  }
  // A reference into checked, which therefore has to live as long as run is used.
  const CommandLineRun& run = std::get<CommandLineRun>(checked);

  RunOptions options = run.options;
  options.featmatchProgram = setup.featmatchProgram;
  options.gluematchProgram = setup.gluematchProgram;
  options.waitMs = setup.waitMs;
  // The settings file stays untouched; previews have no use here.
  const QTemporaryDir scratch;
  // The folder is deleted when scratch goes out of scope, so scratch is declared outside the try
  // block and outlives the whole run.
  options.apppath = scratch.path();

  try {
    // Needed even when --epsg is given, because the limit for the default subsampling comes from
    // it too.
    const common::BaseImageReference reference = common::detectBaseImageReference(options.basePath);
    // The window's slider stops at the base's longer side; so does the default here.
    if (!run.subsamplingGiven && reference.sliderMaximum) {
      // With a base of 349 x 352 pixels a default of 500 becomes 352; a smaller value stays. A
      // size the user gave is left alone.
      options.subsampling = std::min(options.subsampling, *reference.sliderMaximum);
    }
    if (!run.epsgGiven) {
      options.baseEpsg = epsgCode(reference.codeText());
      out << "Reference system of the base image: EPSG " << reference.codeText().toStdString()
          << std::endl;
      if (!reference.recognized() && reference.georeferenced()) {
        out << "It has no EPSG code; the run works from its own definition ("
            << common::describe(reference.system).toStdString() << ")." << std::endl;
      }
    }
    if (run.shard) {
      out << "Part " << options.shard.toStdString()
          << " of the image list: " << options.datasetPaths.size()
          << (options.datasetPaths.size() == 1 ? " image" : " images") << std::endl;
    }
    // True only if this call made the folder, since mkdir is not tried on an existing one. The
    // refusal below relies on this to take back its own folder and leave the user's in place.
    const bool folderMade =
        !QFileInfo::exists(options.outputFolder) && QDir().mkdir(options.outputFolder);
    // An empty part (more parts than images) is a finished run of no image, which a merge of
    // all parts expects; the input check would refuse it for having no image.
    const InputCheck check = options.datasetPaths.isEmpty() && run.shard ? InputCheck{true, {}, {}}
                                                                         : checkRunOptions(options);
    if (!check.accepted) {
      if (folderMade) QDir().rmdir(options.outputFolder);
      for (const QString& message : check.messages) {
        err << "kartilo-sift: " << message.toStdString() << "\n";
      }
      return 2;
    }
    RunReporting reporting;
    // std::endl flushes after each entry, so a reader of a pipe or log file can follow the run as
    // it goes.
    reporting.log = [&out](const QString& entry) { out << entry.toStdString() << std::endl; };
    if (run.progressLines) {
      reporting.progress = [&out](int percent) {
        out << "Progress: " << percent << "%" << std::endl;
      };
    }
    // Declared before stopOnSignals, and so destroyed after it: the request outlives the object
    // that refers to it. Both must last until runGeoreferencing returns.
    common::StopRequest stop;
    const common::StopOnSignals stopOnSignals(stop);
    reporting.stop = &stop;
    const RunOutcome outcome = runGeoreferencing(options, reporting);
    // The same order of precedence as in runMerge.
    if (!outcome.allMatched()) return 1;
    return outcome.notFlatCount() > 0 ? 3 : 0;
  } catch (const common::StoppedByUserError& stopped) {
    // This handler stands before the general one because the first that fits is taken; behind it,
    // a stop could be reported as a failure with status 1.
    err << "kartilo-sift: " << stopped.what() << std::endl;
    return common::kStoppedExitStatus;
  } catch (const std::exception& error) {
    err << "kartilo-sift: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace kartilo::sift

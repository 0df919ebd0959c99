#include "kartilo-sift/core/headless_run.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>
#include <variant>

#include "common/coordinate_transform.h"
#include "common/crs_detection.h"
#include "kartilo-sift/core/georeferencing_run.h"
#include "kartilo-sift/core/matcher_choices.h"
#include "kartilo-sift/core/run_inputs.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

constexpr int kMostSubsampling = 100000;

struct Refusal {
  QString message;
};

QString quoted(const QString& text) { return "\"" + text + "\""; }

// The run with canonical names and the matcher filled in, or why it is refused.
std::variant<CommandLineRun, Refusal> checkedOptions(CommandLineRun run) {
  const std::optional<QString> detector = acceptedSpelling(run.inputs.detector, detectorNames());
  if (!detector) {
    return Refusal{"unknown detector " + quoted(run.inputs.detector) +
                   "; the accepted values are " + detectorNames().join(", ")};
  }
  run.inputs.detector = *detector;
  const MatcherChoices suiting = matcherChoicesFor(*detector);
  if (run.matcher.trimmed().isEmpty()) {
    run.matcher = defaultMatcherFor(*detector);
  } else {
    const std::optional<QString> known =
        acceptedSpelling(run.matcher, engineMatcherNames() + suiting.matchers);
    if (!known) {
      return Refusal{"unknown matcher " + quoted(run.matcher) + "; the accepted values are " +
                     engineMatcherNames().join(", ")};
    }
    // The engine cannot compare bit strings with FLANN's trees, nor floats by Hamming distance.
    if (!suiting.matchers.contains(*known)) {
      return Refusal{"the matcher " + *known + " does not suit the descriptors of " + *detector +
                     "; the accepted values for " + *detector + " are " +
                     suiting.matchers.join(", ")};
    }
    run.matcher = *known;
  }

  if (!run.inputs.fullResolution) {
    const QString& text = run.inputs.subsampling;
    bool isNumber = false;
    const qlonglong size = text.toLongLong(&isNumber);
    if (!allDigits(text) || !isNumber || size < 1 || size > kMostSubsampling) {
      return Refusal{"--subsampling takes a whole number from 1 to " +
                     QString::number(kMostSubsampling) + ", not " + quoted(text)};
    }
  }
  if (run.jobs < 1) {
    return Refusal{"--jobs takes a whole number of 1 or more, not " + QString::number(run.jobs)};
  }

  for (const QString& image :
       QStringList{run.inputs.basePath} + datasetPaths(run.inputs.datasetFiles)) {
    if (!QFileInfo::exists(image)) return Refusal{"file not found: " + image};
  }
  const QFileInfo output(run.inputs.outputFolder);
  if (!output.exists()) {
    return Refusal{"the output folder does not exist: " + run.inputs.outputFolder};
  }
  if (!output.isDir())
    return Refusal{"the output path is not a folder: " + run.inputs.outputFolder};
  return run;
}

// Two images of one stem write the same files; side by side they would mix them.
bool stemsRepeat(const QStringList& datasets) {
  QStringList stems;
  for (const QString& path : datasets) stems << fileStem(path);
  stems.removeDuplicates();
  return stems.size() != datasets.size();
}

}  // namespace

int runHeadless(const CommandLineRun& given, const HeadlessSetup& setup, std::ostream& out,
                std::ostream& err) {
  const std::variant<CommandLineRun, Refusal> checked = checkedOptions(given);
  if (const Refusal* refusal = std::get_if<Refusal>(&checked)) {
    err << "kartilo-sift: " << refusal->message.toStdString() << std::endl;
    return 2;
  }
  const CommandLineRun& run = std::get<CommandLineRun>(checked);

  RunSettings settings;
  settings.inputs = run.inputs;
  settings.matcher = run.matcher;
  settings.rotation = run.rotation;
  settings.kml = run.kml;
  settings.saveOriginal = run.saveOriginal;
  settings.jobs = stemsRepeat(datasetPaths(run.inputs.datasetFiles)) ? 1 : run.jobs;
  settings.featmatchProgram = setup.featmatchProgram;
  settings.gluematchProgram = setup.gluematchProgram;
  settings.waitMs = setup.waitMs;
  // The settings file stays untouched; previews have no use here.
  const QTemporaryDir scratch;
  settings.apppath = scratch.path();

  try {
    if (!run.epsgGiven) {
      const common::BaseImageReference reference =
          common::detectBaseImageReference(settings.inputs.basePath);
      settings.inputs.recognizedEpsg = reference.codeText();
      out << "Reference system of the base image: EPSG "
          << settings.inputs.recognizedEpsg.toStdString() << std::endl;
      if (!reference.recognized() && reference.georeferenced()) {
        out << "It has no EPSG code; the run works from its own definition ("
            << common::describe(reference.system).toStdString() << ")." << std::endl;
      }
    }
    const InputCheck check = checkRunInputs(settings.inputs);
    if (!check.accepted) {
      for (const QString& message : check.messages) {
        err << "kartilo-sift: " << message.toStdString() << "\n";
      }
      return 2;
    }
    RunReporting reporting;
    reporting.log = [&out](const QString& entry) { out << entry.toStdString() << std::endl; };
    const RunOutcome outcome = runGeoreferencing(settings, reporting);
    return outcome.allMatched() ? 0 : 1;
  } catch (const std::exception& error) {
    err << "kartilo-sift: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace kartilo::sift

#include "kartilo-sift/core/engine_invocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "common/version_info.h"
#include "kartilo-sift/core/engine_match_check.h"
#include "kartilo-sift/core/matcher_choices.h"
#include "kartilo-sift/core/matcher_ending.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/text_lines.h"
#include "kartilo-sift/core/working_copy_names.h"

namespace kartilo::sift {
namespace {

struct ChildCommand {
  QString program;
  QStringList arguments;
};

ChildCommand matcherCommand(const QString& baseCopy, const QString& datasetCopy,
                            const EngineOptions& options) {
  if (options.preparation.detector == QLatin1String("SuperGLUE")) {
    return {
        options.gluematchProgram.isEmpty() ? installedProgram("gluematch")
                                           : options.gluematchProgram,
        {"--img1=" + QFileInfo(baseCopy).fileName(), "--img2=" + QFileInfo(datasetCopy).fileName(),
         "--input_dir=" + options.preparation.outputFolder}};
  }
  QStringList arguments{baseCopy, datasetCopy, options.preparation.detector,
                        matcherNumber(options.matcher)};
  if (!options.baseIndex.isEmpty()) arguments << QStringLiteral("--base-index") << options.baseIndex;
  if (!options.warpedCopy) arguments << QStringLiteral("--no-warped-copy");
  return {
      options.featmatchProgram.isEmpty() ? installedProgram("featmatch") : options.featmatchProgram,
      arguments};
}

void removeIfPresent(const QString& path) {
  if (QFileInfo::exists(path) && !QFile::remove(path)) {
    throw RunFileError(QStringLiteral("Cannot delete \"%1\" from an earlier run. Close the "
                                      "program that holds it or check the folder's rights.")
                           .arg(path)
                           .toStdString());
  }
}

// Whole or not at all: an earlier run's side file stays until the new one is complete.
void copyReplacing(const QString& from, const QString& to) {
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) {
    throw RunFileError(
        QStringLiteral("Cannot read \"%1\": %2.").arg(from, source.errorString()).toStdString());
  }
  const QByteArray bytes = source.readAll();
  if (source.error() != QFileDevice::NoError) {
    throw RunFileError(
        QStringLiteral("Cannot read \"%1\": %2.").arg(from, source.errorString()).toStdString());
  }
  writeRunFile(to, bytes);
}

// The warped image shares the base working copy's pixel grid, so the base's world and
// projection files describe it unchanged. A later ".wld" wins over the ".tfw" of a
// reprojected base, and is kept as ".tfw" too for programs that only look for that.
void giveWarpedImageBaseFiles(const QString& baseCopy, const ImageOutputNames& names) {
  const QString tfw = replaceLastFour(baseCopy, QStringLiteral(".tfw"));
  const QString wld = replaceLastFour(baseCopy, QStringLiteral(".wld"));
  const QString prj = replaceLastFour(baseCopy, QStringLiteral(".prj"));
  const bool warped = QFileInfo::exists(names.warpedImage);
  if (warped && QFileInfo::exists(tfw)) copyReplacing(tfw, names.warpedWorldFile);
  if (QFileInfo::exists(wld)) {
    copyReplacing(wld, tfw);
    if (warped) copyReplacing(wld, names.warpedWorldFile);
  }
  if (warped && QFileInfo::exists(prj)) copyReplacing(prj, names.warpedProjection);
}

}  // namespace

QString installedProgram(const QString& name) {
  // Qt would look a bare name up in PATH; the toolkit's programs live in its own folder.
  return QDir::current().absoluteFilePath(
      name + common::EXTENSION(QCoreApplication::applicationFilePath()));
}

MatchRun run_featmatch(const QString& baseCopy, const QString& datasetPath,
                       const EngineOptions& options, const PreparationLog& log,
                       const common::StopRequest* stop) {
  MatchRun run;
  run.datasetCopy = prepare_images(datasetPath, ImageRole::Dataset, options.preparation, log);
  const QString& datasetCopy = run.datasetCopy.path;
  // GDAL leaves statistics beside a copy it wrote; the image belongs to the matcher alone.
  QFile::remove(datasetCopy + ".aux.xml");

  run.names = imageOutputNames(options.preparation.outputFolder, datasetPath,
                               options.preparation.fullResolution, run.datasetCopy.way);
  for (const QString& earlier :
       {run.names.engineMatches, run.names.engineCorners, run.names.warpedImage,
        run.names.warpedWorldFile, run.names.warpedProjection}) {
    removeIfPresent(earlier);
  }

  const ChildCommand command = matcherCommand(baseCopy, datasetCopy, options);
  const PreparationLog listening = [&run, &log](const QString& text) {
    constexpr int kKeptCharacters = 4096;
    run.printedEnd = (run.printedEnd + text).right(kKeptCharacters);
    if (log) log(text);
  };
  run.childEnd =
      runChildProcess(command.program, command.arguments, options.waitMs, listening, stop);
  // What the ended child left is half made; the caller puts the image's earlier files back.
  if (run.childEnd == ChildEnd::Stopped) throw common::StoppedByUserError();

  run.matched = QFileInfo::exists(run.names.engineCorners);
  const QString verdict =
      run.matched ? angle_warning(run.names.engineCorners)
                  : matcherEndingLogEntry(run.childEnd, command.program, options.waitMs);
  if (log) log(verdict);
  giveWarpedImageBaseFiles(baseCopy, run.names);
  return run;
}

}  // namespace kartilo::sift

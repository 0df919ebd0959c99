/*
 * Runs one grab from the first checks to the files under their final names, and reports how it
 * ended. Limits, output location and target system are settled before the download; conversion,
 * KML and area-control file follow, all staged until one commit at the end. Exceptions from the
 * steps are sorted into stopped, refused or failed, and these three share one cleanup path. The
 * scratch folder is emptied after the download and again when the grab does not complete.
 */
#include "skyfetch/core/grab_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "skyfetch/core/area_control_file.h"
#include "skyfetch/core/grab_checks.h"
#include "skyfetch/core/ground_overlay_kml.h"
#include "skyfetch/core/reprojection.h"
#include "skyfetch/core/staged_grab_files.h"
#include "skyfetch/core/target_system.h"
#include "skyfetch/core/wms_download.h"

namespace kartilo::skyfetch {
namespace {

void log(const GrabCallbacks& callbacks, const QString& text) {
  if (callbacks.log) callbacks.log(text);
}

// Every entry of the work folder goes; one that resists is reported and the rest still go.
void emptyWorkFolder(const QString& workFolder, const GrabCallbacks& callbacks) {
  const QDir work(workFolder);
  // QDir::System is needed to list broken symbolic links on Unix as well, which would otherwise
  // stay behind.
  const QFileInfoList entries =
      work.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    // isDir follows symbolic links. Without the isSymLink test, a link to a folder would be
    // treated as that folder, and the recursive removal could reach files outside the work folder;
    // this way only the link goes.
    const bool removed = entry.isDir() && !entry.isSymLink()
                             ? QDir(entry.filePath()).removeRecursively()
                             : QFile::remove(entry.filePath());
    if (!removed && callbacks.reportError) {
      callbacks.reportError(
          "Something went wrong during the processing.<br>The software reported the following "
          "<b>error</b><br>Cannot remove " +
          entry.filePath().toHtmlEscaped() +
          "<br>Please copy this message and send it to the author for support.");
    }
  }
}

// The end of a complete grab: its files are in place.
void reportCompletion(const GrabRequest& request, const GrabCallbacks& callbacks) {
  const QString kml = grabFilePath(request, ".kml");
  if (QFile::exists(kml)) {
    log(callbacks, "KML file created.");
    log(callbacks, "");
  }
  const bool tif = QFile::exists(request.outputPath);
  if (tif && callbacks.openFolder) {
    callbacks.openFolder(QFileInfo(request.outputPath).absolutePath());
  }
  // Looks for the files under their final names, so it has to run after the commit.
  const bool complete = tif && QFile::exists(kml) && QFile::exists(grabFilePath(request, ".tfw")) &&
                        QFile::exists(grabFilePath(request, ".prj")) &&
                        QFile::exists(grabFilePath(request, ".SFA"));
  log(callbacks, complete ? "Workflow successfully completed!"
                          : "Workflow completed.\nPlease double check settings and results for "
                            "any problem.");
}

}  // namespace

void proc_ended(const QString& workFolder, const GrabCallbacks& callbacks) {
  emptyWorkFolder(workFolder, callbacks);
  log(callbacks, "DONE!");
  log(callbacks, "");
  log(callbacks, "");
}

// The error is escaped because it goes into rich text: a message with "<ServerUrl>" in it would
// otherwise lose that part as an unknown tag.
QString grabErrorText(const QString& error) {
  return "Something went wrong during the processing.<br>The software reported the following "
         "<b>error</b><br><br>" +
         error.toHtmlEscaped() +
         "<br><br>If the problem persists, <br>please copy this message (use Ctrl+C on "
         "keyboard) and send it to the author for support.";
}

GrabOutcome runGrab(const GrabRequest& request, const QString& workFolder,
                    const GrabCallbacks& callbacks, const common::ToolkitConfig& config) {
  QDir().mkpath(workFolder);
  // Failure is the starting value, so the general handler below needs to set only the message.
  GrabOutcome outcome = GrabOutcome::kFailed;
  QString failure;
  {
    // The inner block ends the life of the staged files before the code below logs that nothing
    // was kept.
    StagedGrabFiles staged;
    try {
      // The request is const, so the configured limits go into a copy, which is what Download
      // receives.
      GrabRequest bounded = request;
      bounded.limits = grabLimits(config);
      // Refusals come first, before anything is fetched or written.
      checkOutputLocation(request.outputPath);
      // Resolved before the download, so a target that cannot be served costs no fetching.
      const TargetSystem target = targetSystemFor(request, config);

      const QString tiff = staged.stageLibraryOutput(request.outputPath);
      Download(bounded, tiff, callbacks);
      // Clears the scratch folder while the conversion is still ahead: later steps work from the
      // staged GeoTIFF and must not count on anything left in that folder.
      proc_ended(workFolder, callbacks);
      Convert(request, tiff, target, staged, callbacks);
      MakeKML(request, tiff, target.source, staged);
      if (request.areaControl) {
        staged.stageText(areaControlPath(request.outputPath),
                         areaControlText(*request.areaControl).toUtf8());
      }
      // Comes after every file has been staged, since an exception in an earlier step must leave
      // the final names untouched.
      staged.commit();
      reportCompletion(request, callbacks);
      return GrabOutcome::kCompleted;
    } catch (const common::StoppedByUserError& error) {
      outcome = GrabOutcome::kStopped;
      failure = QString::fromUtf8(error.what());
    } catch (const GrabRefused& error) {
      // GrabRefused is itself a std::exception, so its handler has to stand before the general
      // one, or refusals would count as failures.
      outcome = GrabOutcome::kRefused;
      failure = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
      // Messages may quote the temporary names. Translating them needs the staged object, which is
      // still alive inside this block.
      failure = staged.withFinalNames(QString::fromUtf8(error.what()));
    }
  }
  emptyWorkFolder(workFolder, callbacks);
  log(callbacks, "");
  // A stop by the user returns before reportFailure; refusals and failures both go on to it.
  if (outcome == GrabOutcome::kStopped) {
    log(callbacks, failure + ".");
    log(callbacks, "No file of this grab was kept.");
    return outcome;
  }
  log(callbacks, "FAILED: " + failure);
  log(callbacks, "No file of this grab was kept.");
  if (callbacks.reportFailure) callbacks.reportFailure(failure);
  return outcome;
}

}  // namespace kartilo::skyfetch

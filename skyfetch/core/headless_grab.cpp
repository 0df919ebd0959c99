#include "skyfetch/core/headless_grab.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "common/gdal_startup.h"
#include "common/stop_on_signals.h"
#include "skyfetch/core/grab_area.h"
#include "skyfetch/core/grab_driver.h"
#include "skyfetch/core/grab_sources.h"
#include "skyfetch/core/grab_values.h"
#include "skyfetch/core/run_validation.h"

namespace kartilo::skyfetch {
namespace {

// Rich texts of the window's boxes, as plain lines for a terminal.
QString plainText(const QString& richText) {
  QString text = richText;
  text.replace(QRegularExpression("<br\\s*/?>"), "\n");
  text.remove(QRegularExpression("<[^>]*>"));
  return text.replace("&lt;", "<")
      .replace("&gt;", ">")
      .replace("&quot;", "\"")
      .replace("&amp;", "&");
}

GrabCallbacks terminalCallbacks(QTextStream& out, QTextStream& err, bool progressLines) {
  GrabCallbacks callbacks;
  // Text inserted without a line end (the progress ticks) is ended before the next line, as the
  // window's log does.
  auto lineOpen = std::make_shared<bool>(false);
  if (progressLines) {
    // GDAL reports many times per percent; a line for each change is enough.
    callbacks.progress = [&out, lineOpen, last = -1](int percent) mutable {
      if (percent == last) return;
      last = percent;
      if (*lineOpen) out << "\n";
      *lineOpen = false;
      out << "Progress: " << percent << "%\n" << Qt::flush;
    };
  }
  callbacks.log = [&out, lineOpen](const QString& line) {
    if (*lineOpen) out << "\n";
    *lineOpen = false;
    out << line << "\n" << Qt::flush;
  };
  callbacks.insert = [&out, lineOpen](const QString& text) {
    out << text << Qt::flush;
    if (!text.isEmpty()) *lineOpen = !text.endsWith('\n');
  };
  callbacks.reportError = [&err](const QString& richText) {
    err << "skyfetch: " << plainText(richText) << "\n" << Qt::flush;
  };
  callbacks.reportFailure = [&err](const QString& error) {
    err << "skyfetch: " << error << "\n" << Qt::flush;
  };
  // A terminal has no window to keep responsive and no file manager to open.
  return callbacks;
}

int grab(const GrabCommand& command, const QString& programFolder, QTextStream& out,
         QTextStream& err, const common::ToolkitConfig& config) {
  const std::optional<GrabArea> area =
      areaBetween(command.north, command.south, command.east, command.west);
  if (!area) {
    err << "skyfetch: the bounds do not make an area (north above south, east of west, in "
           "degrees)\n";
    return 2;
  }
  const RunCheck check = checkRun({area, command.epsg, command.output, command.percent});
  if (!check.ok()) {
    for (const QString& item : check.failedItems()) err << "skyfetch: " << plainText(item) << "\n";
    return 2;
  }

  const QString gdalFolder =
      command.gdalFolder.isEmpty() ? QDir(programFolder).filePath("GDAL") : command.gdalFolder;
  const QStringList sources = listSources(gdalFolder);
  if (!sources.contains(command.source)) {
    err << "skyfetch: unknown source \"" << command.source << "\"; the available sources are "
        << sources.join(", ") << "\n";
    return 2;
  }

  // The area-control file holds what the window would store; the view is the default one.
  GrabValues values;
  values.epsg = command.epsg;
  values.outputPath = QFileInfo(command.output).absoluteFilePath();
  values.area = *area;
  values.datasource = command.source;
  values.view = kDefaultViewRect;
  values.resolution = command.percent;

  const GrabRequest request = grabRequestFor(values, gdalFolder);

  // The grab's scratch folder, gone with the run.
  const QTemporaryDir work;
  if (!work.isValid()) {
    err << "skyfetch: cannot create a scratch folder: " << work.errorString() << "\n";
    return 1;
  }
  common::StopRequest stop;
  const common::StopOnSignals stopOnSignals(stop);
  GrabCallbacks callbacks = terminalCallbacks(out, err, command.progressLines);
  callbacks.stop = &stop;
  switch (runGrab(request, work.path(), callbacks, config)) {
    case GrabOutcome::kCompleted:
      return 0;
    case GrabOutcome::kRefused:
      return 2;
    case GrabOutcome::kStopped:
      err << "skyfetch: " << common::kStoppedByUser << "\n";
      return common::kStoppedExitStatus;
    case GrabOutcome::kFailed:
      break;
  }
  return 1;
}

}  // namespace

int runHeadlessGrab(const GrabCommand& command, const QString& programFolder, QTextStream& out,
                    QTextStream& err, const common::ToolkitConfig& config) {
  try {
    common::prepareGdal(programFolder);
    return grab(command, programFolder, out, err, config);
  } catch (const std::exception& error) {
    err << "skyfetch: " << QString::fromLocal8Bit(error.what()) << "\n";
  } catch (...) {
    err << "skyfetch: unexpected failure\n";
  }
  return 1;
}

int runHeadlessGrab(const GrabCommand& command, const QString& programFolder, QTextStream& out,
                    QTextStream& err) {
  // A configuration that cannot be read is a message and a status, never an abort.
  try {
    return runHeadlessGrab(command, programFolder, out, err, common::ToolkitConfig::current());
  } catch (const std::exception& error) {
    err << "skyfetch: " << QString::fromLocal8Bit(error.what()) << "\n";
  }
  return 1;
}

}  // namespace kartilo::skyfetch

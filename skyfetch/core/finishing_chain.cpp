#include "skyfetch/core/finishing_chain.h"

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <memory>
#include <stdexcept>

#include "common/crs_catalogue.h"
#include "common/gdal_dataset.h"
#include "common/xml_text.h"
#include "skyfetch/core/area_control_file.h"
#include "skyfetch/core/grab_checks.h"
#include "skyfetch/core/grab_sources.h"

namespace kartilo::skyfetch {
namespace {

constexpr char kWebMercatorEsriWkt[] =
    "PROJCS[\"WGS_1984_Web_Mercator_Auxiliary_Sphere\",GEOGCS[\"GCS_WGS_1984\",DATUM["
    "\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.017453292519943295]],PROJECTION[\"Mercator_Auxiliary_Sphere\"],"
    "PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],PARAMETER["
    "\"Central_Meridian\",0.0],PARAMETER[\"Standard_Parallel_1\",0.0],PARAMETER["
    "\"Auxiliary_Sphere_Type\",0.0],UNIT[\"Meter\",1.0]]";
constexpr char kWebMercatorProj[] =
    "+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 +units=m "
    "+nadgrids=@null +wktext  +no_defs";
constexpr char kGeographicEsriWkt[] =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]]";
constexpr char kGeographicProj[] = "+proj=longlat +datum=WGS84 +no_defs";

QString sibling(const GrabRequest& request, const QString& suffix) {
  return request.outputPath.left(request.outputPath.size() - 4) + suffix;
}

void log(const FinishHooks& hooks, const QString& text) {
  if (hooks.grab.log) hooks.grab.log(text);
}

void warp(const QString& from, const QString& to, const QString& sourceProj, const QString& target,
          const FinishHooks& hooks) {
  const common::GdalErrorCapture capture;
  CPLStringList args;
  args.AddString("-of");
  args.AddString("GTiff");
  args.AddString("-s_srs");
  args.AddString(sourceProj.toUtf8().constData());
  args.AddString("-t_srs");
  args.AddString(target.toUtf8().constData());
  std::unique_ptr<GDALWarpAppOptions, decltype(&GDALWarpAppOptionsFree)> options(
      GDALWarpAppOptionsNew(args.List(), nullptr), &GDALWarpAppOptionsFree);
  if (!options) capture.fail("Invalid warp options");
  GDALWarpAppOptionsSetProgress(options.get(), progressTicks, const_cast<GrabHooks*>(&hooks.grab));
  const common::GdalDataset input = common::openRaster(from);
  GDALDatasetH sources[] = {input.get()};
  int usageError = FALSE;
  common::GdalDataset output(
      GDALWarp(QFile::encodeName(to).constData(), nullptr, 1, sources, options.get(), &usageError));
  if (!output || capture.failed()) capture.fail("Cannot warp into " + to);
  // Closing writes the rest of the file; a failure there is a failed warp too.
  output.reset();
  if (capture.failed()) capture.fail("Cannot warp into " + to);
}

QString esriWktOf(SourceSystem system) {
  return system == SourceSystem::kWebMercator ? kWebMercatorEsriWkt : kGeographicEsriWkt;
}

QString projTextOf(SourceSystem system) {
  return system == SourceSystem::kWebMercator ? kWebMercatorProj : kGeographicProj;
}

bool reprojectionNeeded(SourceSystem system, const QString& epsg) {
  const int code = epsg.toInt();
  return system == SourceSystem::kWebMercator ? code != 3857 : code != 4326;
}

// Every entry of the work folder goes; one that resists is reported and the rest still go.
void emptyWorkFolder(const QString& workFolder, const FinishHooks& hooks) {
  const QDir work(workFolder);
  const QFileInfoList entries =
      work.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    const bool removed = entry.isDir() && !entry.isSymLink()
                             ? QDir(entry.filePath()).removeRecursively()
                             : QFile::remove(entry.filePath());
    if (!removed && hooks.reportError) {
      hooks.reportError(
          "Something went wrong during the processing.<br>The software reported the following "
          "<b>error</b><br>Cannot remove " +
          entry.filePath().toHtmlEscaped() +
          "<br>Please copy this message and send it to the author for support.");
    }
  }
}

// The end of a complete grab: its files are in place.
void reportCompletion(const GrabRequest& request, const FinishHooks& hooks) {
  const QString kml = sibling(request, ".kml");
  if (QFile::exists(kml)) {
    log(hooks, "KML file created.");
    log(hooks, "");
  }
  const bool tif = QFile::exists(request.outputPath);
  if (tif && hooks.openFolder) hooks.openFolder(QFileInfo(request.outputPath).absolutePath());
  const bool complete = tif && QFile::exists(kml) && QFile::exists(sibling(request, ".tfw")) &&
                        QFile::exists(sibling(request, ".prj")) &&
                        QFile::exists(sibling(request, ".SFA"));
  log(hooks, complete ? "Workflow succesfully completed!"
                      : "Workflow completed.\nPlease double check settings and results for any "
                        "problem.");
}

}  // namespace

QString sourceEsriWkt(const QString& gdalFolder, const QString& source) {
  return esriWktOf(sourceSystem(gdalFolder, source));
}

QString sourceProjText(const QString& gdalFolder, const QString& source) {
  return projTextOf(sourceSystem(gdalFolder, source));
}

bool needsReprojection(const QString& gdalFolder, const QString& source, const QString& epsg) {
  return reprojectionNeeded(sourceSystem(gdalFolder, source), epsg);
}

TargetSystem targetSystemFor(const GrabRequest& request, const common::ToolkitConfig& config) {
  TargetSystem target;
  // Read from the service description once per grab.
  target.source = sourceSystem(request.gdalFolder, request.source);
  target.reproject = reprojectionNeeded(target.source, request.epsg);
  if (!target.reproject) return target;
  try {
    target.projText = common::crsDefinitionText(request.epsg, common::CrsForm::Proj4, config);
    target.wkt = common::crsDefinitionText(request.epsg, common::CrsForm::Wkt, config);
  } catch (const std::exception& error) {
    throw GrabRefused(("EPSG:" + request.epsg +
                       " cannot be the output system: " + QString::fromUtf8(error.what()))
                          .toStdString());
  }
  // A vertical datum (EPSG:5773) or an engineering system has a PROJ text, but no warp can put
  // an image on it.
  OGRSpatialReference parsed;
  if (parsed.SetFromUserInput(target.projText.toUtf8().constData()) != OGRERR_NONE ||
      !(parsed.IsProjected() || parsed.IsGeographic())) {
    throw GrabRefused(("EPSG:" + request.epsg +
                       " cannot be the output system: it is not a map projection or a "
                       "geographic system, so an image cannot be warped onto it.")
                          .toStdString());
  }
  return target;
}

void proc_ended(const QString& workFolder, const FinishHooks& hooks) {
  emptyWorkFolder(workFolder, hooks);
  log(hooks, "DONE!");
  log(hooks, "");
  log(hooks, "");
}

void Convert(const GrabRequest& request, const QString& tiffPath, const TargetSystem& target,
             StagedGrabFiles& staged, const FinishHooks& hooks) {
  if (hooks.grab.insert) hooks.grab.insert("Reprojecting...\n");
  const SourceSystem system = target.source;
  staged.stageText(sibling(request, ".prj"), esriWktOf(system).toUtf8());
  if (target.reproject) {
    const QString copy = staged.stageLibraryOutput(sibling(request, "_" + request.epsg + ".tif"));
    // The catalogue's WKT names the system and its code, so the copy declares EPSG:<code>
    // (a PROJ string would leave it an unnamed system that GDAL takes for another code).
    warp(tiffPath, copy, projTextOf(system), target.wkt, hooks);
    staged.stageText(sibling(request, "_" + request.epsg + ".prj"), target.wkt.toUtf8());
    log(hooks, "DONE!");
    log(hooks, "");
    log(hooks, "");
  } else {
    log(hooks, "Reprojection not necessary.\nThe selected Datasource [" + request.source +
                   "]\nis already in the desired projection [EPSG:" + request.epsg + "].\n");
  }
}

QString groundOverlayKml(const GrabRequest& request) {
  const auto part = [&](const char* key, int index) {
    const auto found = request.area.find(key);
    return found == request.area.end() ? QString() : found->second.section(',', index, index);
  };
  const QString name = common::xmlText(QFileInfo(request.outputPath).fileName());
  const QStringList lines = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      "<kml xmlns=\"http://earth.google.com/kml/2.2\">",
      "  <Document>",
      "   <name>" + name + "</name>",
      "   <description>KML file created with Kartilo-Toolkit .:. Skyfetch</description>",
      "    <GroundOverlay>",
      "      <Icon>",
      "        <href>" + name + "</href>",
      "      </Icon>",
      "      <LatLonBox>",
      "       <north>" + part("TL", 0) + "</north>",
      "        <south>" + part("BR", 0) + "</south>",
      "        <east>" + part("BR", 1) + "</east>",
      "        <west>" + part("TL", 1) + "</west>",
      "      </LatLonBox>",
      "      <name>" + name + "</name>",
      "      <drawOrder>1</drawOrder>",
      "   </GroundOverlay>",
      "</Document>",
      "</kml>",
  };
  return lines.join("\n") + "\n";
}

void MakeKML(const GrabRequest& request, StagedGrabFiles& staged) {
  staged.stageText(sibling(request, ".kml"), groundOverlayKml(request).toUtf8());
}

QString grabErrorText(const QString& error) {
  return "Something went wrong during the processing.<br>The software reported the following "
         "<b>error</b><br><br>" +
         error.toHtmlEscaped() +
         "<br><br>If the problem persists, <br>please copy this message (use Ctrl+C on "
         "keyboard) and send it to the author for support.";
}

GrabOutcome runGrab(const GrabRequest& request, const QString& workFolder, const FinishHooks& hooks,
                    const common::ToolkitConfig& config) {
  QDir().mkpath(workFolder);
  GrabOutcome outcome = GrabOutcome::kFailed;
  QString failure;
  {
    StagedGrabFiles staged;
    try {
      GrabRequest bounded = request;
      bounded.limits = grabLimits(config);
      checkOutputLocation(request.outputPath);
      const TargetSystem target = targetSystemFor(request, config);
      const QString tiff = staged.stageLibraryOutput(request.outputPath);
      Download(bounded, tiff, hooks.grab);
      proc_ended(workFolder, hooks);
      Convert(request, tiff, target, staged, hooks);
      MakeKML(request, staged);
      if (request.areaControl) {
        staged.stageText(areaControlPath(request.outputPath),
                         areaControlText(*request.areaControl).toUtf8());
      }
      staged.commit();
      reportCompletion(request, hooks);
      return GrabOutcome::kCompleted;
    } catch (const GrabRefused& error) {
      outcome = GrabOutcome::kRefused;
      failure = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
      failure = staged.withFinalNames(QString::fromUtf8(error.what()));
    }
  }
  emptyWorkFolder(workFolder, hooks);
  log(hooks, "");
  log(hooks, "FAILED: " + failure);
  log(hooks, "No file of this grab was kept.");
  if (hooks.reportFailure) hooks.reportFailure(failure);
  return outcome;
}

}  // namespace kartilo::skyfetch

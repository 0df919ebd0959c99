/*
 * Decides whether imagery must be reprojected for the requested EPSG code and collects the
 * definitions the warp needs. targetSystemFor() finds the source's system, stops there if the code
 * already matches, and otherwise fetches the PROJ and WKT texts and has GDAL parse the first to
 * see what kind of system it is. The small functions after the constants answer single questions
 * about a source from the same system choice.
 */
#include "skyfetch/core/target_system.h"

#include <ogr_spatialref.h>

#include <stdexcept>

#include "common/crs_catalogue.h"
#include "skyfetch/core/grab_checks.h"

namespace kartilo::skyfetch {
namespace {

constexpr char kWebMercatorEsriWkt[] =
    "PROJCS[\"WGS_1984_Web_Mercator_Auxiliary_Sphere\",GEOGCS[\"GCS_WGS_1984\",DATUM["
    "\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.017453292519943295]],PROJECTION[\"Mercator_Auxiliary_Sphere\"],"
    "PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],PARAMETER["
    "\"Central_Meridian\",0.0],PARAMETER[\"Standard_Parallel_1\",0.0],PARAMETER["
    "\"Auxiliary_Sphere_Type\",0.0],UNIT[\"Meter\",1.0]]";
// Equal +a and +b make the earth a sphere, and +nadgrids=@null keeps PROJ from shifting the datum,
// so WGS 84 coordinates are projected as they are.
constexpr char kWebMercatorProj[] =
    "+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 +units=m "
    "+nadgrids=@null +wktext  +no_defs";
constexpr char kGeographicEsriWkt[] =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]]";
constexpr char kGeographicProj[] = "+proj=longlat +datum=WGS84 +no_defs";

// Compares numbers, not text, so "04326" matches 4326. Text that is no number reads as 0, which
// matches neither code and therefore asks for a reprojection.
bool reprojectionNeeded(SourceSystem system, const QString& epsg) {
  const int code = epsg.toInt();
  return system == SourceSystem::kWebMercator ? code != 3857 : code != 4326;
}

}  // namespace

QString esriWktOf(SourceSystem system) {
  return system == SourceSystem::kWebMercator ? kWebMercatorEsriWkt : kGeographicEsriWkt;
}

QString projTextOf(SourceSystem system) {
  return system == SourceSystem::kWebMercator ? kWebMercatorProj : kGeographicProj;
}

QString sourceEsriWkt(const QString& gdalFolder, const QString& source) {
  return esriWktOf(sourceSystem(gdalFolder, source));
}

QString sourceProjText(const QString& gdalFolder, const QString& source) {
  return projTextOf(sourceSystem(gdalFolder, source));
}

// Looks the source's system up anew on each call; targetSystemFor() calls the helper directly to
// use the system it already has.
bool needsReprojection(const QString& gdalFolder, const QString& source, const QString& epsg) {
  return reprojectionNeeded(sourceSystem(gdalFolder, source), epsg);
}

TargetSystem targetSystemFor(const GrabRequest& request, const common::ToolkitConfig& config) {
  TargetSystem target;
  // Read from the service description once per grab.
  target.source = sourceSystem(request.gdalFolder, request.source);
  target.reproject = reprojectionNeeded(target.source, request.epsg);
  // projText and wkt stay empty in this case, so a caller must look at reproject before using
  // them.
  if (!target.reproject) return target;
  // Whatever standard exception the catalogue lookup raises leaves as GrabRefused with the code in
  // front, so the caller has one type to handle.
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
  // The text must both parse and describe a projected or geographic system. The test for the kind
  // comes second because it means nothing on a failed parse.
  if (parsed.SetFromUserInput(target.projText.toUtf8().constData()) != OGRERR_NONE ||
      !(parsed.IsProjected() || parsed.IsGeographic())) {
    throw GrabRefused(("EPSG:" + request.epsg +
                       " cannot be the output system: it is not a map projection or a "
                       "geographic system, so an image cannot be warped onto it.")
                          .toStdString());
  }
  return target;
}

}  // namespace kartilo::skyfetch

/*
 * Builds the KML text that lays a grabbed GeoTIFF over the globe as one image, and stages it with
 * the other files of the grab. The text takes its box from the area inside the request it is
 * given. The staging step therefore reads the raster's real edges, writes them into a copy of the
 * request and has the text made from that copy.
 */
#include "skyfetch/core/ground_overlay_kml.h"

#include <gdal.h>

#include <QFileInfo>
#include <QStringList>
#include <array>
#include <tuple>

#include "common/coordinate_transform.h"
#include "common/gdal_dataset.h"
#include "common/xml_text.h"

namespace kartilo::skyfetch {

QString groundOverlayKml(const GrabRequest& request) {
  const GrabArea& area = request.area;
  // A bare file name in the href is resolved against the KML's own folder, so the KML and the
  // GeoTIFF have to stay side by side.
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
      "       <north>" + degreesText(area.north) + "</north>",
      "        <south>" + degreesText(area.south) + "</south>",
      "        <east>" + degreesText(area.east) + "</east>",
      "        <west>" + degreesText(area.west) + "</west>",
      "      </LatLonBox>",
      "      <name>" + name + "</name>",
      "      <drawOrder>1</drawOrder>",
      "   </GroundOverlay>",
      "</Document>",
      "</kml>",
  };
  return lines.join("\n") + "\n";
}

void MakeKML(const GrabRequest& request, const QString& tiffPath, SourceSystem system,
             StagedGrabFiles& staged) {
  const common::GdalDataset raster = common::openRaster(tiffPath);
  std::array<double, 6> geo{};
  if (GDALGetGeoTransform(raster.get(), geo.data()) != CE_None) {
    throw common::GdalError("\"" + tiffPath.toStdString() + "\" has no georeferencing");
  }
  double west = geo[0];
  double north = geo[3];
  // The origin is the upper-left corner and geo[5] is negative in a north-up raster: from 100, 20
  // rows of -0.5 put south at 90. The rotation terms geo[2] and geo[4] are left out.
  double east = geo[0] + GDALGetRasterXSize(raster.get()) * geo[1];
  double south = geo[3] + GDALGetRasterYSize(raster.get()) * geo[5];
  // Web Mercator keeps meridians and parallels straight: two corners give the whole box.
  if (system == SourceSystem::kWebMercator) {
    const common::CoordinateTransform& toDegrees =
        common::sharedTransform(common::sharedEpsgSystem(3857), common::sharedEpsgSystem(4326));
    std::tie(west, north) = toDegrees.apply(west, north);
    std::tie(east, south) = toDegrees.apply(east, south);
  }
  // Only the copy gets the new edges; the caller's request keeps the area asked for.
  GrabRequest edged = request;
  edged.area.north = north;
  edged.area.south = south;
  edged.area.east = east;
  edged.area.west = west;
  staged.stageText(grabFilePath(request, ".kml"), groundOverlayKml(edged).toUtf8());
}

}  // namespace kartilo::skyfetch

#include "skyfetch/core/ground_overlay_kml.h"

#include <QFileInfo>
#include <QStringList>

#include "common/xml_text.h"

namespace kartilo::skyfetch {

QString groundOverlayKml(const GrabRequest& request) {
  const GrabArea& area = request.area;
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

void MakeKML(const GrabRequest& request, StagedGrabFiles& staged) {
  staged.stageText(grabFilePath(request, ".kml"), groundOverlayKml(request).toUtf8());
}

}  // namespace kartilo::skyfetch

/*
 * Turns a photo's ground outline into a KML document held as a list of lines, then writes that
 * list to a file. Both writers first bring their map positions to WGS 84 longitude and latitude,
 * then pass them through a ring builder that closes the outline, and a shared document builder
 * adds the markup. Conversion finishes before the output file is opened, so a failed one returns
 * without touching an existing document. Problems go to the log callback, which may be unset; a
 * write error is logged and also rethrown.
 */
#include "kartilo-sift/core/kml_footprint.h"

#include <QFileInfo>
#include <QUrl>

#include "common/coordinate_conversion.h"
#include "common/coordinate_transform.h"
#include "common/reference_system.h"
#include "common/xml_text.h"
#include "kartilo-sift/core/number_text.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/text_lines.h"
#include "kartilo-sift/core/working_copy_names.h"
#include "kartilo-sift/core/world_file.h"

namespace kartilo::sift {
namespace {

// Also the code for which conversion is skipped: map x and y are then taken as longitude and
// latitude directly.
constexpr int kWgs84 = 4326;

const char kNoReferenceSystem[] =
    "Impossible to create KML\ngiven the input projection (EPSG:00000).";
const char kNotConvertible[] =
    "Impossible to convert input coordinates \nto WGS84 (needed by KML file).";
const char kKmlProblem[] =
    "Something went wrong with the creation of KML.\nPerhaps not convertible input coordinates "
    "or not sufficient matching.\nTry again with different settings or contact the author for "
    "support.";

// Indentation by nesting below Document, text elements on one line: QXmlStreamWriter's
// formatting indents Document's children two levels and cannot put text on its own line.
class KmlLines {
 public:
  void line(int depth, const QString& text) { lines_ << QString(depth, QLatin1Char('\t')) + text; }
  // Text goes in unescaped, so callers pass names and references through xmlText first. The
  // two-argument arg() fills both places in one pass, so a "%1" inside a photo's name stays as it
  // is.
  void element(int depth, const QString& tag, const QString& text) {
    line(depth, QStringLiteral("<%1>%2</%1>").arg(tag, text));
  }
  QStringList lines() const { return lines_; }

 private:
  QStringList lines_;
};

// The two styles differ in id and icon scale alone. KML colours run alpha, blue, green, red, so
// ff0000ff is opaque red; fill 0 leaves just the outline visible.
void pushpinStyle(KmlLines& kml, const QString& id, const QString& scale) {
  kml.line(1, QStringLiteral("<Style id=\"%1\">").arg(id));
  kml.line(2, QStringLiteral("<IconStyle>"));
  kml.element(3, QStringLiteral("scale"), scale);
  kml.line(3, QStringLiteral("<Icon>"));
  kml.element(4, QStringLiteral("href"),
              QStringLiteral("http://maps.google.com/mapfiles/kml/pushpin/ylw-pushpin.png"));
  kml.line(3, QStringLiteral("</Icon>"));
  kml.line(3, QStringLiteral("<hotSpot x=\"20\" y=\"2\" xunits=\"pixels\" yunits=\"pixels\"/>"));
  kml.line(2, QStringLiteral("</IconStyle>"));
  kml.line(2, QStringLiteral("<LineStyle>"));
  kml.element(3, QStringLiteral("color"), QStringLiteral("ff0000ff"));
  kml.element(3, QStringLiteral("width"), QStringLiteral("3"));
  kml.line(2, QStringLiteral("</LineStyle>"));
  kml.line(2, QStringLiteral("<PolyStyle>"));
  kml.element(3, QStringLiteral("fill"), QStringLiteral("0"));
  kml.line(2, QStringLiteral("</PolyStyle>"));
  kml.line(1, QStringLiteral("</Style>"));
}

void stylePair(KmlLines& kml, const QString& key, const QString& styleUrl) {
  kml.line(2, QStringLiteral("<Pair>"));
  kml.element(3, QStringLiteral("key"), key);
  kml.element(3, QStringLiteral("styleUrl"), styleUrl);
  kml.line(2, QStringLiteral("</Pair>"));
}

// Commas without blanks, since a blank separates points in KML: -8.5 and 41.25 become
// "-8.5,41.25,0".
QString coordinate(const LonLat& corner) {
  return numberText(corner.lon) + QLatin1Char(',') + numberText(corner.lat) + QLatin1String(",0");
}

// The document around an outline, given as KML coordinates; `absolute`: the outline's heights
// are heights above sea level, not on the ground.
QStringList footprintDocument(const QString& name, const QStringList& ring, bool absolute,
                              const std::optional<GroundPicture>& picture) {
  KmlLines kml;
  kml.line(0, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  // The gx prefix declared here is needed by the gx:LatLonQuad of the ground overlay; without it
  // the document would not be well-formed XML for namespace-aware readers.
  kml.line(0, QStringLiteral("<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
                             "xmlns:gx=\"http://www.google.com/kml/ext/2.2\" "
                             "xmlns:kml=\"http://www.opengis.net/kml/2.2\" "
                             "xmlns:atom=\"http://www.w3.org/2005/Atom\">"));
  kml.line(0, QStringLiteral("<Document>"));
  kml.element(1, QStringLiteral("name"), common::xmlText(name));
  // The style ids are tied together by "#id" references: the placemark names the style map, and
  // the map names both styles. Rename them together.
  pushpinStyle(kml, QStringLiteral("s_ylw-pushpin_hl"), QStringLiteral("1.3"));
  kml.line(1, QStringLiteral("<StyleMap id=\"m_ylw-pushpin\">"));
  stylePair(kml, QStringLiteral("normal"), QStringLiteral("#s_ylw-pushpin"));
  stylePair(kml, QStringLiteral("highlight"), QStringLiteral("#s_ylw-pushpin_hl"));
  kml.line(1, QStringLiteral("</StyleMap>"));
  pushpinStyle(kml, QStringLiteral("s_ylw-pushpin"), QStringLiteral("1.1"));
  kml.line(1, QStringLiteral("<Placemark>"));
  kml.element(2, QStringLiteral("name"), common::xmlText(name));
  kml.element(2, QStringLiteral("styleUrl"), QStringLiteral("#m_ylw-pushpin"));
  kml.line(2, QStringLiteral("<Polygon>"));
  kml.element(3, QStringLiteral("tessellate"), QStringLiteral("1"));
  // Without this element KML clamps the outline to the ground and ignores heights, which is why
  // the plain footprint can write 0 for them.
  if (absolute) kml.element(3, QStringLiteral("altitudeMode"), QStringLiteral("absolute"));
  kml.line(3, QStringLiteral("<outerBoundaryIs>"));
  kml.line(4, QStringLiteral("<LinearRing>"));
  kml.line(5, QStringLiteral("<coordinates>"));
  kml.line(6, ring.join(QLatin1Char(' ')));
  kml.line(5, QStringLiteral("</coordinates>"));
  kml.line(4, QStringLiteral("</LinearRing>"));
  kml.line(3, QStringLiteral("</outerBoundaryIs>"));
  kml.line(2, QStringLiteral("</Polygon>"));
  kml.line(1, QStringLiteral("</Placemark>"));
  if (picture) {
    // gx:LatLonQuad takes the picture's corners counter-clockwise from its lower left.
    const std::array<LonLat, 4>& c = picture->corners;
    // Corners are stored clockwise from the top-left, so index 3 is the lower left; reading 3, 2,
    // 1, 0 gives lower left, lower right, upper right, upper left.
    const QStringList quad{coordinate(c[3]), coordinate(c[2]), coordinate(c[1]), coordinate(c[0])};
    kml.line(1, QStringLiteral("<GroundOverlay>"));
    kml.element(2, QStringLiteral("name"), common::xmlText(name));
    kml.line(2, QStringLiteral("<Icon>"));
    kml.element(3, QStringLiteral("href"), common::xmlText(picture->href));
    kml.line(2, QStringLiteral("</Icon>"));
    kml.line(2, QStringLiteral("<gx:LatLonQuad>"));
    kml.element(3, QStringLiteral("coordinates"), quad.join(QLatin1Char(' ')));
    kml.line(2, QStringLiteral("</gx:LatLonQuad>"));
    kml.line(1, QStringLiteral("</GroundOverlay>"));
  }
  kml.line(0, QStringLiteral("</Document>"));
  kml.line(0, QStringLiteral("</kml>"));
  return kml.lines();
}

}  // namespace

QStringList footprintKml(const QString& name, const std::array<LonLat, 4>& corners,
                         const std::optional<GroundPicture>& picture) {
  QStringList ring;
  // Five steps over four corners, 0, 1, 2, 3, 0, because a LinearRing must end on its first point.
  for (int i = 0; i <= 4; ++i) ring << coordinate(corners[i % 4]);
  return footprintDocument(name, ring, false, picture);
}

QStringList terrainFootprintKml(const QString& name, const std::vector<LonLatHeight>& outline,
                                const std::optional<GroundPicture>& picture) {
  QStringList ring;
  // The upper bound is inclusive to repeat the first point: three points give indices 0, 1, 2, 0.
  // The emptiness test stops the loop before the modulo would divide by zero.
  for (std::size_t i = 0; i <= outline.size() && !outline.empty(); ++i) {
    const LonLatHeight& p = outline[i % outline.size()];
    ring << numberText(p.lon) + QLatin1Char(',') + numberText(p.lat) + QLatin1Char(',') +
                numberText(p.height);
  }
  return footprintDocument(name, ring, true, picture);
}

namespace {

// Base working-copy corners (corner convention) in WGS 84, through the world file, which names
// pixel centres; none, after logging, when a conversion fails.
std::optional<std::array<LonLat, 4>> lonLat(const std::array<QPointF, 4>& pixels,
                                            const WorldFile& world,
                                            const common::ReferenceSystem& mapSystem,
                                            const PreparationLog& log) {
  std::array<LonLat, 4> corners;
  for (int i = 0; i < 4; ++i) {
    // For example, with a = 0.5 and c = -8.5, corner x 41 is pixel centre 40.5 and lands on map x
    // 11.75.
    const QPointF map = mapPosition(world, pixels[i]);
    // Taken before the zero test below, so positions already in WGS 84 may lie on the equator or
    // the zero meridian.
    if (mapSystem.epsg() == kWgs84) {
      corners[i] = {map.x(), map.y()};
      continue;
    }
    // Longitude first, as KML writes it; the transformation is made once per pair of systems.
    const auto [lon, lat] =
        common::ConvertCoords(common::sharedEpsgSystem(kWgs84), mapSystem, map.x(), map.y());
    // A failed conversion gives 0, 0, which cannot be told from a true zero.
    if (lat == 0.0 || lon == 0.0) {
      if (log) log(QString::fromLatin1(kNotConvertible));
      return std::nullopt;
    }
    corners[i] = {lon, lat};
  }
  return corners;
}

}  // namespace

void createKML(const ImageControlPoints& points, const QString& footprintPath,
               const PreparationLog& log, const QString& overlayImage) {
  // Must come first: the world file is dereferenced just below.
  if (!points.baseWorld || points.mapSystem.isNone()) {
    if (log) log(QString::fromLatin1(kNoReferenceSystem));
    return;
  }
  const auto outline = lonLat(points.corners, *points.baseWorld, points.mapSystem, log);
  // The reason has already been logged by lonLat.
  if (!outline) return;
  // The outline is the photo's own corners, so the picture is draped on exactly it.
  std::optional<GroundPicture> picture;
  if (!overlayImage.isEmpty()) {
    // A reference is a URL: a "#" or a blank in the file name must not end or break it.
    picture = GroundPicture{
        QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(overlayImage).fileName())), *outline};
  }
  try {
    LineWriter file(footprintPath);
    for (const QString& line : footprintKml(fileStem(points.photo), *outline, picture)) {
      file.writeLine(line);
    }
    // Closed inside the try, so a RunFileError from closing would be logged as well, and ahead of
    // the success entry.
    file.close();
  } catch (const RunFileError&) {
    if (log) log(QString::fromLatin1(kKmlProblem));
    throw;
  }
  if (log && QFileInfo::exists(footprintPath)) {
    log(QFileInfo(footprintPath).fileName() + QStringLiteral(" -> OK!\n\n"));
  }
}

void createTerrainKML(const QString& photo, const std::vector<GroundPoint>& outline,
                      const common::ReferenceSystem& mapSystem, const QString& footprintPath,
                      const PreparationLog& log, const std::optional<DrapedPicture>& drape) {
  // Shared by the outline and the picture's corners. Failure comes from tryApply's return value,
  // not from a zero result, so positions at zero degrees are kept here.
  const auto toLonLat = [&](double x, double y) -> std::optional<LonLat> {
    if (mapSystem.epsg() == kWgs84) return LonLat{x, y};
    double lon = x;
    double lat = y;
    // The source system comes first here, whereas ConvertCoords above takes the target first. The
    // values enter as map x and y and are overwritten with longitude and latitude.
    if (!common::sharedTransform(mapSystem, common::sharedEpsgSystem(kWgs84)).tryApply(lon, lat)) {
      if (log) log(QString::fromLatin1(kNotConvertible));
      return std::nullopt;
    }
    return LonLat{lon, lat};
  };
  std::vector<LonLatHeight> ring;
  for (const GroundPoint& point : outline) {
    const std::optional<LonLat> p = toLonLat(point[0], point[1]);
    if (!p) return;
    // The height passes through unchanged; the transformation covers x and y alone.
    ring.push_back({p->lon, p->lat, point[2]});
  }
  std::optional<GroundPicture> picture;
  if (drape) {
    GroundPicture draped;
    draped.href = QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(drape->path).fileName()));
    // Both corner arrays start at the top-left and run clockwise, so indices match;
    // footprintDocument does the reordering for the quad.
    for (int i = 0; i < 4; ++i) {
      const std::optional<LonLat> p = toLonLat(drape->mapCorners[i].x(), drape->mapCorners[i].y());
      // One unconvertible picture corner gives up the whole document, outline included.
      if (!p) return;
      draped.corners[i] = *p;
    }
    // Set after all four corners have converted, so a partly filled picture never reaches the
    // document.
    picture = draped;
  }
  try {
    LineWriter file(footprintPath);
    for (const QString& line : terrainFootprintKml(fileStem(photo), ring, picture)) {
      file.writeLine(line);
    }
    file.close();
  } catch (const RunFileError&) {
    // Logged before rethrowing, so the log carries the explanation while the caller still receives
    // the original exception.
    if (log) log(QString::fromLatin1(kKmlProblem));
    throw;
  }
  if (log) log(QFileInfo(footprintPath).fileName() + QStringLiteral(" -> OK!\n\n"));
}

}  // namespace kartilo::sift

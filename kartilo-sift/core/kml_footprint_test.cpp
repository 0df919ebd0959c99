#include "kartilo-sift/core/kml_footprint.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <cmath>

#include "common/coordinate_transform.h"
#include "common/testing/known_points.h"
#include "common/testing/qt_printers.h"
#include "kartilo-sift/core/control_point_model.h"
#include "kartilo-sift/core/number_text.h"
#include "kartilo-sift/core/run_file_error.h"
#include "kartilo-sift/core/text_lines.h"
#include "kartilo-sift/testing/scratch_folder.h"

namespace kartilo::sift {
namespace {

const char kNotWritten[] =
    "Something went wrong with the creation of KML.\nPerhaps not convertible input coordinates "
    "or not sufficient matching.\nTry again with different settings or contact the author for "
    "support.";

// The engine's corners of a working copy in the base (pixel centres at whole numbers): four
// corners, top-left first.
using EngineCorners = std::array<QPointF, 4>;
const EngineCorners kCorners = {QPointF(0, 0), {40.5, 0}, {40.5, 20}, {0, 20}};

// The control points of the photo `stem`.jpg as the run builds them, the base's world file
// in `system`.
ImageControlPoints matchedPhoto(const QString& stem, const EngineCorners& corners,
                                const std::optional<WorldFile>& world,
                                const common::ReferenceSystem& system) {
  EngineMatch match;
  match.photo = "/photos/" + stem + ".jpg";
  match.copy.path = "/out/SCALED_" + stem + ".jpg";
  match.matches = {{{1, 2}, {3, 4}, 1}};
  match.corners = corners;
  match.baseWorld = world;
  match.mapSystem = system;
  ImageControlPoints points = buildImageControlPoints(match);
  // The footprint these tests convert, in base working-copy pixels: the engine's corners taken
  // from pixel centres to the corner convention.
  for (int i = 0; i < 4; ++i) points.corners[i] = corners[i] + QPointF(0.5, 0.5);
  return points;
}

class KmlFootprintTest : public testing::ScratchFolderTest {
 protected:
  // createKML for the photo `stem`.jpg into `stem`_footprint.kml, collecting the log.
  void create(const QString& stem, const EngineCorners& corners,
              const std::optional<WorldFile>& world, const common::ReferenceSystem& system,
              const QString& overlayImage = {}) {
    createKML(
        matchedPhoto(stem, corners, world, system), path(stem + "_footprint.kml"),
        [this](const QString& entry) { log_ << entry; }, overlayImage);
  }

  QStringList log_;
};

QByteArray lines(std::initializer_list<const char*> texts) {
  QByteArray bytes;
  for (const char* text : texts) bytes += QByteArray(text) + kLineEnd;
  return bytes;
}

TEST_F(KmlFootprintTest, WritesTheDocumentOfA4326BaseUnconverted) {
  const QByteArray expected = lines({
      R"(<?xml version="1.0" encoding="UTF-8"?>)",
      R"(<kml xmlns="http://www.opengis.net/kml/2.2" )"
      R"(xmlns:gx="http://www.google.com/kml/ext/2.2" xmlns:kml="http://www.opengis.net/kml/2.2" )"
      R"(xmlns:atom="http://www.w3.org/2005/Atom">)",
      "<Document>",
      "\t<name>site</name>",
      "\t<Style id=\"s_ylw-pushpin_hl\">",
      "\t\t<IconStyle>",
      "\t\t\t<scale>1.3</scale>",
      "\t\t\t<Icon>",
      "\t\t\t\t<href>http://maps.google.com/mapfiles/kml/pushpin/ylw-pushpin.png</href>",
      "\t\t\t</Icon>",
      "\t\t\t<hotSpot x=\"20\" y=\"2\" xunits=\"pixels\" yunits=\"pixels\"/>",
      "\t\t</IconStyle>",
      "\t\t<LineStyle>",
      "\t\t\t<color>ff0000ff</color>",
      "\t\t\t<width>3</width>",
      "\t\t</LineStyle>",
      "\t\t<PolyStyle>",
      "\t\t\t<fill>0</fill>",
      "\t\t</PolyStyle>",
      "\t</Style>",
      "\t<StyleMap id=\"m_ylw-pushpin\">",
      "\t\t<Pair>",
      "\t\t\t<key>normal</key>",
      "\t\t\t<styleUrl>#s_ylw-pushpin</styleUrl>",
      "\t\t</Pair>",
      "\t\t<Pair>",
      "\t\t\t<key>highlight</key>",
      "\t\t\t<styleUrl>#s_ylw-pushpin_hl</styleUrl>",
      "\t\t</Pair>",
      "\t</StyleMap>",
      "\t<Style id=\"s_ylw-pushpin\">",
      "\t\t<IconStyle>",
      "\t\t\t<scale>1.1</scale>",
      "\t\t\t<Icon>",
      "\t\t\t\t<href>http://maps.google.com/mapfiles/kml/pushpin/ylw-pushpin.png</href>",
      "\t\t\t</Icon>",
      "\t\t\t<hotSpot x=\"20\" y=\"2\" xunits=\"pixels\" yunits=\"pixels\"/>",
      "\t\t</IconStyle>",
      "\t\t<LineStyle>",
      "\t\t\t<color>ff0000ff</color>",
      "\t\t\t<width>3</width>",
      "\t\t</LineStyle>",
      "\t\t<PolyStyle>",
      "\t\t\t<fill>0</fill>",
      "\t\t</PolyStyle>",
      "\t</Style>",
      "\t<Placemark>",
      "\t\t<name>site</name>",
      "\t\t<styleUrl>#m_ylw-pushpin</styleUrl>",
      "\t\t<Polygon>",
      "\t\t\t<tessellate>1</tessellate>",
      "\t\t\t<outerBoundaryIs>",
      "\t\t\t\t<LinearRing>",
      "\t\t\t\t\t<coordinates>",
      "\t\t\t\t\t\t-8.5,41.25,0 11.75,41.25,0 11.75,36.25,0 -8.5,36.25,0 -8.5,41.25,0",
      "\t\t\t\t\t</coordinates>",
      "\t\t\t\t</LinearRing>",
      "\t\t\t</outerBoundaryIs>",
      "\t\t</Polygon>",
      "\t</Placemark>",
      "</Document>",
      "</kml>",
  });
  // The document replaces an earlier one whole.
  write("site_footprint.kml", QByteArray(4000, 'x'));
  create("site", kCorners, WorldFile{.a = 0.5, .e = -0.25, .c = -8.5, .f = 41.25},
         common::ReferenceSystem::fromEpsg(4326));
  EXPECT_EQ(read("site_footprint.kml"), expected);
  EXPECT_EQ(log_, QStringList{"site_footprint.kml -> OK!\n\n"});
}

// The longitude, latitude pairs of a footprint's coordinates line.
std::vector<std::pair<double, double>> ringOf(const QByteArray& kml) {
  const QList<QByteArray> rows = kml.split('\n');
  std::vector<std::pair<double, double>> ring;
  for (int i = 0; i + 1 < rows.size(); ++i) {
    if (rows[i].trimmed() != "<coordinates>") continue;
    for (const QByteArray& point : rows[i + 1].trimmed().split(' ')) {
      const QList<QByteArray> lonLatHeight = point.split(',');
      if (lonLatHeight.size() != 3 || lonLatHeight[2] != "0") return {};
      ring.emplace_back(lonLatHeight[0].toDouble(), lonLatHeight[1].toDouble());
    }
  }
  return ring;
}

TEST_F(KmlFootprintTest, ConvertsWebMercatorCornersToLongitudeLatitude) {
  const WorldFile world{.a = 1000.0, .e = -1000.0, .c = 1113194.907933, .f = 2273030.926988};
  create("view", {QPointF(0, 0), {100, 0}, {100, 250}, {0, 250}}, world,
         common::ReferenceSystem::fromEpsg(3857));
  ASSERT_EQ(log_, QStringList{"view_footprint.kml -> OK!\n\n"});

  const auto ring = ringOf(read("view_footprint.kml"));
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_EQ(ring.front(), ring.back());
  // The spherical Web Mercator inverse, written out.
  const double radius = 6378137.0;
  const double degrees = 180.0 / M_PI;
  const double pixels[4][2] = {{0, 0}, {100, 0}, {100, 250}, {0, 250}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const double x = pixels[i][0] * world.a + world.c;
    const double y = pixels[i][1] * world.e + world.f;
    EXPECT_NEAR(ring[i].first, x / radius * degrees, 1e-9);
    EXPECT_NEAR(ring[i].second, (2.0 * std::atan(std::exp(y / radius)) - M_PI / 2) * degrees, 1e-9);
  }
  EXPECT_NEAR(ring[0].first, 10.0, 1e-8);
  EXPECT_NEAR(ring[0].second, 20.0, 1e-8);
}

// The world file's first corner lies on the known point of each system; the footprint must
// give its WGS 84 longitude and latitude, whatever the system's own axis order.
TEST_F(KmlFootprintTest, ConvertsKnownPointsOfEverySystem) {
  for (const common::testing::KnownPoint& point : common::testing::kKnownPoints) {
    SCOPED_TRACE(point.epsg);
    const double pixel = point.geographic ? 1e-5 : 1.0;
    log_.clear();
    create("known", {QPointF(0, 0), {1, 0}, {1, 1}, {0, 1}},
           WorldFile{.a = pixel, .e = -pixel, .c = point.x, .f = point.y},
           common::ReferenceSystem::fromEpsg(point.epsg));
    ASSERT_EQ(log_, QStringList{"known_footprint.kml -> OK!\n\n"});
    const auto ring = ringOf(read("known_footprint.kml"));
    ASSERT_EQ(ring.size(), 5u);
    EXPECT_NEAR(ring[0].first, point.lon, common::testing::kDegreeTolerance);
    EXPECT_NEAR(ring[0].second, point.lat, common::testing::kDegreeTolerance);
  }
}

TEST_F(KmlFootprintTest, ConvertsFromADefinitionWithoutCode) {
  const common::ReferenceSystem grid = common::ReferenceSystem::fromDefinition(
      "+proj=tmerc +lon_0=25 +k=1 +x_0=500000 +datum=WGS84 +units=m");
  ASSERT_FALSE(grid.hasEpsg());
  // 10 km north of the equator on the central meridian.
  create("grid", kCorners, WorldFile{.a = 1.0, .e = -1.0, .c = 500000.0, .f = 10000.0}, grid);
  ASSERT_EQ(log_, QStringList{"grid_footprint.kml -> OK!\n\n"});
  const auto ring = ringOf(read("grid_footprint.kml"));
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_NEAR(ring[0].first, 25.0, 1e-9);
  EXPECT_NEAR(ring[0].second, 10000.0 / 110574.0, 1e-3);
}

TEST_F(KmlFootprintTest, LogsWhyNoFootprintIsWritten) {
  const char kNoSystem[] = "Impossible to create KML\ngiven the input projection (EPSG:00000).";
  const char kNotConvertible[] =
      "Impossible to convert input coordinates \nto WGS84 (needed by KML file).";
  // Row 10 lies on the equator: y = 10 * -1000 + 10000.
  const WorldFile world{.a = 1000.0, .e = -1000.0, .c = 500000.0, .f = 10000.0};
  const common::ReferenceSystem mercator = common::ReferenceSystem::fromEpsg(3857);
  const struct {
    const char* label;
    std::optional<WorldFile> world;
    common::ReferenceSystem system;
    EngineCorners corners;
    QString entry;
  } cases[] = {
      {"base in pixel space", std::nullopt, mercator, kCorners, kNoSystem},
      {"base without reference system", world, {}, kCorners, kNoSystem},
      {"a corner on the equator",
       world,
       mercator,
       {QPointF(0, 0), {10, 0}, {10, 10}, {0, 10}},
       kNotConvertible},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    log_.clear();
    create("site", test.corners, test.world, test.system);
    EXPECT_EQ(log_, QStringList{test.entry});
    EXPECT_FALSE(QFile::exists(path("site_footprint.kml")));
  }
}

TEST_F(KmlFootprintTest, EscapesFileNamesInTheDocument) {
  const QString stem = QString::fromUtf8("R&D <\"Müller\"> 'a'");
  create(stem, kCorners, WorldFile{.a = 0.5, .e = -0.25, .c = -8.5, .f = 41.25},
         common::ReferenceSystem::fromEpsg(4326));
  ASSERT_EQ(log_, QStringList{stem + "_footprint.kml -> OK!\n\n"});

  QXmlStreamReader xml(read(stem + "_footprint.kml"));
  QStringList names;
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("name")) {
      names << xml.readElementText();
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(names, QStringList({stem, stem}));
}

// What Google Earth reads: the placemark's outline and, with an overlay, the picture of the
// photo as stored draped by the same corners, listed from its lower left counter-clockwise. The
// photo here is stored a quarter turn round from its working copy: both follow the photo.
TEST_F(KmlFootprintTest, OverlayDrapesThePhotoAsStoredByItsCorners) {
  const QString stem = QString::fromUtf8("R&D #2 Müller");
  const WorldFile world{.a = 0.5, .e = -0.25, .c = -8.5, .f = 41.25};
  ImageControlPoints points =
      matchedPhoto(stem, kCorners, world, common::ReferenceSystem::fromEpsg(4326));
  points.workingCopySize = {40, 20};
  points.originalSize = {40, 80};
  // Working copy: the photo turned a quarter counter-clockwise and halved.
  points.originalToPhoto = QTransform(0, -1, 1, 0, 0, 40) * QTransform::fromScale(0.5, 0.5);
  points.photoToBase = QTransform::fromTranslate(10, 5);
  points.corners = photoCornersOnBase(points.originalSize, points.originalToBase());
  createKML(
      points, path(stem + "_footprint.kml"), [this](const QString& entry) { log_ << entry; },
      path(stem + "_overlay.jpg"));
  ASSERT_EQ(log_, QStringList{stem + "_footprint.kml -> OK!\n\n"});

  QXmlStreamReader xml(read(stem + "_footprint.kml"));
  QStringList open;  // the elements open at the reader's position
  QString ring, quad, href, overlayName;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::EndElement) open.removeLast();
    if (token != QXmlStreamReader::StartElement) continue;
    open << xml.qualifiedName().toString();
    const QString at = open.join('/');
    if (at.endsWith("LinearRing/coordinates")) ring = xml.readElementText().simplified();
    if (at.endsWith("gx:LatLonQuad/coordinates")) quad = xml.readElementText().simplified();
    if (at.endsWith("GroundOverlay/Icon/href")) href = xml.readElementText();
    if (at.endsWith("GroundOverlay/name")) overlayName = xml.readElementText();
    // readElementText() stops on the element's end, which the loop then does not see.
    if (xml.tokenType() == QXmlStreamReader::EndElement) open.removeLast();
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(overlayName, stem);
  // A relative reference that names the file beside the document.
  EXPECT_EQ(QUrl(href).path(), stem + "_overlay.jpg");
  EXPECT_TRUE(QUrl(href).isRelative());
  EXPECT_FALSE(href.contains('#'));

  // One footprint. The stored photo's lower-left corner is the working copy's lower-right one,
  // at base pixel (50, 25), and so on counter-clockwise round the photo; the outline runs
  // through the same corners from the photo's top-left.
  EXPECT_EQ(quad, "16.25,35.125,0 16.25,40.125,0 -3.75,40.125,0 -3.75,35.125,0");
  EXPECT_EQ(ring, "-3.75,35.125,0 -3.75,40.125,0 16.25,40.125,0 16.25,35.125,0 -3.75,35.125,0");
}

TEST_F(KmlFootprintTest, TerrainFootprintKeepsEveryPointsHeightAndDrapesTheOrthophoto) {
  // A UTM base: the outline's points and the orthophoto's corners go to WGS 84 one by one.
  const common::ReferenceSystem utm = common::ReferenceSystem::fromEpsg(31985);
  const std::vector<GroundPoint> outline{
      {290000, 9120000, 512.25}, {291000, 9120000, 640.5}, {291000, 9119000, 88}};
  const DrapedPicture ortho{path("d_ortho_overlay.png"),
                            {QPointF(289900, 9120100), QPointF(291100, 9120100),
                             QPointF(291100, 9118900), QPointF(289900, 9118900)}};
  createTerrainKML("/photos/d.jpg", outline, utm, path("d_footprint.kml"),
                   [this](const QString& entry) { log_ << entry; }, ortho);
  ASSERT_EQ(log_, QStringList{"d_footprint.kml -> OK!\n\n"});
  const QString document = QString::fromUtf8(read("d_footprint.kml"));
  EXPECT_TRUE(document.contains("<altitudeMode>absolute</altitudeMode>"));
  EXPECT_TRUE(document.contains("<href>d_ortho_overlay.png</href>"));
  const common::CoordinateTransform toWgs84(utm, common::ReferenceSystem::fromEpsg(4326));
  QStringList expected;
  for (int i = 0; i <= 3; ++i) {
    const GroundPoint& p = outline[i % 3];
    const auto [lon, lat] = toWgs84.apply(p[0], p[1]);
    expected << numberText(lon) + "," + numberText(lat) + "," + numberText(p[2]);
  }
  // Closed back to the first point, heights as given.
  EXPECT_TRUE(document.contains(expected.join(' '))) << document.toStdString();
  const auto [lon, lat] = toWgs84.apply(289900, 9118900);
  // The quad starts at the picture's lower left.
  EXPECT_TRUE(document.contains("<coordinates>" + numberText(lon) + "," + numberText(lat) + ",0 "))
      << document.toStdString();
}

TEST_F(KmlFootprintTest, LogsAndThrowsWhenTheDocumentCannotBeWritten) {
  ASSERT_TRUE(QDir(dir_.root()).mkdir("site_footprint.kml"));
  EXPECT_THROW(create("site", kCorners, WorldFile{.a = 1, .e = -1, .c = 5, .f = 40},
                      common::ReferenceSystem::fromEpsg(4326)),
               RunFileError);
  EXPECT_EQ(log_, QStringList{kNotWritten});
}

}  // namespace
}  // namespace kartilo::sift

/*
 * Tests how sources are listed, whether they need a connection and which reference system they are
 * taken to have. Most tests write small descriptions into a temporary folder and ask the functions
 * about them by name. One test instead opens the descriptions delivered with the toolkit through
 * GDAL, so that a broken one is noticed here.
 */
#include "skyfetch/core/grab_sources.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "skyfetch/testing/tile_server.h"

namespace kartilo::skyfetch {
namespace {

// The assertion leaves only this helper, not the calling test; the failure is still recorded.
void touch(const QDir& dir, const QString& name) {
  QFile file(dir.filePath(name));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ListSources, FixedNamesFirstThenFolderWithoutShadowsOrOtherFiles) {
  QTemporaryDir folder;
  const QDir dir(folder.path());
  // Each file tries one rule: two repeat a fixed name, "_GoogleMap_hybrid" merely contains one,
  // "Plain" lacks the underscore and "_notes.txt" has the wrong ending. Only "_OpenStreetMap" and
  // "_Topo" remain to be added.
  for (const char* name : {"_GoogleMap.xml", "_GoogleMap_hybrid.xml", "_OpenStreetMap.xml",
                           "_Topo.xml", "Plain.xml", "_notes.txt", "_ESRI_WorldImagery.xml"}) {
    touch(dir, name);
  }
  const QStringList names = listSources(folder.path());
  // Stops the test if the fixed names are not all there, since the slices below assume three of
  // them.
  ASSERT_GE(names.size(), 3);
  EXPECT_EQ(names.mid(0, 3), kWebMercatorSources);
  QStringList rest = names.mid(3);
  // The folder is listed unsorted, so the names are put in order before the comparison.
  rest.sort();
  EXPECT_EQ(rest, (QStringList{"_OpenStreetMap", "_Topo"}));
}

TEST(ListSources, MissingFolderStillOffersTheFixedNames) {
  EXPECT_EQ(listSources("/nonexistent/skyfetch/GDAL"), kWebMercatorSources);
}

// Only a source fetched over the network needs a connection: a description that reads tiles
// from this computer grabs offline.
TEST(SourceIsOnNetwork, ByTheAddressesItsDescriptionNames) {
  QTemporaryDir folder;
  const QDir dir(folder.path());
  const struct {
    const char* source;
    const char* description;
    bool network;
  } cases[] = {
      {"_Web",
       "<GDAL_WMS><Service name=\"TMS\"><ServerUrl>https://tiles.example/${z}/${x}/${y}.png"
       "</ServerUrl></Service></GDAL_WMS>",
       true},
      {"_Plain", "<GDAL_WMS><ServerUrl>HTTP://10.0.0.1/wms?</ServerUrl></GDAL_WMS>", true},
      {"_Local",
       "<GDAL_WMS><Service name=\"TMS\"><ServerUrl>file:///data/tiles/${z}/${x}/${y}.png"
       "</ServerUrl></Service></GDAL_WMS>",
       false},
      {"_Raster", "<VRTDataset><SourceFilename>/data/ortho.tif</SourceFilename></VRTDataset>",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    QFile file(dir.filePath(QString(c.source) + ".xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.description);
    // Closing writes out the buffered text before sourceIsOnNetwork opens the same file on its
    // own.
    file.close();
    EXPECT_EQ(sourceIsOnNetwork(folder.path(), c.source), c.network);
  }
  // A fixed name without its description is the network service it names.
  EXPECT_TRUE(sourceIsOnNetwork(folder.path(), "_GoogleMap"));
}

// The delivered descriptions must open as RGB Web Mercator rasters and be taken as such, fixed
// name or not; opening fetches nothing.
TEST(DeliveredDescriptions, OpenAsThreeBandWebMercator) {
  const QString folder = QDir(KARTILO_SAMPLES_DIR "/../GDAL").absolutePath();
  const QStringList names = listSources(folder);
  // Past the three fixed names come those found in the folder. A description added to the delivery
  // has to be added to the list below.
  QStringList added = names.mid(3);
  added.sort();
  EXPECT_EQ(added, (QStringList{"_OpenStreetMap", "_Wayback_world"}));
  // GDAL opens nothing until its drivers are registered.
  GDALAllRegister();
  for (const QString& name : names) {
    GDALDatasetH ds =
        GDALOpen(sourceDescriptionPath(folder, name).toUtf8().constData(), GA_ReadOnly);
    // Ends the test on a null dataset, because the calls below need an open one.
    ASSERT_NE(ds, nullptr) << name.toStdString();
    EXPECT_EQ(GDALGetRasterCount(ds), 3) << name.toStdString();
    const QString srs = GDALGetProjectionRef(ds);
    // Either the system's name or its code is enough, so the test does not hang on one exact
    // wording of the projection text.
    EXPECT_TRUE(srs.contains("Pseudo-Mercator") || srs.contains("3857")) << name.toStdString();
    GDALClose(ds);
    EXPECT_EQ(sourceSystem(folder, name), SourceSystem::kWebMercator) << name.toStdString();
  }
}

TEST(SourceSystem, FixedNamesAlwaysOtherwiseWhatTheDescriptionDeclares) {
  QTemporaryDir folder;
  const QDir dir(folder.path());
  // The file closes when the lambda returns, so the text is on disk before sourceSystem reads it.
  const auto describe = [&](const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name + ".xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  // The descriptions differ only in the declared system, so a different answer can come only from
  // that.
  const auto declaring = [](const QString& system) {
    return testing::LoopbackTileServer::descriptionFor(9).replace("EPSG:3857", system).toUtf8();
  };
  describe("_Mercator", declaring("EPSG:3857"));
  describe("_OldGoogleCode", declaring("EPSG:900913"));
  describe("_EsriCode", declaring("ESRI:102100"));
  describe("_Geographic", declaring("EPSG:4326"));
  describe("_WorldMercator", declaring("EPSG:3395"));  // ellipsoidal: not Web Mercator
  describe("_Utm", declaring("EPSG:32632"));
  describe("_NotXml", "just some text");
  // A fixed name follows its name even when its description says otherwise.
  describe("_BingVirtualEarth", declaring("EPSG:4326"));

  const auto mercator = SourceSystem::kWebMercator, wgs84 = SourceSystem::kGeographicWgs84;
  const struct {
    const char* source;
    SourceSystem expected;
  } cases[] = {
      {"_GoogleMap", mercator},
      {"_ESRI_WorldImagery", mercator},
      {"_BingVirtualEarth", mercator},
      {"_Mercator", mercator},
      {"_OldGoogleCode", mercator},
      {"_EsriCode", mercator},
      {"_Geographic", wgs84},
      {"_WorldMercator", wgs84},
      {"_Utm", wgs84},
      {"_NotXml", wgs84},
      {"_Missing", wgs84},
      {"_Wayback_world", wgs84},  // no file of that name here
  };
  // The geographic answer is reached in two ways: "_Missing" has no file and returns early, while
  // "_Utm" has one whose system is compared and found different.
  for (const auto& c : cases) {
    EXPECT_EQ(sourceSystem(folder.path(), c.source), c.expected) << c.source;
  }
}

}  // namespace
}  // namespace kartilo::skyfetch

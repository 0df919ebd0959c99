/*
 * Runs ElevationService against a loopback HTTP server with canned replies, so the tests do not
 * depend on the public service. They cover the request it sends, the replies that count as an
 * altitude, the pause after a call and the accepted forms of the base address. One test goes
 * through createlist to check the service together with the coordinate conversion that feeds it.
 */
#include "kartilo-photogrammetry/core/elevation_service.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "common/testing/loopback_http_server.h"
#include "common/toolkit_config.h"
#include "kartilo-photogrammetry/core/gcp_list_builder.h"

namespace kartilo::photogrammetry {
namespace {

using common::testing::LoopbackHttpServer;

// Drops the default 5-second pause to zero unless a test asks for one, and shortens the timeout so
// that a stuck request fails sooner.
ElevationServiceOptions loopback(const LoopbackHttpServer& server, int pauseMs = 0) {
  ElevationServiceOptions options;
  options.base = server.baseUrl();
  options.pauseMs = pauseMs;
  options.timeoutMs = 5000;
  return options;
}

TEST(ElevationService, AsksLatitudeFirstAndReadsTheFirstResult) {
  LoopbackHttpServer server;
  server.serve("/v1/aster30m",
               R"({"results":[{"dataset":"aster30m","elevation":251.5,)"
               R"("location":{"lat":37.99,"lng":23.73}}],"status":"OK"})",
               "application/json");
  ElevationService service(loopback(server));
  const Altitude altitude = service.getZ(23.73, 37.99);
  ASSERT_TRUE(altitude.found()) << altitude.failure.toStdString();
  EXPECT_EQ(*altitude.value, 251.5);
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].path, "/v1/aster30m?locations=37.99,23.73");
}

// What the service answers, and the altitude it must give.
TEST(ElevationService, AnswersThatHoldNoElevationGiveNoAltitude) {
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    std::optional<double> expected;
  };
  // The 400 reply carries a well-formed elevation of 1.0, which shows that an error status
  // outweighs a usable body.
  const Case cases[] = {
      {"null elevation is the sea", 200, R"({"results":[{"elevation":null}]})", 0.0},
      {"error status", 500, R"({"error":"busy","status":"INVALID_REQUEST"})", std::nullopt},
      {"bad request", 400, R"({"results":[{"elevation":1.0}]})", std::nullopt},
      {"invalid JSON", 200, "<html>gateway</html>", std::nullopt},
      {"no results", 200, R"({"results":[]})", std::nullopt},
      {"elevation as text", 200, R"({"results":[{"elevation":"12"}]})", std::nullopt},
      {"elevation missing", 200, R"({"results":[{}]})", std::nullopt},
  };
  for (const Case& c : cases) {
    LoopbackHttpServer server;
    server.serve("/v1/aster30m", {c.status, "application/json", c.body, 0});
    ElevationService service(loopback(server));
    const Altitude altitude = service.getZ(1.0, 2.0);
    EXPECT_EQ(altitude.value, c.expected) << c.name;
    // Value and failure text exclude each other: the text must be empty exactly when an altitude
    // is expected.
    EXPECT_EQ(altitude.failure.isEmpty(), c.expected.has_value()) << c.name;
  }
}

TEST(ElevationService, NobodyListeningGivesNoAltitude) {
  ElevationServiceOptions options;
  options.base = QStringLiteral("http://127.0.0.1:%1").arg(common::testing::unusedLoopbackPort());
  options.pauseMs = 0;
  options.timeoutMs = 5000;
  ElevationService service(options);
  EXPECT_FALSE(service.getZ(1.0, 2.0).found());
}

TEST(ElevationService, PausesOnlyAfterAnAnswer) {
  LoopbackHttpServer server;
  server.serve("/v1/aster30m", R"({"results":[{"elevation":3}]})", "application/json");
  ElevationService service(loopback(server, 300));
  QElapsedTimer timer;
  timer.start();
  service.getZ(1.0, 2.0);
  // The timer starts before the request, so the 300 ms pause puts a floor under the elapsed time.
  EXPECT_GE(timer.elapsed(), 300);

  LoopbackHttpServer failing;
  failing.serve("/v1/aster30m", {503, "text/plain", "down", 0});
  // The pause is as long as 2000 ms so that a slow loopback request can still be told apart from a
  // pause that was taken.
  ElevationService failingService(loopback(failing, 2000));
  timer.restart();
  failingService.getZ(1.0, 2.0);
  EXPECT_LT(timer.elapsed(), 2000);
}

// Greek Grid positions go to the service converted to WGS 84, latitude first in the request;
// a failed answer is a missing altitude, not 0.0, and with no altitude at all nothing is
// written.
TEST(ElevationService, BuildFromGreekGridAsksInWgs84AndWritesNothingWithoutAltitudes) {
  QTemporaryDir dir;
  QFile points(dir.filePath("ORIGINAL_a.tif.points"));
  ASSERT_TRUE(points.open(QIODevice::WriteOnly));
  points.write("mapX,mapY,pixelX,pixelY,enable\n476000.0,4205000.0,3.0,-4.0,1\n");
  points.close();
  LoopbackHttpServer server;
  server.serve("/v1/aster30m", {502, "text/plain", "bad gateway", 0});
  ElevationService service(loopback(server));
  GcpBuildInputs inputs;
  inputs.folder = dir.path();
  // Equal input and output systems leave the step to the provider's 4326 as the one conversion
  // under test.
  inputs.inEpsg = inputs.outEpsg = QStringLiteral("2100");
  inputs.providerEpsg = QStringLiteral("4326");
  // The folder holds a single observation of a single point, so the minimum has to come down to 1
  // for that point to count.
  inputs.minimumObservations = 1;
  const GcpBuildResult result = createlist(inputs, service);
  ASSERT_EQ(server.requests().size(), 1);
  // The path ends in "?locations=lat,lon", so the piece after the first "=" splits into the two
  // coordinates.
  const QList<QByteArray> location = server.requests()[0].path.split('=').value(1).split(',');
  ASSERT_EQ(location.size(), 2);
  // The tolerance of 0.05 degrees checks order and rough place, not accuracy: swapped values would
  // be some 14 degrees off.
  EXPECT_NEAR(location[0].toDouble(), 37.99, 0.05);  // latitude
  EXPECT_NEAR(location[1].toDouble(), 23.73, 0.05);
  ASSERT_EQ(result.altitudeFailures.size(), 1u);
  EXPECT_EQ(result.end, GcpBuildEnd::NoAltitudeFound);
  EXPECT_FALSE(QFile::exists(dir.filePath("GCPs/sfm_georef-link_2100.txt")));
}

// The address as shipped (built in, and shown in the configuration file) must reach the data
// set; so must the host alone, as the service's base address was once documented.
TEST(ElevationService, TheShippedAddressReachesTheDataSet) {
  const QString shipped =
      common::ToolkitConfig().value(common::ToolkitSetting::ElevationServiceBase);
  QFile configuration(QStringLiteral(KARTILO_TOOLKIT_CONFIG_FILE));
  ASSERT_TRUE(configuration.open(QIODevice::ReadOnly));
  // The configuration file shows the built-in address as a commented-out line, and the match
  // includes its spacing and line end.
  EXPECT_TRUE(
      configuration.readAll().contains("; elevation_service_base = " + shipped.toUtf8() + "\n"));

  LoopbackHttpServer server;
  server.serve("/v1/aster30m", R"({"results":[{"elevation":7.5}]})", "application/json");
  // Only the path of the shipped address is kept and joined to the loopback server, so the
  // requests below stay on this machine.
  const QString shippedPath = QUrl(shipped).path();
  EXPECT_FALSE(shippedPath.isEmpty()) << shipped.toStdString();
  for (const QString& base : {server.baseUrl() + shippedPath, server.baseUrl() + shippedPath + '/',
                              server.baseUrl(), server.baseUrl() + '/'}) {
    SCOPED_TRACE(base.toStdString());
    ElevationServiceOptions options = loopback(server);
    options.base = base;
    ElevationService service(options);
    const Altitude altitude = service.getZ(-34.87, -8.01);
    ASSERT_TRUE(altitude.found()) << altitude.failure.toStdString();
    EXPECT_EQ(*altitude.value, 7.5);
    // One server collects the requests of all four rounds, so back() is the one just sent.
    EXPECT_EQ(server.requests().back().path, "/v1/aster30m?locations=-8.01,-34.87");
  }
}

}  // namespace
}  // namespace kartilo::photogrammetry

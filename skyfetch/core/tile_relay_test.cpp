#include "skyfetch/core/tile_relay.h"

#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "common/testing/loopback_http_server.h"
#include "skyfetch/testing/tile_server.h"

namespace kartilo::skyfetch {
namespace {

using testing::ScriptedTileServer;

constexpr qint64 kMegabyte = 1024 * 1024;

// What the relay answers to a request written by hand (a proxy's absolute form, CONNECT).
QByteArray rawExchange(quint16 port, const QByteArray& request) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(5000)) return "<no connection>";
  socket.write(request);
  QByteArray answer;
  while (socket.waitForReadyRead(10000)) answer += socket.readAll();
  return answer + socket.readAll();
}

// One GET of the relay's, read to the end of the connection and taken apart.
struct Fetched {
  int status = 0;
  QByteArray contentType;
  QByteArray body;    // without the chunk framing
  bool whole = true;  // the chunked body ended with its last chunk
};

Fetched fetch(const QString& url, const QByteArray& headers = {}) {
  const QUrl parsed(url);
  const QByteArray path = url.toUtf8().mid(url.indexOf('/', 7));
  const QByteArray answer =
      rawExchange(static_cast<quint16>(parsed.port()),
                  "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
  Fetched fetched;
  const int headEnd = answer.indexOf("\r\n\r\n");
  if (headEnd < 0) return fetched;
  const QList<QByteArray> lines = answer.left(headEnd).split('\n');
  fetched.status = lines.value(0).split(' ').value(1).toInt();
  bool chunked = false;
  for (const QByteArray& line : lines.mid(1)) {
    const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
    const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
    if (name == "content-type") fetched.contentType = value;
    if (name == "transfer-encoding") chunked = value == "chunked";
  }
  QByteArray rest = answer.mid(headEnd + 4);
  if (!chunked) {
    fetched.body = rest;
    return fetched;
  }
  fetched.whole = false;
  while (true) {
    const int sizeEnd = rest.indexOf("\r\n");
    if (sizeEnd < 0) break;
    bool ok = false;
    const int size = rest.left(sizeEnd).toInt(&ok, 16);
    if (!ok || rest.size() < sizeEnd + 2 + size + 2) break;
    if (size == 0) {
      fetched.whole = true;
      break;
    }
    fetched.body += rest.mid(sizeEnd + 2, size);
    rest = rest.mid(sizeEnd + 2 + size + 2);
  }
  return fetched;
}

QString relayed(const TileRelay& relay, const QString& path) {
  return relay.relayedServerUrl() + path;
}

TEST(TileRelay, MovesSchemeAndHostIntoThePathAndKeepsPlaceholders) {
  const struct {
    const char* serverUrl;
    const char* path;  // after "http://127.0.0.1:PORT"
  } cases[] = {
      {"https://tiles.example/${z}/${x}/${y}.png", "/https/tiles.example/${z}/${x}/${y}.png"},
      {"http://a${server_num}.tiles.example/a${quadkey}.jpeg?g=90",
       "/http/a${server_num}.tiles.example/a${quadkey}.jpeg?g=90"},
      {"https://mt.example:8443/vt/lyrs=s&x=${x}&y=${y}&z=${z}",
       "/https/mt.example:8443/vt/lyrs=s&x=${x}&y=${y}&z=${z}"},
      {"HTTPS://tiles.example?layer=1", "/https/tiles.example?layer=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serverUrl);
    ASSERT_TRUE(TileRelay::carries(c.serverUrl));
    const TileRelay relay(c.serverUrl, kMegabyte);
    EXPECT_EQ(relay.relayedServerUrl(),
              QString("http://127.0.0.1:%1%2").arg(relay.port()).arg(c.path));
    // GDAL's messages name the source's own address again.
    EXPECT_EQ(relay.withSourceAddresses("failed at " + relay.relayedServerUrl() + " now"),
              "failed at " + QString(c.serverUrl).replace("HTTPS", "https") + " now");
  }
  for (const char* local :
       {"file:///data/tiles/${z}/${x}/${y}.png", "/data/tiles", "ftp://x/y", "https://", ""}) {
    EXPECT_FALSE(TileRelay::carries(local)) << local;
  }
}

TEST(TileRelay, PassesStatusTypeAndBodyThrough) {
  const ScriptedTileServer source;
  const TileRelay relay(source.baseUrl(), 4 * kMegabyte);
  const Fetched direct = fetch(source.baseUrl() + "/tiles/1/0/1.png");
  ASSERT_EQ(direct.status, 200);
  ASSERT_GT(direct.body.size(), 100000);  // noise: several reads and chunks
  const struct {
    const char* path;
    int status;
    const char* contentType;
    QByteArray body;
  } cases[] = {
      {"/tiles/1/0/1.png", 200, "image/png", direct.body},
      {"/missing/1/0/0.png", 404, "text/plain", "not found"},
      {"/empty/1/0/0.png", 204, "image/png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Fetched fetched = fetch(relayed(relay, c.path));
    EXPECT_EQ(fetched.status, c.status);
    EXPECT_EQ(fetched.contentType, c.contentType);
    EXPECT_EQ(fetched.body, c.body);
    EXPECT_TRUE(fetched.whole);
  }
  EXPECT_FALSE(relay.failure());
}

TEST(TileRelay, ForwardsGdalsRequestHeadersAndQuery) {
  const ScriptedTileServer source;
  const TileRelay relay(source.baseUrl() + "/echo", kMegabyte);
  const Fetched fetched = fetch(relayed(relay, "?x=1&quadkey=0123%20"),
                                "User-Agent: Kartilo test\r\nReferer: https://referer.example/\r\n"
                                "Connection: keep-alive\r\n");
  ASSERT_EQ(fetched.status, 200);
  const QString echo = QString::fromUtf8(fetched.body);
  EXPECT_TRUE(echo.startsWith("GET /echo?x=1&quadkey=0123%20 HTTP/1.1\n")) << echo.toStdString();
  EXPECT_TRUE(echo.contains("User-Agent: Kartilo test\n")) << echo.toStdString();
  EXPECT_TRUE(echo.contains("Referer: https://referer.example/\n")) << echo.toStdString();
  EXPECT_TRUE(echo.contains(QString("Host: 127.0.0.1:%1\n").arg(source.port())))
      << echo.toStdString();
  EXPECT_FALSE(echo.contains("keep-alive")) << echo.toStdString();
}

// No open proxy: anything but the description's origin is refused before the source is asked.
TEST(TileRelay, RefusesEveryOtherOriginAndMethod) {
  const ScriptedTileServer source;
  const QString authority = QString("127.0.0.1:%1").arg(source.port());
  const TileRelay relay(source.baseUrl() + "/tiles/${z}/${x}/${y}.png", kMegabyte);
  const QList<QByteArray> requests = {
      "GET /https/" + authority.toLatin1() + "/tiles/1/0/0.png HTTP/1.1\r\n\r\n",
      "GET /http/127.0.0.2:" + QByteArray::number(source.port()) +
          "/tiles/1/0/0.png HTTP/1.1\r\n\r\n",
      "GET /http/" + authority.toLatin1() + "@evil.example/ HTTP/1.1\r\n\r\n",
      "GET /http/" + authority.toLatin1() + ".evil.example/ HTTP/1.1\r\n\r\n",
      "GET /http/" + authority.toLatin1() + "%2f HTTP/1.1\r\n\r\n",
      "GET /tiles/1/0/0.png HTTP/1.1\r\n\r\n",
      "GET http://evil.example/tiles/1/0/0.png HTTP/1.1\r\nHost: evil.example\r\n\r\n",
      "CONNECT evil.example:443 HTTP/1.1\r\nHost: evil.example:443\r\n\r\n",
      "POST /http/" + authority.toLatin1() + "/tiles/1/0/0.png HTTP/1.1\r\n\r\n",
  };
  for (const QByteArray& request : requests) {
    SCOPED_TRACE(request.toStdString());
    const QByteArray answer = rawExchange(relay.port(), request);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 403 ") || answer.startsWith("HTTP/1.1 405 "))
        << answer.toStdString();
  }
  // The same connection way works for the origin itself.
  const QByteArray good =
      rawExchange(relay.port(), "GET /http/" + authority.toLatin1() + "/echo HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(good.startsWith("HTTP/1.1 200 ")) << good.left(200).toStdString();
  EXPECT_TRUE(good.contains("\r\nGET /echo HTTP/1.1\n")) << good.left(400).toStdString();
  EXPECT_FALSE(relay.failure());
}

// The answer stops at the limit however the source sends it: GDAL's transfer fails (a chunked
// body without its last chunk, or an error status; never a short 200), and the relay keeps the
// reason.
TEST(TileRelay, CutsOffAnAnswerAboveTheLimit) {
  const ScriptedTileServer source;
  for (const char* path : {"/endless/1/0/0.png", "/big/1/0/0.png", "/bigchunked/1/0/0.png"}) {
    SCOPED_TRACE(path);
    const TileRelay relay(source.baseUrl(), 3 * kMegabyte);
    const Fetched fetched = fetch(relayed(relay, path));
    EXPECT_TRUE(!fetched.whole || fetched.status >= 400)
        << fetched.status << " " << fetched.body.size();
    EXPECT_LE(fetched.body.size(), 3 * kMegabyte);
    const std::optional<TileRelay::Failure> failure = relay.failure();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->overLimit);
    EXPECT_TRUE(failure->message.startsWith("The server sent more than 3 MB for one tile ("))
        << failure->message.toStdString();
    EXPECT_TRUE(failure->message.contains(source.baseUrl() + path))
        << failure->message.toStdString();
  }
  // A tile right at the limit is whole.
  const ScriptedTileServer again;
  const Fetched tile = fetch(again.baseUrl() + "/tiles/1/1/1.png");
  const TileRelay exact(again.baseUrl(), tile.body.size());
  const Fetched through = fetch(relayed(exact, "/tiles/1/1/1.png"));
  EXPECT_EQ(through.status, 200);
  EXPECT_EQ(through.body, tile.body);
  EXPECT_TRUE(through.whole);
  EXPECT_FALSE(exact.failure());
}

// A certificate for 127.0.0.1 that no authority signed, with its key.
constexpr const char kSelfSignedPem[] = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUQWTGHTOF96B3nACC/jxbE+w5vLkwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxODExMTUwN1oYDzIxMjYxMTI0
MTExNTA3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATM5YmvKtYtf2uRDATJ5UCF0Bof3/p9L18QvsBWtU3nWPSzkaZ6HXe4
dpIzNQn0VbHK8U7ybpwn2v9DTEa9XxW/o2QwYjAdBgNVHQ4EFgQUrWHLoB17potx
2227qX+SUUdPivQwHwYDVR0jBBgwFoAUrWHLoB17potx2227qX+SUUdPivQwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
HyX7dYVJTHDxv3zP4/nlOl9G8cQQhx2z3HZEw2+VpngCIQCJmwir5xFRk6ush1Gx
UNUaWbOA2eODSZUz3//nHYnfAg==
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg30A1ET0WM+PQJ+Ry
iP8VtussHEex+W3RNfWF2MHgFTGhRANCAATM5YmvKtYtf2uRDATJ5UCF0Bof3/p9
L18QvsBWtU3nWPSzkaZ6HXe4dpIzNQn0VbHK8U7ybpwn2v9DTEa9XxW/
-----END PRIVATE KEY-----
)";

// An https server on loopback whose certificate is kSelfSignedPem: it answers every tile.
class SelfSignedTlsServer {
 public:
  explicit SelfSignedTlsServer(const QString& pemPath)
      : server_([&pemPath](quint16 port) {
          return QStringList{"-c", R"(
import http.server, ssl, sys
class Tile(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "4")
        self.end_headers()
        self.wfile.write(b"tile")
server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Tile)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)",
                             QString::number(port), pemPath};
        }) {}
  quint16 port() const { return server_.port(); }

 private:
  testing::PythonLoopbackServer server_;
};

// GDAL would have named the reason (curl's); now the relay does. TLS is verified as curl would.
TEST(TileRelay, ASourceThatCannotBeReachedIsTheReason) {
  QTemporaryDir folder;
  QFile pem(folder.filePath("self-signed.pem"));
  ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
  pem.write(kSelfSignedPem);
  pem.close();
  const SelfSignedTlsServer tls(pem.fileName());
  const struct {
    QString serverUrl;
    const char* reason;
  } cases[] = {
      {QString("http://127.0.0.1:%1/tiles").arg(common::testing::unusedLoopbackPort()),
       "Connection refused"},
      {QString("https://127.0.0.1:%1/tiles").arg(tls.port()), "SSL handshake failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serverUrl.toStdString());
    const TileRelay relay(c.serverUrl, kMegabyte);
    const Fetched fetched = fetch(relay.relayedServerUrl() + "/1/0/0.png");
    EXPECT_EQ(fetched.status, 502);
    const std::optional<TileRelay::Failure> failure = relay.failure();
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->overLimit);
    EXPECT_TRUE(
        failure->message.startsWith(QString("The imagery source cannot be reached: ") + c.reason))
        << failure->message.toStdString();
    EXPECT_TRUE(failure->message.endsWith("(" + c.serverUrl + "/1/0/0.png)"))
        << failure->message.toStdString();
  }
}

// A host with a placeholder ("a${server_num}") stands for its filled-in names only; the proxy of
// GDAL's settings carries them, so these names are never looked up.
TEST(TileRelay, FilledInHostsGoThroughGdalsProxy) {
  const ScriptedTileServer proxy;
  const CPLConfigOptionSetter setting(
      "GDAL_HTTP_PROXY", QString("127.0.0.1:%1").arg(proxy.port()).toUtf8().constData(), false);
  const std::optional<QNetworkProxy> fromSettings = gdalProxyFor("http://a1.tiles.invalid/");
  ASSERT_TRUE(fromSettings);
  EXPECT_EQ(fromSettings->hostName(), "127.0.0.1");
  EXPECT_EQ(fromSettings->port(), proxy.port());
  const TileRelay relay("http://a${server_num}.tiles.invalid/echo/${quadkey}", kMegabyte,
                        fromSettings);
  for (const char* host : {"a0", "a3"}) {
    SCOPED_TRACE(host);
    const Fetched fetched = fetch(
        QString("http://127.0.0.1:%1/http/%2.tiles.invalid/echo/0231").arg(relay.port()).arg(host));
    ASSERT_EQ(fetched.status, 200);
    EXPECT_TRUE(fetched.body.startsWith(
        QString("GET http://%1.tiles.invalid/echo/0231 HTTP/1.1\n").arg(host).toUtf8()))
        << fetched.body.toStdString();
  }
  const QByteArray other =
      rawExchange(relay.port(), "GET /http/a0.evil.invalid/echo/0 HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(other.startsWith("HTTP/1.1 403 ")) << other.toStdString();
}

}  // namespace
}  // namespace kartilo::skyfetch

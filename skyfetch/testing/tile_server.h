#pragma once

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kartilo::skyfetch::testing {

// One colour per level-1 tile so a misplaced window shows up in the pixels.
inline const QColor kTileColours[2][2] = {{QColor(200, 30, 30), QColor(30, 200, 30)},
                                          {QColor(30, 30, 200), QColor(200, 200, 30)}};

// A python3 child serving on a free loopback port: started by the constructor, which returns once
// the port accepts connections, and killed with its owner. `arguments` gets the port.
class PythonLoopbackServer {
 public:
  explicit PythonLoopbackServer(const std::function<QStringList(quint16)>& arguments) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port_ = probe.serverPort();
    probe.close();
    process_.start("python3", arguments(port_));
    if (!process_.waitForStarted()) throw std::runtime_error("cannot start the tile server");
    for (int i = 0; i < 100; ++i) {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, port_);
      if (socket.waitForConnected(100)) return;
      QThread::msleep(50);
    }
    throw std::runtime_error("the tile server did not start");
  }
  ~PythonLoopbackServer() {
    process_.kill();
    process_.waitForFinished();
  }
  PythonLoopbackServer(const PythonLoopbackServer&) = delete;
  PythonLoopbackServer& operator=(const PythonLoopbackServer&) = delete;

  quint16 port() const { return port_; }

 private:
  quint16 port_ = 0;
  QProcess process_;
};

// A level-0 and level-1 Web Mercator pyramid served by a child http.server on 127.0.0.1: GDAL
// fetches tiles with its own curl calls on the calling thread, so the server must not depend on the
// test's event loop.
class LoopbackTileServer {
 public:
  LoopbackTileServer() {
    for (int x = 0; x < 2; ++x) {
      for (int y = 0; y < 2; ++y) {
        QDir(tiles_.path()).mkpath(QString("1/%1").arg(x));
        QImage tile(256, 256, QImage::Format_RGB888);
        tile.fill(kTileColours[y][x]);
        if (!tile.save(tiles_.filePath(QString("1/%1/%2.png").arg(x).arg(y)))) {
          throw std::runtime_error("cannot write a test tile");
        }
      }
    }
    // Level 0, the four tiles shrunk into one: GDAL reads an overview level for a grab below
    // full resolution, and a missing level would come back as an empty image.
    QDir(tiles_.path()).mkpath("0/0");
    QImage overview(256, 256, QImage::Format_RGB888);
    for (int x = 0; x < 2; ++x) {
      for (int y = 0; y < 2; ++y) {
        for (int row = 0; row < 128; ++row) {
          for (int column = 0; column < 128; ++column) {
            overview.setPixelColor(x * 128 + column, y * 128 + row, kTileColours[y][x]);
          }
        }
      }
    }
    if (!overview.save(tiles_.filePath("0/0/0.png"))) {
      throw std::runtime_error("cannot write a test tile");
    }
    const QString folder = tiles_.path();
    server_ = std::make_unique<PythonLoopbackServer>([&folder](quint16 port) {
      return QStringList{"-m",          "http.server", QString::number(port), "--bind", "127.0.0.1",
                         "--directory", folder};
    });
  }

  LoopbackTileServer(const LoopbackTileServer&) = delete;
  LoopbackTileServer& operator=(const LoopbackTileServer&) = delete;

  quint16 port() const { return server_->port(); }

  // A GDAL TMS description of the pyramid on `port`, as a service description file holds it.
  static QString descriptionFor(quint16 port) {
    return QString(
               "<GDAL_WMS><Service name=\"TMS\"><ServerUrl>http://127.0.0.1:%1/${z}/${x}/${y}.png"
               "</ServerUrl></Service><DataWindow><UpperLeftX>-20037508.34</UpperLeftX>"
               "<UpperLeftY>20037508.34</UpperLeftY><LowerRightX>20037508.34</LowerRightX>"
               "<LowerRightY>-20037508.34</LowerRightY><TileLevel>1</TileLevel>"
               "<TileCountX>1</TileCountX><TileCountY>1</TileCountY><YOrigin>top</YOrigin>"
               "</DataWindow><Projection>EPSG:3857</Projection><BlockSizeX>256</BlockSizeX>"
               "<BlockSizeY>256</BlockSizeY><BandsCount>3</BandsCount>"
               "<ZeroBlockHttpCodes>204,404</ZeroBlockHttpCodes></GDAL_WMS>")
        .arg(port);
  }

  // Writes "<folder>/<name>.xml" describing this server.
  void writeDescription(const QString& folder, const QString& name) const {
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name + ".xml"));
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write a description");
    file.write(descriptionFor(port()).toUtf8());
  }

 private:
  QTemporaryDir tiles_;
  std::unique_ptr<PythonLoopbackServer> server_;
};

// A loopback server that answers every tile request the same wrong way: "error" (HTTP 500 with
// a text body), "garbage" (200 with bytes no image format reads), "noise" (200 with a PNG of
// random pixels, which compresses to nothing, for disks that run full) or "slow" (noise after
// a second, for a grab that is still downloading when it is stopped).
class MisbehavingTileServer {
 public:
  explicit MisbehavingTileServer(const QString& mode)
      : server_([&mode](quint16 port) {
          return QStringList{"-c", kScript, mode, QString::number(port)};
        }) {}

  quint16 port() const { return server_.port(); }

 private:
  static constexpr const char* kScript = R"(
import http.server, random, struct, sys, time, zlib
mode, port = sys.argv[1], int(sys.argv[2])
def png(side):
    rows = b"".join(b"\0" + random.randbytes(side * 3) for _ in range(side))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))
class Tiles(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if mode == "slow":
            time.sleep(1)
        status, kind, body = {
            "error": (500, "text/plain", b"Internal trouble"),
            "garbage": (200, "image/png", b"no image format reads this" * 8),
        }.get(mode) or (200, "image/png", png(256))
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
http.server.ThreadingHTTPServer(("127.0.0.1", port), Tiles).serve_forever()
)";
  PythonLoopbackServer server_;
};

// A loopback server whose answer depends on the path's first segment, for the tile relay:
//   /tiles/Z/X/Y.png  a PNG of noise seeded by the path (the same bytes on every request)
//   /mixed/Z/X/Y.png  as /tiles, but tile 0,0 is 404 and tile 1,0 is 204
//   /missing/...      404;  /empty/...  204
//   /endless/...      200 image/png whose body never ends (close-delimited)
//   /big/...          200 image/png declaring and sending 200 MB of zeros
//   /bigchunked/...   the same 200 MB without a declared length (chunked)
//   /echo...          200 text/plain: the request line, then the headers as received
// A request line in absolute form (as a proxy gets it) is answered as its path; the
// X-Seen-Request header of every answer repeats the request line.
class ScriptedTileServer {
 public:
  ScriptedTileServer()
      : server_([](quint16 port) {
          return QStringList{"-c", kScript, QString::number(port)};
        }) {}

  quint16 port() const { return server_.port(); }
  QString baseUrl() const { return QString("http://127.0.0.1:%1").arg(port()); }

 private:
  static constexpr const char* kScript = R"(
import http.server, random, struct, sys, urllib.parse, zlib
port = int(sys.argv[1])
def png(side, seed):
    rng = random.Random(seed)
    rows = b"".join(b"\0" + rng.randbytes(side * 3) for _ in range(side))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))
BIG = 200 * 1024 * 1024
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def head(self, status, kind, length=None, chunked=False):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("X-Seen-Request", self.requestline)
        if length is not None:
            self.send_header("Content-Length", str(length))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
    def do_GET(self):
        self.close_connection = True
        path = urllib.parse.urlsplit(self.path).path
        parts = path.strip("/").split("/")
        kind = parts[0]
        try:
            if kind in ("tiles", "mixed"):
                x, y = parts[2], parts[3].split(".")[0]
                if kind == "mixed" and (x, y) == ("0", "0"):
                    return self.head(404, "text/plain", 0)
                if kind == "mixed" and (x, y) == ("1", "0"):
                    return self.head(204, "image/png")
                body = png(256, "/".join(parts[1:]))
                self.head(200, "image/png", len(body))
                self.wfile.write(body)
            elif kind == "missing":
                self.head(404, "text/plain", 9)
                self.wfile.write(b"not found")
            elif kind == "empty":
                self.head(204, "image/png")
            elif kind == "endless":
                self.head(200, "image/png")
                block = bytes(1 << 20)
                while True:
                    self.wfile.write(block)
            elif kind in ("big", "bigchunked"):
                chunked = kind == "bigchunked"
                self.head(200, "image/png", None if chunked else BIG, chunked)
                block = bytes(1 << 20)
                for _ in range(BIG // len(block)):
                    if chunked:
                        self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                    else:
                        self.wfile.write(block)
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
            elif kind.startswith("echo"):
                body = (self.requestline + "\n" + str(self.headers)).encode()
                self.head(200, "text/plain", len(body))
                self.wfile.write(body)
            else:
                self.head(404, "text/plain", 0)
        except (BrokenPipeError, ConnectionResetError):
            pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
)";
  PythonLoopbackServer server_;
};

// A GDAL TMS description of a level-1 Web Mercator pyramid at `serverUrl`, e.g.
// "http://127.0.0.1:PORT/tiles/${z}/${x}/${y}.png".
inline QString pyramidDescription(const QString& serverUrl) {
  QString description = LoopbackTileServer::descriptionFor(0);
  return description.replace("http://127.0.0.1:0/${z}/${x}/${y}.png", serverUrl.toHtmlEscaped());
}

}  // namespace kartilo::skyfetch::testing

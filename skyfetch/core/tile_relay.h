#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>

namespace kartilo::skyfetch {

class RelayServer;

// A proxy for the network settings GDAL reads: GDAL_HTTPS_PROXY for an https source, else
// GDAL_HTTP_PROXY ("host:port", "http://host:port" or "socks5://host:port"), with
// GDAL_HTTP(S)_PROXYUSERPWD ("user:password"). None when neither is set; the relay then asks the
// environment (http_proxy, https_proxy, no_proxy) per request, as curl would for GDAL.
std::optional<QNetworkProxy> gdalProxyFor(const QString& serverUrl);

// A server on 127.0.0.1 through which GDAL fetches the tiles of one grab: GDAL grows each
// tile's buffer without bound, so the relay fetches the source's answer itself and cuts it off
// above `maxResponseBytes`. It relays only requests for the origin of `serverUrl` (scheme and
// host, placeholders such as "a${server_num}" in the host included): no open proxy. Status,
// content type and body pass through; a cut answer reaches GDAL as a broken transfer, so its
// read fails, and failure() holds the reason. Runs on a thread of its own from construction to
// destruction, since GDAL blocks the thread that reads. Needs a QCoreApplication.
class TileRelay {
 public:
  // Throws std::runtime_error when `serverUrl` is not an http(s) address or no loopback port
  // can be had.
  TileRelay(const QString& serverUrl, qint64 maxResponseBytes,
            std::optional<QNetworkProxy> proxy = std::nullopt);
  ~TileRelay() { shutDown(); }
  TileRelay(const TileRelay&) = delete;
  TileRelay& operator=(const TileRelay&) = delete;

  // `serverUrl` with its scheme and host moved into the path of the relay's address, so that
  // GDAL's placeholders and appended query stay as they were:
  // "https://tiles.example/${z}/${x}/${y}.png" ->
  // "http://127.0.0.1:PORT/https/tiles.example/${z}/${x}/${y}.png".
  QString relayedServerUrl() const { return relayedServerUrl_; }
  quint16 port() const { return port_; }

  struct Failure {
    QString message;  // the reason, with the tile's address (keys left out)
    bool overLimit;   // the source sent more than the limit for one tile
  };
  // Why the relay failed a tile (a response above the limit, a source it could not reach), the
  // first such reason; none while every answer went through.
  std::optional<Failure> failure() const;

  // `text` (a message of GDAL's) with the relay's addresses written as the source's own.
  QString withSourceAddresses(const QString& text) const;

  // Whether `serverUrl` is fetched over http(s), which a relay can carry.
  static bool carries(const QString& serverUrl);

 private:
  void shutDown();

  QThread thread_;
  RelayServer* server_ = nullptr;  // lives on thread_
  quint16 port_ = 0;
  QString relayedServerUrl_;
};

}  // namespace kartilo::skyfetch

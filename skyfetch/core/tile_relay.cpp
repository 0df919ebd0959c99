#include "skyfetch/core/tile_relay.h"

#include <cpl_conv.h>

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <stdexcept>

#include "common/http_get.h"

namespace kartilo::skyfetch {
namespace {

// How much of a body the relay holds at a time: the reply stops reading from the source while
// GDAL has not taken this much, so a fast source cannot fill the relay's memory either.
constexpr qint64 kChunkBytes = 256 * 1024;
// A request head longer than this is not GDAL's.
constexpr int kMaxHeadBytes = 64 * 1024;

// "https://a${server_num}.tiles.example:8443/x?y" as scheme, authority and the rest.
struct ServerUrlParts {
  QString scheme;
  QString authority;
  QString rest;  // from the first "/" or "?" after the authority, possibly empty
};

std::optional<ServerUrlParts> splitServerUrl(const QString& serverUrl) {
  const QString url = serverUrl.trimmed();
  const int separator = url.indexOf("://");
  if (separator <= 0) return std::nullopt;
  ServerUrlParts parts;
  parts.scheme = url.left(separator).toLower();
  if (parts.scheme != QLatin1String("http") && parts.scheme != QLatin1String("https")) {
    return std::nullopt;
  }
  const int start = separator + 3;
  static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
  int end = url.indexOf(authorityEnd, start);
  if (end < 0) end = url.size();
  parts.authority = url.mid(start, end - start);
  parts.rest = url.mid(end);
  if (parts.authority.isEmpty()) return std::nullopt;
  return parts;
}

// The hosts the relay may reach: the description's authority, where a placeholder stands for
// what GDAL puts there (a server number, a letter), never more than one name label, so no other
// domain fits.
QRegularExpression authorityPattern(const QString& authority) {
  static const QRegularExpression placeholder(QStringLiteral("\\$\\{[^}]*\\}"));
  QString pattern = QStringLiteral("^");
  int last = 0;
  for (auto match = placeholder.globalMatch(authority); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    pattern += QRegularExpression::escape(authority.mid(last, found.capturedStart() - last));
    pattern += QStringLiteral("[A-Za-z0-9-]*");
    last = found.capturedEnd();
  }
  pattern += QRegularExpression::escape(authority.mid(last)) + QStringLiteral("$");
  return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

// Headers that belong to one connection, or that the relay's own client sets: the rest of
// GDAL's request (user agent, referer, authorisation, cookies, its extra headers) goes on.
bool isForwarded(const QByteArray& lowerName) {
  static const QList<QByteArray> own = {"host",
                                        "connection",
                                        "keep-alive",
                                        "proxy-connection",
                                        "proxy-authorization",
                                        "te",
                                        "trailer",
                                        "upgrade",
                                        "transfer-encoding",
                                        "content-length",
                                        "accept-encoding",
                                        "expect"};
  return !own.contains(lowerName);
}

// The proxy GDAL's settings name, else the environment's for each request, as curl reads it.
class RelayProxyFactory : public QNetworkProxyFactory {
 public:
  explicit RelayProxyFactory(std::optional<QNetworkProxy> fixed) : fixed_(std::move(fixed)) {}
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    if (fixed_) return {*fixed_};
    return systemProxyForQuery(query);
  }

 private:
  std::optional<QNetworkProxy> fixed_;
};

}  // namespace

// The relay's server and client, on the relay's thread. Each connection carries one request
// and is closed after its answer, so curl never reuses it.
class RelayServer : public QObject {
 public:
  RelayServer(const ServerUrlParts& origin, qint64 maxResponseBytes,
              std::optional<QNetworkProxy> proxy)
      : origin_(origin),
        authority_(authorityPattern(origin.authority)),
        maxResponseBytes_(maxResponseBytes),
        proxy_(std::move(proxy)) {}

  // On the relay's thread: 0 when no port of 127.0.0.1 can be had.
  quint16 listen() {
    network_ = new QNetworkAccessManager(this);
    network_->setProxyFactory(new RelayProxyFactory(proxy_));
    // As curl does for GDAL; "no less safe": never from https down to http.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    server_ = new QTcpServer(this);
    if (!server_->listen(QHostAddress::LocalHost, 0)) return 0;
    connect(server_, &QTcpServer::newConnection, this, [this] { onConnection(); });
    return server_->serverPort();
  }

  // On the relay's thread: every connection and transfer goes.
  void stop() {
    delete server_;
    server_ = nullptr;
    delete network_;
    network_ = nullptr;
  }

  std::optional<TileRelay::Failure> failure() const {
    const QMutexLocker lock(&mutex_);
    return failure_;
  }

 private:
  friend class RelayedExchange;

  void onConnection();

  void recordFailure(const QString& message, bool overLimit) {
    const QMutexLocker lock(&mutex_);
    if (!failure_) failure_ = TileRelay::Failure{message, overLimit};
  }

  ServerUrlParts origin_;
  QRegularExpression authority_;
  qint64 maxResponseBytes_;
  std::optional<QNetworkProxy> proxy_;
  QNetworkAccessManager* network_ = nullptr;
  QTcpServer* server_ = nullptr;
  mutable QMutex mutex_;
  std::optional<TileRelay::Failure> failure_;
};

// One request of GDAL and its answer; a child of GDAL's connection, gone with it.
class RelayedExchange : public QObject {
 public:
  RelayedExchange(RelayServer* relay, QTcpSocket* socket)
      : QObject(socket), relay_(relay), socket_(socket) {
    connect(socket_, &QTcpSocket::readyRead, this, [this] { readRequest(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { pump(); });
  }

  ~RelayedExchange() override {
    // GDAL gave up (its time-out) or the relay stops: the source's answer is not wanted.
    if (reply_ != nullptr) {
      reply_->disconnect(this);
      reply_->abort();
      reply_->deleteLater();
    }
  }

 private:
  void readRequest() {
    if (requested_) {
      socket_->readAll();
      return;
    }
    head_.append(socket_->readAll());
    const int end = head_.indexOf("\r\n\r\n");
    if (end < 0) {
      if (head_.size() > kMaxHeadBytes) answer(431, "request head too long");
      return;
    }
    requested_ = true;
    const QList<QByteArray> lines = head_.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.value(0) != "GET") {
      answer(405, "the relay carries GET requests only");
      return;
    }
    const std::optional<QUrl> target = sourceUrl(requestLine.value(1));
    if (!target) {
      answer(403, ("the relay carries requests for " + relay_->origin_.scheme + "://" +
                   relay_->origin_.authority + " only")
                      .toUtf8());
      return;
    }
    QNetworkRequest request(*target);
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon <= 0) continue;
      const QByteArray name = lines[i].left(colon).trimmed();
      if (isForwarded(name.toLower()))
        request.setRawHeader(name, lines[i].mid(colon + 1).trimmed());
    }
    url_ = *target;
    reply_ = relay_->network_->get(request);
    reply_->setReadBufferSize(kChunkBytes);
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { checkDeclaredLength(); });
    connect(reply_, &QNetworkReply::readyRead, this, [this] { pump(); });
    connect(reply_, &QNetworkReply::finished, this, [this] { finish(); });
  }

  // "/https/tiles.example/1/2/3.png?x" as the source's own address, if it is the origin's.
  std::optional<QUrl> sourceUrl(const QByteArray& path) const {
    if (!path.startsWith('/')) return std::nullopt;
    const int schemeEnd = path.indexOf('/', 1);
    if (schemeEnd < 0) return std::nullopt;
    const QString scheme = QString::fromLatin1(path.mid(1, schemeEnd - 1)).toLower();
    if (scheme != relay_->origin_.scheme) return std::nullopt;
    int authorityEnd = schemeEnd + 1;
    while (authorityEnd < path.size() && path[authorityEnd] != '/' && path[authorityEnd] != '?') {
      ++authorityEnd;
    }
    const QString authority =
        QString::fromLatin1(path.mid(schemeEnd + 1, authorityEnd - schemeEnd - 1));
    if (!relay_->authority_.match(authority).hasMatch()) return std::nullopt;
    const QUrl url =
        QUrl::fromEncoded(scheme.toLatin1() + "://" + authority.toLatin1() + path.mid(authorityEnd),
                          QUrl::TolerantMode);
    if (!url.isValid() ||
        url.authority(QUrl::FullyEncoded).compare(authority, Qt::CaseInsensitive) != 0) {
      return std::nullopt;
    }
    return url;
  }

  // A source that says up front that the tile is too large is not read at all.
  void checkDeclaredLength() {
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (length.isValid() && length.toLongLong() > relay_->maxResponseBytes_ &&
        (status < 300 || status >= 400)) {
      overLimit();
    }
  }

  void pump() {
    if (reply_ == nullptr) return;
    if (!headSent_) {
      const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (!status.isValid() || reply_->bytesAvailable() == 0) return;
      sendHead(status.toInt());
    }
    while (socket_->bytesToWrite() < kChunkBytes && reply_->bytesAvailable() > 0) {
      if (!forward(reply_->read(kChunkBytes))) return;
    }
  }

  // False when the body went past the limit: the exchange is over.
  bool forward(const QByteArray& data) {
    if (data.isEmpty()) return true;
    relayed_ += data.size();
    if (relayed_ > relay_->maxResponseBytes_) {
      overLimit();
      return false;
    }
    if (chunked_) {
      socket_->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    } else {
      socket_->write(data);
    }
    return true;
  }

  void sendHead(int status) {
    headSent_ = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " ";
    const QByteArray phrase =
        reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    head += phrase.isEmpty() ? reasonPhrase(status) : phrase;
    head += "\r\nConnection: close\r\n";
    const QByteArray type = reply_->rawHeader("Content-Type");
    if (!type.isEmpty()) head += "Content-Type: " + type + "\r\n";
    // Chunked, so that a body cut off at the limit is a broken transfer for curl rather than a
    // short tile; 204 and 304 carry no body at all.
    chunked_ = status != 204 && status != 304 && status >= 200;
    if (chunked_) head += "Transfer-Encoding: chunked\r\n";
    socket_->write(head + "\r\n");
  }

  void finish() {
    QNetworkReply* reply = reply_;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      // No answer from the source at all: GDAL would have said why; now the relay does.
      const QString reason = reply->errorString();
      relay_->recordFailure(QString("The imagery source cannot be reached: %1 (%2)")
                                .arg(reason, common::urlForMessages(url_)),
                            false);
      release();
      answer(502, reason.toUtf8());
      return;
    }
    if (!headSent_) sendHead(status.toInt());
    while (reply->bytesAvailable() > 0) {
      if (!forward(reply->read(kChunkBytes))) return;
    }
    release();
    if (chunked_) socket_->write("0\r\n\r\n");
    socket_->disconnectFromHost();
  }

  void overLimit() {
    const double megabytes = static_cast<double>(relay_->maxResponseBytes_) / (1024 * 1024);
    relay_->recordFailure(QString("The server sent more than %1 MB for one tile (%2)")
                              .arg(megabytes, 0, 'g', 6)
                              .arg(common::urlForMessages(url_)),
                          true);
    release();
    if (headSent_) {
      // Mid-body: a reset, which curl reports as a failed transfer.
      socket_->abort();
    } else {
      answer(502, "the source's answer is above the relay's limit");
    }
  }

  void release() {
    if (reply_ == nullptr) return;
    reply_->disconnect(this);
    if (reply_->isRunning()) reply_->abort();
    reply_->deleteLater();
    reply_ = nullptr;
  }

  void answer(int status, const QByteArray& text) {
    headSent_ = true;
    socket_->write("HTTP/1.1 " + QByteArray::number(status) + " " + reasonPhrase(status) +
                   "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
                   QByteArray::number(text.size()) + "\r\n\r\n" + text);
    socket_->disconnectFromHost();
  }

  RelayServer* relay_;
  QTcpSocket* socket_;
  QByteArray head_;
  bool requested_ = false;
  QUrl url_;
  QNetworkReply* reply_ = nullptr;
  bool headSent_ = false;
  bool chunked_ = false;
  qint64 relayed_ = 0;
};

void RelayServer::onConnection() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    new RelayedExchange(this, socket);
  }
}

std::optional<QNetworkProxy> gdalProxyFor(const QString& serverUrl) {
  const bool https = serverUrl.trimmed().startsWith("https:", Qt::CaseInsensitive);
  const char* address = https ? CPLGetConfigOption("GDAL_HTTPS_PROXY", nullptr) : nullptr;
  const char* credentials = https && address != nullptr
                                ? CPLGetConfigOption("GDAL_HTTPS_PROXYUSERPWD", nullptr)
                                : nullptr;
  if (address == nullptr) {
    address = CPLGetConfigOption("GDAL_HTTP_PROXY", nullptr);
    credentials = CPLGetConfigOption("GDAL_HTTP_PROXYUSERPWD", nullptr);
  }
  if (address == nullptr || *address == '\0') return std::nullopt;
  QString text = QString::fromUtf8(address).trimmed();
  if (!text.contains("://")) text.prepend("http://");
  const QUrl url(text);
  const QString scheme = url.scheme().toLower();
  QNetworkProxy proxy(
      scheme.startsWith("socks5") ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
      url.host(), static_cast<quint16>(url.port(1080)));
  if (credentials != nullptr) {
    const QString pair = QString::fromUtf8(credentials);
    proxy.setUser(pair.section(':', 0, 0));
    proxy.setPassword(pair.section(':', 1));
  }
  return proxy;
}

bool TileRelay::carries(const QString& serverUrl) { return splitServerUrl(serverUrl).has_value(); }

TileRelay::TileRelay(const QString& serverUrl, qint64 maxResponseBytes,
                     std::optional<QNetworkProxy> proxy) {
  const std::optional<ServerUrlParts> origin = splitServerUrl(serverUrl);
  if (!origin) {
    throw std::runtime_error(("Not an http(s) address: " + serverUrl).toStdString());
  }
  server_ = new RelayServer(*origin, maxResponseBytes, std::move(proxy));
  server_->moveToThread(&thread_);
  thread_.start();
  QMetaObject::invokeMethod(
      server_, [this] { port_ = server_->listen(); }, Qt::BlockingQueuedConnection);
  if (port_ == 0) {
    shutDown();
    throw std::runtime_error("The tile relay cannot listen on 127.0.0.1");
  }
  relayedServerUrl_ = QString("http://127.0.0.1:%1/%2/%3%4")
                          .arg(port_)
                          .arg(origin->scheme, origin->authority, origin->rest);
}

void TileRelay::shutDown() {
  if (server_ == nullptr) return;
  QMetaObject::invokeMethod(
      server_, [this] { server_->stop(); }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
  delete server_;
  server_ = nullptr;
}

QString TileRelay::withSourceAddresses(const QString& text) const {
  QString result = text;
  return result.replace(
      QRegularExpression(QString("http://127\\.0\\.0\\.1:%1/(https?)/").arg(port_)),
      QStringLiteral("\\1://"));
}

std::optional<TileRelay::Failure> TileRelay::failure() const { return server_->failure(); }

}  // namespace kartilo::skyfetch

/*
 * Fetches the altitude of one position with a blocking HTTP request. getZ turns the configured
 * base address into a request address, parses the JSON reply and takes the elevation of its first
 * result. Transport errors and unusable replies come back as a message in the Altitude rather than
 * as an exception.
 */
#include "kartilo-photogrammetry/core/elevation_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>
#include <utility>

#include "common/http_get.h"
#include "common/toolkit_config.h"
#include "kartilo-photogrammetry/core/gcp_number_text.h"

namespace kartilo::photogrammetry {

ElevationServiceOptions defaultElevationServiceOptions() {
  ElevationServiceOptions options;
  options.base =
      common::ToolkitConfig::current().value(common::ToolkitSetting::ElevationServiceBase);
  return options;
}

ElevationService::ElevationService(ElevationServiceOptions options)
    : options_(std::move(options)) {}

Altitude ElevationService::getZ(double longitude, double latitude) {
  // A base that ends in "/v1/" first loses its slash and then passes the suffix test, so nothing
  // is added twice.
  QString base = options_.base;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  // The address may name the host or the API's version root, which is how OpenTopoData's own
  // documentation (and the shipped default) writes it; either way there is one "/v1".
  if (!base.endsWith(QLatin1String("/v1"))) base += QStringLiteral("/v1");
  const QUrl url(base + QStringLiteral("/aster30m?locations=") + gcpNumberText(latitude) +
                 QLatin1Char(',') + gcpNumberText(longitude));
  QByteArray body;
  try {
    body = common::httpGet(url, {}, options_.timeoutMs);
  } catch (const common::HttpError& error) {
    return {std::nullopt,
            QStringLiteral("the elevation service gave no answer: %1").arg(error.what())};
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  const QJsonValue results = document.object().value(QStringLiteral("results"));
  // A missing or empty "results" and a missing key all end as Undefined, which is neither a double
  // nor null and so fails the check below; a JSON null passes it.
  const QJsonValue elevation =
      results.toArray().isEmpty()
          ? QJsonValue(QJsonValue::Undefined)
          : results.toArray().first().toObject().value(QStringLiteral("elevation"));
  if (parseError.error != QJsonParseError::NoError ||
      !(elevation.isDouble() || elevation.isNull())) {
    return {std::nullopt, QStringLiteral("the elevation service's answer for %1 holds no elevation")
                              .arg(common::urlForMessages(url))};
  }
  // Blocks the calling thread; the failure returns above skip it.
  if (options_.pauseMs > 0) QThread::msleep(static_cast<unsigned long>(options_.pauseMs));
  return {elevation.isNull() ? 0.0 : elevation.toDouble(), {}};
}

}  // namespace kartilo::photogrammetry

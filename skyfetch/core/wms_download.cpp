#include "skyfetch/core/wms_download.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <QFile>
#include <QRegularExpression>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/atomic_file.h"
#include "common/gdal_dataset.h"
#include "skyfetch/core/grab_sources.h"
#include "skyfetch/core/tile_relay.h"

namespace kartilo::skyfetch {
namespace {

using Dataset = common::GdalDataset;

struct XmlFree {
  void operator()(CPLXMLNode* node) const { CPLDestroyXMLNode(node); }
};

[[noreturn]] void throwGdal(const QString& what) {
  const QString detail = QString::fromUtf8(CPLGetLastErrorMsg());
  throw std::runtime_error((detail.isEmpty() ? what : what + ": " + detail).toStdString());
}

void emitText(const std::function<void(const QString&)>& sink, const QString& text) {
  if (sink) sink(text);
}

// A GDAL_WMS description as the grab opens it: <Timeout> bounds each request of the WMS driver
// (its own default is 300 s and it does not read GDAL_HTTP_TIMEOUT), and ServerUrl may point at
// the tile relay. Empty text for a description of another kind, which GDAL then opens from its
// file and which goes by the configuration options that RequestTimeout sets.
class SourceDescription {
 public:
  explicit SourceDescription(const QString& path) : path_(path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    tree_.reset(CPLParseXMLString(file.readAll().constData()));
    if (tree_) wms_ = CPLGetXMLNode(tree_.get(), "=GDAL_WMS");
  }

  QString serverUrl() const {
    return wms_ == nullptr ? QString()
                           : QString::fromUtf8(CPLGetXMLValue(wms_, "Service.ServerUrl", ""));
  }
  void setServerUrl(const QString& url) {
    CPLSetXMLValue(wms_, "Service.ServerUrl", url.toUtf8().constData());
  }
  void setTimeout(int seconds) {
    if (wms_ != nullptr) CPLSetXMLValue(wms_, "Timeout", QByteArray::number(seconds).constData());
  }

  // What GDALOpen takes: the description's text, or the file's name for another kind.
  QByteArray openName() const {
    if (wms_ == nullptr) return QFile::encodeName(path_);
    // Only the GDAL_WMS element: the driver knows a description given as text by its first tag.
    CPLXMLNode* next = wms_->psNext;
    wms_->psNext = nullptr;
    char* text = CPLSerializeXMLTree(wms_);
    wms_->psNext = next;
    const QByteArray description(text);
    CPLFree(text);
    return description;
  }

 private:
  QString path_;
  std::unique_ptr<CPLXMLNode, XmlFree> tree_;
  CPLXMLNode* wms_ = nullptr;
};

// GDAL's HTTP time-outs for this thread while a grab talks to its source.
class RequestTimeout {
 public:
  explicit RequestTimeout(int seconds)
      : text_(QByteArray::number(seconds)),
        timeout_("GDAL_HTTP_TIMEOUT", text_.constData(), false),
        connect_("GDAL_HTTP_CONNECTTIMEOUT", text_.constData(), false) {}

 private:
  QByteArray text_;
  CPLConfigOptionSetter timeout_;
  CPLConfigOptionSetter connect_;
};

// The source's description opened for this grab (pointed at the relay if it has one). One that
// cannot be opened refuses the grab: nothing has been fetched yet.
Dataset openSource(const GrabRequest& request, SourceDescription& description) {
  CPLErrorReset();
  GDALAllRegister();
  description.setTimeout(request.limits.timeoutSeconds);
  Dataset source(GDALOpen(description.openName().constData(), GA_ReadOnly));
  if (!source) {
    const QString path = sourceDescriptionPath(request.gdalFolder, request.source);
    const QString detail = QString::fromUtf8(CPLGetLastErrorMsg());
    throw GrabRefused(
        ("Cannot open " + path + (detail.isEmpty() ? "" : ": " + detail)).toStdString());
  }
  return source;
}

// The translate options of a grab: the area as a WGS84 window, the percentage, and for the
// GeoTIFF its creation options.
QStringList translateArguments(const GrabRequest& request, const QString& format) {
  // The corners as the overview writes them, so the window is the area the user sees there.
  const GrabArea& area = request.area;
  const QString size = QString::number(request.percentage) + "%";
  QStringList arguments{"-of",
                        format,
                        "-projwin",
                        degreesText(area.west),
                        degreesText(area.north),
                        degreesText(area.east),
                        degreesText(area.south),
                        "-projwin_srs",
                        "+proj=longlat +datum=WGS84 +no_defs",
                        "-outsize",
                        size,
                        size};
  if (format == QLatin1String("GTiff")) {
    arguments << "-co"
              << "TFW=YES"
              << "-co"
              << "BIGTIFF=IF_NEEDED"
              << "-co"
              << "COMPRESS=LZW"
              << "-co"
              << "PHOTOMETRIC=RGB";
  }
  return arguments;
}

struct TranslateOptions {
  explicit TranslateOptions(const QStringList& arguments) {
    CPLStringList list;
    for (const QString& argument : arguments) list.AddString(argument.toUtf8().constData());
    options = GDALTranslateOptionsNew(list.List(), nullptr);
    if (options == nullptr) throwGdal("Invalid translate options");
  }
  ~TranslateOptions() { GDALTranslateOptionsFree(options); }
  TranslateOptions(const TranslateOptions&) = delete;
  TranslateOptions& operator=(const TranslateOptions&) = delete;
  GDALTranslateOptions* options = nullptr;
};

// The grab as a virtual copy that references the source and fetches nothing: GDAL works out
// its size, and a pixel read through it asks the source for one tile at the grab's own level.
class VirtualGrab {
 public:
  VirtualGrab(GDALDatasetH source, const GrabRequest& request) {
    static std::atomic<unsigned> counter{0};
    name_ = "/vsimem/skyfetch-grab-" + QByteArray::number(++counter) + ".vrt";
    const TranslateOptions options(translateArguments(request, "VRT"));
    int usageError = FALSE;
    dataset_.reset(GDALTranslate(name_.constData(), source, options.options, &usageError));
    if (!dataset_) {
      VSIUnlink(name_.constData());
      throw GrabRefused(("The area cannot be cut from " + request.source + ": " +
                         QString::fromUtf8(CPLGetLastErrorMsg()))
                            .toStdString());
    }
  }
  ~VirtualGrab() {
    dataset_.reset();
    VSIUnlink(name_.constData());
  }
  VirtualGrab(const VirtualGrab&) = delete;
  VirtualGrab& operator=(const VirtualGrab&) = delete;

  QSize size() const {
    return {GDALGetRasterXSize(dataset_.get()), GDALGetRasterYSize(dataset_.get())};
  }

  // One pixel from the middle of the area. The source's driver fetches the tiles of a read in
  // a batch, a few at a time, each with its own time-out: a silent server would hold a large
  // first batch for many time-outs in a row, one tile fails after one.
  void probe() const {
    const QSize extent = size();
    GByte pixel[4] = {};
    CPLErrorReset();
    if (GDALDatasetRasterIO(dataset_.get(), GF_Read, extent.width() / 2, extent.height() / 2, 1, 1,
                            pixel, 1, 1, GDT_Byte, 1, nullptr, 0, 0, 0) != CE_None) {
      const QString message = QString::fromUtf8(CPLGetLastErrorMsg());
      throw std::runtime_error(
          (message.isEmpty() ? QString("The imagery source delivered nothing") : message)
              .toStdString());
    }
  }

 private:
  QByteArray name_;
  Dataset dataset_;
};

// Whether any pixel differs from black (and from the band's nodata value): a window outside a
// source's coverage, or tiles the server does not have, come back as an image of zeros that
// GDAL reports as a success. Reads strip by strip and stops at the first pixel with data.
bool holdsImagery(const QString& path, const GrabCallbacks& callbacks) {
  Dataset dataset(GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly));
  if (!dataset) throwGdal("Cannot read back " + path);
  const int width = GDALGetRasterXSize(dataset.get());
  const int height = GDALGetRasterYSize(dataset.get());
  const int bands = GDALGetRasterCount(dataset.get());
  std::vector<int> noData(bands, 0);
  for (int band = 0; band < bands; ++band) {
    int hasNoData = FALSE;
    const double value =
        GDALGetRasterNoDataValue(GDALGetRasterBand(dataset.get(), band + 1), &hasNoData);
    noData[band] = hasNoData && value >= 0 && value <= 255 ? static_cast<int>(value) : 0;
  }
  const qint64 rowBytes = static_cast<qint64>(width) * bands;
  // Small strips: imagery usually shows in the first rows, and a read decodes the whole strip.
  const int rowsPerStrip =
      static_cast<int>(qBound<qint64>(1, (1 << 20) / qMax<qint64>(rowBytes, 1), height));
  std::vector<GByte> strip(static_cast<size_t>(rowBytes) * rowsPerStrip);
  for (int row = 0; row < height; row += rowsPerStrip) {
    const int rows = qMin(rowsPerStrip, height - row);
    // Band-interleaved: each band's rows lie together, so its nodata value applies to a range.
    if (GDALDatasetRasterIO(dataset.get(), GF_Read, 0, row, width, rows, strip.data(), width, rows,
                            GDT_Byte, bands, nullptr, 0, 0, 0) != CE_None) {
      throwGdal("Cannot read back " + path);
    }
    const qint64 bandBytes = static_cast<qint64>(width) * rows;
    for (int band = 0; band < bands; ++band) {
      const GByte* values = strip.data() + band * bandBytes;
      for (qint64 i = 0; i < bandBytes; ++i) {
        if (values[i] != 0 && values[i] != noData[band]) return true;
      }
    }
    common::throwIfStopRequested(callbacks.stop);
  }
  return false;
}

// GDAL puts the dataset and the block before a read's reason ("<dataset>, band 1: IReadBlock
// failed at X offset 1, Y offset 0: GDALWMS: ..."), and a description opened as text is its whole
// XML. Empty when the message is not about a read from the source.
QString sourceReadReason(const QString& message) {
  static const QRegularExpression blockRead(
      R"(^.*, band \d+: IReadBlock failed at X offset \d+, Y offset \d+: )",
      QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = blockRead.match(message);
  return match.hasMatch() ? message.mid(match.capturedEnd()).trimmed() : QString();
}

bool isTimeout(const QString& message) {
  return message.contains("timed out", Qt::CaseInsensitive) ||
         message.contains("timeout was reached", Qt::CaseInsensitive);
}

// A source that failed to deliver; a time-out says which setting bounds the wait.
[[noreturn]] void throwSourceFailure(const QString& gdalMessage, const GrabRequest& request,
                                     const TileRelay* relay) {
  const QString reason = sourceReadReason(gdalMessage);
  QString message = reason.isEmpty() ? gdalMessage : reason;
  if (relay != nullptr) message = relay->withSourceAddresses(message);
  if (!isTimeout(message)) throw std::runtime_error(message.toStdString());
  // GDAL's text goes on with advice on <ZeroBlockHttpCodes>, which does not apply to a wait.
  throw std::runtime_error(
      QString("The imagery source did not answer within %1 s (%2 in %3): %4")
          .arg(request.limits.timeoutSeconds)
          .arg(common::ToolkitConfig::keyName(common::ToolkitSetting::GrabTimeoutSeconds),
               common::kToolkitConfigFile, message.section('\n', 0, 0))
          .toStdString());
}

// A tile the relay cut off or could not fetch: its reason comes before anything GDAL made of the
// broken transfer, and also when GDAL decoded what arrived as if it were the whole tile.
void throwRelayFailure(const TileRelay* relay) {
  if (relay == nullptr) return;
  const std::optional<TileRelay::Failure> failure = relay->failure();
  if (!failure) return;
  if (!failure->overLimit) throw std::runtime_error(failure->message.toStdString());
  throw std::runtime_error(
      QString("%1. The limit is set by %2 in %3.")
          .arg(failure->message,
               common::ToolkitConfig::keyName(common::ToolkitSetting::GrabMaxTileMegabytes),
               common::kToolkitConfigFile)
          .toStdString());
}

// The relay for a source on the network, with the description pointed at it; none for a source
// on this computer or a description of another kind.
std::unique_ptr<TileRelay> relayFor(SourceDescription& description, const GrabLimits& limits) {
  const QString serverUrl = description.serverUrl();
  if (!TileRelay::carries(serverUrl)) return nullptr;
  auto relay = std::make_unique<TileRelay>(
      serverUrl, static_cast<qint64>(limits.maxTileMegabytes) * 1024 * 1024,
      gdalProxyFor(serverUrl));
  description.setServerUrl(relay->relayedServerUrl());
  return relay;
}

}  // namespace

void throwWriteFailure(const QString& path, const QString& gdalMessage) {
  const QString reason =
      gdalMessage.trimmed().isEmpty() ? QString("GDAL gave no reason") : gdalMessage.trimmed();
  common::throwIfFolderIsFull(path, reason);
  throw std::runtime_error(QString("%1 (writing \"%2\")").arg(reason, path).toStdString());
}

int progressTicks(double fraction, const char*, void* userData) {
  auto* ticks = static_cast<ProgressTicks*>(userData);
  if (ticks == nullptr || ticks->callbacks == nullptr) return TRUE;
  const GrabCallbacks& callbacks = *ticks->callbacks;
  if (common::stopRequested(callbacks.stop)) return FALSE;
  const int percent = static_cast<int>(fraction * 100);
  if (callbacks.percentDone) callbacks.percentDone(percent);
  if (callbacks.progress) {
    callbacks.progress(percent);
    return TRUE;
  }
  for (; ticks->next <= 100 && percent >= ticks->next; ticks->next += 10) {
    emitText(callbacks.insert,
             ticks->next == 100 ? QStringLiteral("100") : QString::number(ticks->next) + "...");
  }
  return TRUE;
}

QSize grabOutputSize(const GrabRequest& request) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const RequestTimeout timeout(request.limits.timeoutSeconds);
  // Opening a description fetches nothing: no relay needed.
  SourceDescription description(sourceDescriptionPath(request.gdalFolder, request.source));
  const Dataset source = openSource(request, description);
  return VirtualGrab(source.get(), request).size();
}

void Download(const GrabRequest& request, const QString& tiffPath, const GrabCallbacks& callbacks) {
  emitText(callbacks.log, "File Name: '" + request.outputPath + "'");
  emitText(callbacks.log, "WMS: " + request.source);
  emitText(callbacks.log, "Percentage: " + QString::number(request.percentage));
  emitText(callbacks.log, "Output projection: " + request.epsg);

  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const RequestTimeout timeout(request.limits.timeoutSeconds);
  SourceDescription description(sourceDescriptionPath(request.gdalFolder, request.source));
  // Declared before the source, so it outlives every transfer GDAL has open.
  const std::unique_ptr<TileRelay> relay = relayFor(description, request.limits);
  // GDAL talks to the relay directly: a proxy of GDAL's settings or of the environment (which
  // curl reads unless told otherwise) now serves the relay's own requests.
  std::optional<CPLConfigOptionSetter> direct;
  if (relay) direct.emplace("GDAL_HTTP_PROXY", "", false);
  const Dataset source = openSource(request, description);
  // Known before a single tile is fetched, so a grab of millions of tiles is refused up front.
  const VirtualGrab grab(source.get(), request);
  const QSize size = grab.size();
  emitText(callbacks.log,
           QString("Output size: %1 x %2 pixels").arg(size.width()).arg(size.height()));
  checkOutputSize(size.width(), size.height(), request.limits);
  emitText(callbacks.log, "");
  emitText(callbacks.log, "Downloading...");
  emitText(callbacks.log, "");
  try {
    grab.probe();
  } catch (const std::runtime_error& error) {
    throwRelayFailure(relay.get());
    throwSourceFailure(QString::fromUtf8(error.what()), request, relay.get());
  }
  throwRelayFailure(relay.get());

  const TranslateOptions options(translateArguments(request, "GTiff"));
  ProgressTicks ticks{&callbacks};
  GDALTranslateOptionsSetProgress(options.options, progressTicks, &ticks);
  CPLErrorReset();
  int usageError = FALSE;
  Dataset output(GDALTranslate(QFile::encodeName(tiffPath).constData(), source.get(),
                               options.options, &usageError));
  // A read error inside the driver may still leave a dataset; treat any error as failure.
  const bool failed = !output || CPLGetLastErrorType() >= CE_Failure;
  const QString message = QString::fromUtf8(CPLGetLastErrorMsg());
  // Closing flushes the last blocks, which a full disk may refuse.
  output.reset();
  // A copy stopped on the way is no failure of the source or the disk; the caller drops it.
  common::throwIfStopRequested(callbacks.stop);
  // The source stays open: the virtual grab refers to it until both go at the end.
  throwRelayFailure(relay.get());
  if (failed || CPLGetLastErrorType() >= CE_Failure) {
    const QString reason = message.isEmpty() ? QString::fromUtf8(CPLGetLastErrorMsg()) : message;
    // A tile that fails after the probe's fails the copy too: the source's fault, not the disk's.
    if (isTimeout(reason) || !sourceReadReason(reason).isEmpty()) {
      throwSourceFailure(reason, request, relay.get());
    }
    throwWriteFailure(request.outputPath, reason);
  }
  if (!holdsImagery(tiffPath, callbacks)) {
    throw std::runtime_error(("The source has no imagery for this area: every pixel of the " +
                              QString::number(size.width()) + " x " +
                              QString::number(size.height()) + " image from " + request.source +
                              " is empty.")
                                 .toStdString());
  }
}

}  // namespace kartilo::skyfetch

#include "skyfetch/core/grab_checks.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "common/atomic_file.h"

namespace kartilo::skyfetch {
namespace {

QString settingName(common::ToolkitSetting setting) {
  return common::ToolkitConfig::keyName(setting) + " in " + common::kToolkitConfigFile;
}

[[noreturn]] void refuseSetting(common::ToolkitSetting setting, const QString& value,
                                const QString& expected) {
  throw GrabRefused(QString("The setting %1 is \"%2\"; it takes %3.")
                        .arg(settingName(setting), value, expected)
                        .toStdString());
}

qint64 positiveNumber(const QString& text) {
  bool ok = false;
  const qint64 value = text.trimmed().toLongLong(&ok);
  return ok && value > 0 ? value : 0;
}

// "12.3 megapixels" is easier to weigh than a ten-digit count.
QString megapixels(qint64 pixels) {
  return QString::number(static_cast<double>(pixels) / 1e6, 'f', 1) + " megapixels";
}

}  // namespace

GrabLimits grabLimits(const common::ToolkitConfig& config) {
  GrabLimits limits;
  const QString size = config.value(common::ToolkitSetting::GrabMaxPixels).trimmed();
  static const QRegularExpression sides(R"(^(\d+)\s*[xX]\s*(\d+)$)");
  const QRegularExpressionMatch match = sides.match(size);
  if (match.hasMatch()) {
    const qint64 width = positiveNumber(match.captured(1));
    const qint64 height = positiveNumber(match.captured(2));
    // Above 3 billion on each side the product would overflow; no raster is that large.
    if (width == 0 || height == 0 || width > 3'000'000'000LL || height > 3'000'000'000LL) {
      refuseSetting(common::ToolkitSetting::GrabMaxPixels, size,
                    "a size such as \"40000 x 40000\" or a number of pixels");
    }
    limits.maxPixels = width * height;
    limits.maxPixelsText = QString("%1 x %2").arg(width).arg(height);
  } else {
    limits.maxPixels = positiveNumber(size);
    if (limits.maxPixels == 0) {
      refuseSetting(common::ToolkitSetting::GrabMaxPixels, size,
                    "a size such as \"40000 x 40000\" or a number of pixels");
    }
    limits.maxPixelsText = QString::number(limits.maxPixels) + " pixels";
  }
  const QString timeout = config.value(common::ToolkitSetting::GrabTimeoutSeconds).trimmed();
  const qint64 seconds = positiveNumber(timeout);
  if (seconds == 0 || seconds > 24 * 3600) {
    refuseSetting(common::ToolkitSetting::GrabTimeoutSeconds, timeout,
                  "a whole number of seconds from 1 to 86400");
  }
  limits.timeoutSeconds = static_cast<int>(seconds);
  const QString tile = config.value(common::ToolkitSetting::GrabMaxTileMegabytes).trimmed();
  const qint64 megabytes = positiveNumber(tile);
  if (megabytes == 0 || megabytes > 4096) {
    refuseSetting(common::ToolkitSetting::GrabMaxTileMegabytes, tile,
                  "a whole number of megabytes from 1 to 4096");
  }
  limits.maxTileMegabytes = static_cast<int>(megabytes);
  return limits;
}

void checkOutputSize(qint64 width, qint64 height, const GrabLimits& limits) {
  if (width * height <= limits.maxPixels) return;
  throw GrabRefused(QString("The output would be %1 x %2 pixels (%3), more than the limit of %4 "
                            "(%5, set by %6). Choose a smaller area or a lower percentage.")
                        .arg(width)
                        .arg(height)
                        .arg(megapixels(width * height), limits.maxPixelsText,
                             megapixels(limits.maxPixels),
                             settingName(common::ToolkitSetting::GrabMaxPixels))
                        .toStdString());
}

void checkOutputLocation(const QString& outputPath) {
  const QFileInfo output(outputPath);
  const QString folder = output.absolutePath();
  if (output.isDir()) {
    throw GrabRefused(QString("The output \"%1\" is a folder; give a file name ending in .tif.")
                          .arg(outputPath)
                          .toStdString());
  }
  if (!QFileInfo(folder).isDir()) {
    throw GrabRefused(
        QString("The output folder \"%1\" does not exist.").arg(folder).toStdString());
  }
  try {
    // Created and removed again: AtomicFile without commit() leaves the folder as it was.
    const common::AtomicFile probe(common::toFsPath(output.absoluteFilePath()));
  } catch (const common::FileWriteError& error) {
    throw GrabRefused(QString("The output folder \"%1\" takes no file: %2")
                          .arg(folder, QString::fromLocal8Bit(error.what()))
                          .toStdString());
  }
}

}  // namespace kartilo::skyfetch

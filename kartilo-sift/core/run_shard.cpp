/*
 * Reads "K/N" and cuts a photo list into N consecutive parts by integer arithmetic alone.
 */
#include "kartilo-sift/core/run_shard.h"

#include <QRegularExpression>

namespace kartilo::sift {

std::optional<Shard> parseShard(const QString& text) {
  // Nine digits at most, so that both numbers fit an int.
  static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,9})\\s*/\\s*(\\d{1,9})\\s*$"));
  const QRegularExpressionMatch match = form.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const Shard shard{match.captured(1).toInt(), match.captured(2).toInt()};
  // Also rules out a count of 0, by which shardPart would divide.
  if (shard.index < 1 || shard.index > shard.count) return std::nullopt;
  return shard;
}

QString shardText(const Shard& shard) {
  return QString::number(shard.index) + QLatin1Char('/') + QString::number(shard.count);
}

QStringList shardPart(const QStringList& photos, const Shard& shard) {
  // 64 bits: 80,000 photos times a billion parts must not overflow.
  const qint64 length = photos.size();
  // Seven photos in three parts: 0 to 2, 2 to 4, 4 to 7.
  const qint64 first = length * (shard.index - 1) / shard.count;
  const qint64 end = length * shard.index / shard.count;
  return photos.mid(int(first), int(end - first));
}

}  // namespace kartilo::sift

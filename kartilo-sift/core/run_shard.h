#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kartilo::sift {

// The K-th of N parts of a photo list ("--shard K/N", 1-based).
struct Shard {
  int index = 1;
  int count = 1;
};

// "K/N" with 1 <= K <= N as a shard; none for anything else.
std::optional<Shard> parseShard(const QString& text);

// "K/N".
QString shardText(const Shard& shard);

// The photos of `shard`: a run of consecutive entries, so that the parts in order are the list
// in order and the parts' lengths differ by one at most. Depends on nothing but the list's
// length, so every task that reads the same list takes the same part; parts beyond the list's
// length are empty.
QStringList shardPart(const QStringList& photos, const Shard& shard);

}  // namespace kartilo::sift

/*
 * Checks the cutting of a list over many pairs of length and count, and the reading of "K/N" over
 * good and bad texts. The parts are joined again and compared with the list, which shows gaps,
 * overlaps and a wrong order in one comparison.
 */
#include "kartilo-sift/core/run_shard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kartilo::sift {
namespace {

QStringList numberedPhotos(int count) {
  QStringList photos;
  for (int i = 0; i < count; ++i) photos << QStringLiteral("IMG_%1.jpg").arg(i);
  return photos;
}

TEST(RunShardTest, PartsInOrderAreTheListAndBalanced) {
  for (const int length : {0, 1, 2, 7, 10, 200, 80001}) {
    for (const int count : {1, 2, 3, 7, 10, 16, 1000}) {
      SCOPED_TRACE(QStringLiteral("%1 photos in %2 parts").arg(length).arg(count).toStdString());
      const QStringList photos = numberedPhotos(length);
      QStringList joined;
      // Starts at the largest and the smallest possible length, so the first part sets both.
      int shortest = length;
      int longest = 0;
      for (int index = 1; index <= count; ++index) {
        const QStringList part = shardPart(photos, {index, count});
        EXPECT_EQ(part, shardPart(photos, {index, count}));
        joined += part;
        shortest = std::min(shortest, int(part.size()));
        longest = std::max(longest, int(part.size()));
      }
      // Disjoint and covering, in the list's order.
      EXPECT_EQ(joined, photos);
      EXPECT_LE(longest - shortest, 1);
      // With more parts than photos some part has to be empty: one photo in two parts gives 0 and
      // 1.
      if (count > length) {
        EXPECT_EQ(shortest, 0);
      }
    }
  }
}

TEST(RunShardTest, ReadsOnlyAPartOfTheParts) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> shard;
  };
  // "0/4", "5/4" and "1/0" have the right form and fail on the range; the sign, the third number,
  // the letter and the 11 digits already fail on the form. Blanks around the numbers are allowed.
  const Case cases[] = {{"1/1", std::pair{1, 1}},     {"3/8", std::pair{3, 8}},
                        {" 2 / 4 ", std::pair{2, 4}}, {"0/4", std::nullopt},
                        {"5/4", std::nullopt},        {"1/0", std::nullopt},
                        {"-1/4", std::nullopt},       {"1/4/2", std::nullopt},
                        {"a/4", std::nullopt},        {"", std::nullopt},
                        {"2", std::nullopt},          {"99999999999/99999999999", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Shard> shard = parseShard(QString::fromUtf8(c.text));
    ASSERT_EQ(shard.has_value(), c.shard.has_value());
    if (shard) {
      EXPECT_EQ(shard->index, c.shard->first);
      EXPECT_EQ(shard->count, c.shard->second);
      // A shard written as text reads back with the same index.
      EXPECT_EQ(parseShard(shardText(*shard))->index, shard->index);
    }
  }
}

}  // namespace
}  // namespace kartilo::sift

/*
 * Checks the index at three levels: the file written and read back or refused, the choice between
 * detecting and reading, and whole engine runs sharing one index. The first two use a few bytes of
 * text as the image, because the key looks only at the file's path, size and time and nothing
 * decodes it. Each test works in its own temporary folder, so no index is left over from another.
 */
#include "featmatch/base_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "featmatch/run_flow.h"
#include "featmatch/test_images.h"

namespace kartilo::featmatch {
namespace {

// Values differ from keypoint to keypoint, so a shifted or swapped field shows: number 3 lies at
// (31.5, 9.75) with size 7, angle 90 and octave 3. The descriptors are random and differ between
// calls, so a test must keep the set it wrote to compare with. No tilts are set.
ImageFeatures someFeatures() {
  ImageFeatures features;
  for (int i = 0; i < 5; ++i) {
    features.keypoints.emplace_back(cv::Point2f(10.5f * i, 3.25f * i), 4.0f + i, 30.0f * i,
                                    0.01f * i, i, -1);
  }
  features.descriptors.create(5, 128, CV_32F);
  cv::randu(features.descriptors, 0, 255);
  return features;
}

void writeText(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the file is complete before a key
  // is taken from it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(BaseIndex, KeepsFeaturesOnlyForTheImageAndDetectorTheyWereMadeFor) {
  const testing::TempDir folder;
  const std::string image = folder.file("level.tif");
  const std::string index = folder.file("level.index");
  writeText(image, "pixels");
  // Taken after the image is written, since its size and time go into the key.
  const BaseIndexKey key = baseIndexKey("SIFT", image, 100, 80);
  const ImageFeatures written = someFeatures();
  writeBaseIndex(index, key, written);

  const std::optional<ImageFeatures> read = readBaseIndex(index, key);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->keypoints.size(), written.keypoints.size());
  // Keypoint 0 has zeros in most fields and would hide a misplaced one.
  EXPECT_EQ(read->keypoints[3].pt, written.keypoints[3].pt);
  EXPECT_EQ(read->keypoints[3].octave, written.keypoints[3].octave);
  EXPECT_EQ(cv::norm(read->descriptors, written.descriptors, cv::NORM_INF), 0);

  EXPECT_FALSE(readBaseIndex(index, baseIndexKey("ORB", image, 100, 80)));
  // One pixel of height is enough to refuse the index, though the image file is the same.
  EXPECT_FALSE(readBaseIndex(index, baseIndexKey("SIFT", image, 100, 81)));
  // The same name with other bytes, or written again: another image.
  std::filesystem::last_write_time(
      image, std::filesystem::last_write_time(image) + std::chrono::seconds(2));
  // The bytes are still the same six, so the time alone makes this key differ.
  EXPECT_FALSE(readBaseIndex(index, baseIndexKey("SIFT", image, 100, 80)));

  // A file cut short is no index, whatever its header says.
  std::ifstream in(index, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With no tilts the file ends in an 8-byte count and the 4-byte end mark; cutting 10 bytes
  // leaves 2 of the count, with the header and descriptors whole.
  writeText(index, whole.substr(0, whole.size() - 10));
  // Uses the first key, which still equals the stored one although the image's time has changed,
  // so the refusal comes from the missing end.
  EXPECT_FALSE(readBaseIndex(index, key));
}

TEST(BaseIndex, DetectsOnceThenReads) {
  const testing::TempDir folder;
  const std::string image = folder.file("level.tif");
  writeText(image, "pixels");
  const BaseIndexKey key = baseIndexKey("SIFT", image, 100, 80);
  int detections = 0;
  const auto detect = [&detections] {
    ++detections;
    return someFeatures();
  };
  EXPECT_EQ(baseFeaturesFromIndex(folder.file("i.index"), key, detect).second, BaseIndexUse::kBuilt);
  EXPECT_EQ(baseFeaturesFromIndex(folder.file("i.index"), key, detect).second, BaseIndexUse::kRead);
  // The returned values only say which way was taken; the counter proves that the second call did
  // not detect.
  EXPECT_EQ(detections, 1);
}

// The engine itself: the second run with the same index reads the base's features and places
// the photo exactly as the first; without the warped copy, which a caller that wants only the
// corners spares, and with the options in another order.
TEST(BaseIndex, EngineReusesTheIndexAndMatchesTheSame) {
  const testing::TempDir folder;
  const testing::SamplePair pair = testing::samplePair();
  const std::string index = folder.file("base.index");
  std::string firstCorners;
  struct Run {
    const char* expected;
    std::vector<std::string> options;
    bool warpedCopy;
  };
  // The order matters: the first run finds no index in the new folder and builds it, the second
  // depends on it.
  const Run runs[] = {
      {"Base features computed", {"--base-index", index}, true},
      {"Base features read from the index", {"--no-warped-copy", "--base-index", index}, false},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.expected);
    const std::string photo = folder.file("photo.jpg");
    std::filesystem::copy_file(pair.photoPath, photo,
                               std::filesystem::copy_options::overwrite_existing);
    std::ostringstream out;
    // Otherwise the copy made by the first run would still be there when the second is checked for
    // making none. Removing a file that does not exist is no error.
    std::filesystem::remove(folder.file("photo_HOM.jpg"));
    std::vector<std::string> arguments{pair.basePath, photo, "SIFT", "1"};
    arguments.insert(arguments.end(), run.options.begin(), run.options.end());
    EXPECT_EQ(runFeatmatch(arguments, out, std::chrono::steady_clock::now()), 0) << out.str();
    EXPECT_NE(out.str().find(run.expected), std::string::npos) << out.str();
    EXPECT_EQ(std::filesystem::exists(folder.file("photo_HOM.jpg")), run.warpedCopy);
    std::ifstream corners(folder.file("photo_corners.txt"));
    const std::string text((std::istreambuf_iterator<char>(corners)),
                           std::istreambuf_iterator<char>());
    // The first run sets the reference and is compared with itself; the second run is the real
    // comparison.
    if (firstCorners.empty()) firstCorners = text;
    EXPECT_EQ(text, firstCorners);
  }
}

}  // namespace
}  // namespace kartilo::featmatch

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "featmatch/feature_catalogue.h"

namespace kartilo::featmatch {

// What a base index was made from. Two keys are equal only when the image file, the detector
// and the engine that detected (its settings are compiled in) are all the same.
struct BaseIndexKey {
  std::string detector;
  std::string image;      // the base image's file: path, size and modification time
  std::string engine;     // the running engine's file: size and modification time
  int width = 0;
  int height = 0;

  std::string text() const;
};

// The key of `imagePath` (width x height pixels) for `detector` by the running engine.
BaseIndexKey baseIndexKey(const std::string& detector, const std::filesystem::path& imagePath,
                          int width, int height);

// The features stored in `indexPath` when its header holds `key`; none when the file is missing,
// was made from something else, or is not a whole index.
std::optional<ImageFeatures> readBaseIndex(const std::filesystem::path& indexPath,
                                           const BaseIndexKey& key);

// Writes the index whole or not at all (a temporary file renamed into place). Throws
// std::runtime_error naming the file when it cannot.
void writeBaseIndex(const std::filesystem::path& indexPath, const BaseIndexKey& key,
                    const ImageFeatures& features);

// How the base's features were had.
enum class BaseIndexUse { kRead, kBuilt };

// The base's features from the index when it holds them for `key`, otherwise from `detect`,
// then written to the index. Engines started at once for the same index take turns (a lock
// file beside it), so the base is detected once and the others read what it wrote.
std::pair<ImageFeatures, BaseIndexUse> baseFeaturesFromIndex(
    const std::filesystem::path& indexPath, const BaseIndexKey& key,
    const std::function<ImageFeatures()>& detect);

}  // namespace kartilo::featmatch

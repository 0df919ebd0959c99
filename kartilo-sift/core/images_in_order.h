#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "kartilo-sift/core/preparation_options.h"

namespace kartilo::sift {

// The untyped core of forEachImageInOrder: `work(i, log)` fills what image i yields, `done(i)`
// takes it.
void forEachIndexInOrder(int count, int jobs,
                         const std::function<void(int index, const PreparationLog& log)>& work,
                         const std::function<void(int index)>& done, const PreparationLog& log);

// Works on images 0 to count - 1 with up to `jobs` of them at once, and hands each result to
// `done` in image order, on the calling thread, as soon as that image and every image before
// it are finished. Each image's log entries reach `log` just before its `done`, so the log
// reads as if the images had been worked on one after the other.
//
// With one job (or one image) everything runs on the calling thread and the entries reach
// `log` while the work makes them: a window keeps its live log. With more, `work` runs on
// worker threads and must touch only what belongs to its image (files of its own names, its
// own GDAL datasets and child process).
//
// An exception from `work` comes out of this function when its image's turn comes, after that
// image's log entries; no image starts after it, and the function returns only when no work
// is running. An exception from `done` stops the same way.
template <typename Result>
void forEachImageInOrder(int count, int jobs,
                         const std::function<Result(int index, const PreparationLog& log)>& work,
                         const std::function<void(int index, Result& result)>& done,
                         const PreparationLog& log) {
  // One slot per image: each worker writes only its own, and the core hands a slot over only
  // after its worker has finished with it.
  std::vector<std::optional<Result>> results(static_cast<std::size_t>(count));
  forEachIndexInOrder(
      count, jobs,
      [&](int index, const PreparationLog& imageLog) {
        results[static_cast<std::size_t>(index)].emplace(work(index, imageLog));
      },
      [&](int index) {
        std::optional<Result>& result = results[static_cast<std::size_t>(index)];
        done(index, *result);
        result.reset();
      },
      log);
}

}  // namespace kartilo::sift

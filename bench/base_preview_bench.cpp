// The window's preview of a base image alone, as the window makes it when the base is chosen;
// run under GNU time for its peak memory (bench/large_base_bench.sh).
// Usage: build/bin/base_preview_bench <base image>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <exception>

#include "kartilo-sift/core/preview.h"

using namespace kartilo::sift;

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "Usage: base_preview_bench <base image>\n");
    return 2;
  }
  const QTemporaryDir apppath;
  QElapsedTimer clock;
  clock.start();
  try {
    const std::optional<Preview> preview =
        ImglibOrGDAL(QString::fromLocal8Bit(argv[1]), PreviewTarget::Base, apppath.path());
    if (!preview) {
      std::fprintf(stderr, "no preview\n");
      return 1;
    }
    std::printf("preview %d x %d by %s in %.2f s\n", preview->image.width(),
                preview->image.height(), preview->way == PreparationWay::Gdal ? "GDAL" : "Qt",
                clock.elapsed() / 1000.0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

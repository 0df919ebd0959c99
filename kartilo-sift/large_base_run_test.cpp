// kartilo-sift against a base of more pixels than it could ever hold: the run reads the base by
// reduced reads and keeps within a fixed address space, whatever the base's size.
#include <gtest/gtest.h>

#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include "common/testing/program_run.h"

namespace kartilo::sift {
namespace {

constexpr int kAddressSpaceKb = 1536 * 1024;

TEST(LargeBaseRun, APhotoAgainstA40000PixelBaseEndsWithinTheMemoryCap) {
  QTemporaryDir inputs;
  QTemporaryDir output;
  QTemporaryDir home;
  QProcess maker;
  maker.start(QString(KARTILO_SOURCE_DIR) + "/scripts/make-large-base", {inputs.path()});
  ASSERT_TRUE(maker.waitForFinished(120000) && maker.exitCode() == 0)
      << maker.readAllStandardError().toStdString();
  const QString photo = QString(KARTILO_SAMPLES_DIR) + "/olinda_photo.jpg";
  const QStringList capped = {"-c",
                              QString("ulimit -v %1 && exec \"$0\" \"$@\"").arg(kAddressSpaceKb),
                              KARTILO_SIFT_EXE,
                              "--base",
                              inputs.filePath("large_base.vrt"),
                              "--dataset",
                              photo,
                              "--output",
                              output.path()};
  const common::testing::ProgramRun run = common::testing::runProgram(
      "/bin/sh", capped, common::testing::headlessEnvironment(home.path()), {}, 600000);
  const std::string said = run.output.toStdString() + run.errors.toStdString();
  ASSERT_FALSE(run.timedOut) << said;
  // The photo shows one tile's worth of ground, which the shrunk base repeats 40 times across at
  // 12 px a tile: no place to find it, and the run says so plainly.
  EXPECT_EQ(run.exitCode, 1) << said;
  EXPECT_TRUE(run.output.endsWith("PROCESS ENDED: NO IMAGE MATCHED.\n")) << said;
  EXPECT_FALSE(run.output.contains("memory")) << said;
  EXPECT_FALSE(run.output.contains("abnormally")) << said;
  // The base was read, shrunk to the default subsampling.
  const QStringList copies = QDir(output.path()).entryList({"SCALED_large_base*.png"}, QDir::Files);
  ASSERT_FALSE(copies.isEmpty()) << said;
  QImageReader copy(output.filePath(copies.front()));
  copy.setDecideFormatFromContent(true);
  EXPECT_EQ(copy.size(), QSize(500, 500)) << copies.join(", ").toStdString();
}

}  // namespace
}  // namespace kartilo::sift

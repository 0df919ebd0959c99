/*
 * Runs staged sets against a real temporary folder that already holds an earlier grab. One test
 * commits a set and compares contents before and after; the other drops a set, makes a commit fail
 * and stages into a folder that does not exist, then expects the old files and no leftovers. Plain
 * writes to the path from stageLibraryOutput stand in for GDAL.
 */
#include "skyfetch/core/staged_grab_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/atomic_file.h"

namespace kartilo::skyfetch {
namespace {

// A file that cannot be opened reads as "<missing>", so a comparison fails with a readable value
// instead of an empty one.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The Hidden flag is needed because temporary names start with a dot; without it a leftover would
// go unseen. Sorting by name makes two listings comparable.
QStringList namesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// An earlier grab under the same name: its files must come through a failed grab unchanged.
class StagedGrabFilesTest : public ::testing::Test {
 protected:
  // There is no site.prj among them, so the tests can also see a target that is new.
  void SetUp() override {
    for (const char* name : {"site.tif", "site.tfw", "site.kml"})
      put(path(name), "old " + QByteArray(name));
  }
  QString path(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

TEST_F(StagedGrabFilesTest, NothingAppearsUntilCommitAndThenEverything) {
  {
    StagedGrabFiles staged;
    const QString tiff = staged.stageLibraryOutput(path("site.tif"));
    EXPECT_TRUE(QFileInfo(tiff).fileName().startsWith('.'));
    EXPECT_EQ(QFileInfo(tiff).suffix(), "tif");
    put(tiff, "new pixels");
    // Chopping the four characters of ".tif" gives the stem that the staged world file is expected
    // under.
    put(tiff.chopped(4) + ".tfw", "new world");  // as GDAL's TFW=YES writes it
    staged.stageText(path("site.kml"), "new overlay");
    staged.stageText(path("site.prj"), "new system");
    EXPECT_EQ(contentOf(path("site.tif")), "old site.tif");
    EXPECT_EQ(contentOf(path("site.kml")), "old site.kml");
    EXPECT_FALSE(QFile::exists(path("site.prj")));
    staged.commit();
  }
  // The set has been destroyed by now as well, so this also shows that its destructor leaves
  // committed files alone.
  EXPECT_EQ(contentOf(path("site.tif")), "new pixels");
  EXPECT_EQ(contentOf(path("site.tfw")), "new world");
  EXPECT_EQ(contentOf(path("site.kml")), "new overlay");
  EXPECT_EQ(contentOf(path("site.prj")), "new system");
  // No ".aux.xml" was written, so commit() had to pass over that companion without failing or
  // creating it.
  EXPECT_EQ(namesIn(dir_.path()), (QStringList{"site.kml", "site.prj", "site.tfw", "site.tif"}));
}

TEST_F(StagedGrabFilesTest, AnAbandonedOrFailedSetLeavesTheEarlierFilesAndNoTemporary) {
  const QStringList before = namesIn(dir_.path());
  {
    StagedGrabFiles staged;
    const QString tiff = staged.stageLibraryOutput(path("site.tif"));
    put(tiff, "half a download");
    put(tiff.chopped(4) + ".tfw", "world");
    // With both companions present, the destructor has four temporary files to remove, counting
    // the GeoTIFF and the overlay.
    put(tiff + ".aux.xml", "<PAMDataset/>");
    staged.stageText(path("site.kml"), "new overlay");
  }
  {
    StagedGrabFiles staged;
    staged.stageText(path("site.kml"), "new overlay");
    // The GeoTIFF GDAL never wrote: the commit fails and takes the rest back.
    staged.stageLibraryOutput(path("site.tif"));
    // The commit goes from the back: the two absent companions are skipped, the absent GeoTIFF
    // throws, and the overlay staged first has not been renamed yet. That is why the old site.kml
    // survives below.
    EXPECT_THROW(staged.commit(), common::FileWriteError);
  }
  EXPECT_EQ(namesIn(dir_.path()), before);
  EXPECT_EQ(contentOf(path("site.tif")), "old site.tif");
  EXPECT_EQ(contentOf(path("site.tfw")), "old site.tfw");
  EXPECT_EQ(contentOf(path("site.kml")), "old site.kml");

  StagedGrabFiles staged;
  try {
    // The temporary file belongs in the same folder as its target, so the write fails at staging,
    // long before any commit.
    staged.stageText(dir_.filePath("missing/site.prj"), "x");
    ADD_FAILURE() << "staged into a missing folder";
  } catch (const common::FileWriteError& error) {
    // Named as the user knows it, not by its hidden temporary name.
    EXPECT_TRUE(QString(error.what()).contains("\"" + dir_.filePath("missing/site.prj") + "\""))
        << error.what();
  }
}

}  // namespace
}  // namespace kartilo::skyfetch

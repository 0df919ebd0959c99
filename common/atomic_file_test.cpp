#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/full_disk_run.h"

namespace kartilo::common {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a folder, so a test can see that no temporary file was left behind.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  fs::path folder() const { return toFsPath(dir_.path()); }
  QTemporaryDir dir_;
};

TEST_F(AtomicFileTest, WritesNewAndReplacedFilesWholeAndKeepsTheirMode) {
  const fs::path target = folder() / "points.txt";
  writeFileAtomically(target, "first\n");
  EXPECT_EQ(contentOf(target), "first\n");

  ::chmod(target.c_str(), 0640);
  AtomicFile file(target);
  file.write("second ");
  // Until the commit a reader still finds the old file.
  EXPECT_EQ(contentOf(target), "first\n");
  file.write(QByteArray("line\n"));
  file.commit();
  EXPECT_EQ(contentOf(target), "second line\n");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"points.txt"});

  writeFileAtomically(dir_.path() + "/empty.txt", QByteArray());
  EXPECT_EQ(contentOf(folder() / "empty.txt"), "");
}

TEST_F(AtomicFileTest, AnAbandonedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path target = folder() / "settings.ini";
  put(target, "old");
  {
    AtomicFile file(target);
    file.write("half of the new content");
  }
  EXPECT_EQ(contentOf(target), "old");
  EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"settings.ini"});
}

TEST_F(AtomicFileTest, RefusalsNameTheReasonFirstThenTheFile) {
  fs::create_directory(folder() / "a folder");
  const struct {
    fs::path target;
    std::string reason;
  } cases[] = {
      {folder() / "a folder", "Is a directory"},
      {folder() / "missing" / "out.txt", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    try {
      writeFileAtomically(c.target, "x");
      ADD_FAILURE() << "no error";
    } catch (const FileWriteError& error) {
      EXPECT_NE(std::string(error.what()).find("\"" + c.target.string() + "\""), std::string::npos)
          << error.what();
      EXPECT_EQ(std::string(error.what()).rfind(c.reason + ": ", 0), 0u) << error.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(folder() / "a folder"));
  EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"a folder"});
}

TEST_F(AtomicFileTest, AFinishedFileIsRenamedIntoPlaceAndRemovedWhenThatFails) {
  const fs::path target = folder() / "grab.tif";
  const fs::path temporary = temporaryPathFor(target);
  EXPECT_EQ(temporary.parent_path(), target.parent_path());
  EXPECT_EQ(temporary.extension(), ".tif");  // drivers still know the format by its name
  EXPECT_EQ(temporary.filename().string().front(), '.');
  put(temporary, "pixels");
  commitFinishedFile(temporary, target);
  EXPECT_EQ(contentOf(target), "pixels");
  EXPECT_FALSE(fs::exists(temporary));

  const fs::path stray = temporaryPathFor(target);
  put(stray, "more pixels");
  EXPECT_THROW(commitFinishedFile(stray, folder() / "missing" / "grab.tif"), FileWriteError);
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_EQ(contentOf(target), "pixels");
}

// A settings file linked from a dotfiles folder stays a link; the file it names gets the bytes.
TEST_F(AtomicFileTest, ALinkStaysALinkAndItsFileIsReplaced) {
  fs::create_directory(folder() / "dotfiles");
  const fs::path real = folder() / "dotfiles" / "settings.ini";
  const fs::path link = folder() / "settings.ini";
  put(real, "old");
  fs::create_symlink(real, link);
  writeFileAtomically(link, "new");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contentOf(real), "new");
  EXPECT_EQ(namesIn(folder() / "dotfiles"), std::vector<std::string>{"settings.ini"});
}

// The tables of one result: when one cannot be written, none replaces its earlier version.
TEST_F(AtomicFileTest, FilesWrittenTogetherAllStayWhenOneFails) {
  put(folder() / "a.points", "earlier a");
  put(folder() / "b.txt", "earlier b");
  EXPECT_THROW(writeFilesAtomically({{folder() / "a.points", "new a"},
                                     {folder() / "b.txt", "new b"},
                                     {folder() / "missing" / "c.txt", "new c"}}),
               FileWriteError);
  EXPECT_EQ(contentOf(folder() / "a.points"), "earlier a");
  EXPECT_EQ(contentOf(folder() / "b.txt"), "earlier b");
  EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"a.points", "b.txt"}));

  writeFilesAtomically({{folder() / "a.points", "new a"}, {folder() / "b.txt", "new b"}});
  EXPECT_EQ(contentOf(folder() / "a.points"), "new a");
  EXPECT_EQ(contentOf(folder() / "b.txt"), "new b");
}

// The fault this class exists for: on a full disk the old file must keep its bytes and the
// error must say so. A small tmpfs in a private mount namespace is a real full disk; where the
// machine refuses the namespace (no root) the test is skipped.
TEST_F(AtomicFileTest, AFullDiskKeepsTheOldFileAndSaysWhy) {
  const fs::path mountPoint = folder() / "disk";
  fs::create_directory(mountPoint);
  const fs::path target = mountPoint / "settings.ini";
  const testing::FullDiskOutcome outcome = testing::runOnFullDisk(
      mountPoint, [&] { put(target, "[Settings]\nkey = value\n"); },
      [&]() -> std::string {
        try {
          writeFileAtomically(target, std::string(20000, 'y'));
          return "reported success";
        } catch (const FileWriteError& error) {
          if (std::string(error.what()).find("No space left on device") == std::string::npos)
            return std::string("reason is not the full disk: ") + error.what();
        }
        if (contentOf(target) != "[Settings]\nkey = value\n") return "old content lost";
        if (namesIn(mountPoint) != std::vector<std::string>{".filler", "settings.ini"})
          return "temporary file left";
        return "";
      });
  if (outcome.refused) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(outcome.failure, "");
}

}  // namespace
}  // namespace kartilo::common

// The engine as its caller sees it: the real program, its console texts, exit status and files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>

#include "test_images.h"

namespace kartilo::featmatch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct ProcessResult {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs the engine with `arguments` passed whole, as its caller passes them; with
// `addressSpaceLimit` bytes of address space at most when it is not 0.
ProcessResult runEngine(const std::vector<std::string>& arguments, rlim_t addressSpaceLimit = 0) {
  const TempDir capture;
  const std::string outPath = capture.file("stdout");
  const std::string errPath = capture.file("stderr");
  const pid_t child = fork();
  if (child == 0) {
    std::freopen(outPath.c_str(), "w", stdout);
    std::freopen(errPath.c_str(), "w", stderr);
    if (addressSpaceLimit > 0) {
      const rlimit limit{addressSpaceLimit, addressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv;
    std::string program = KARTILO_FEATMATCH_EXE;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int waitStatus = 0;
  waitpid(child, &waitStatus, 0);
  ProcessResult result;
  result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  result.output = testing::readFile(outPath);
  result.errors = testing::readFile(errPath);
  return result;
}

constexpr const char* kUsage =
    "Usage:\nfeatmatch <image1> <image2> <SIFT_algorithm> <SIFT_method>\n\n";
constexpr int kFailureStatus = 255;  // -1 as the shell sees it

// A run folder with the sample base and photo.
class EngineRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::SamplePair pair = testing::samplePair();
    base_ = dir_.file("base.tif");
    photo_ = dir_.file("photo.jpg");
    fs::copy_file(pair.basePath, base_);
    fs::copy_file(pair.photoPath, photo_);
  }

  std::vector<std::string> outputs() const {
    return {dir_.file("photo.txt"), dir_.file("photo_corners.txt"), dir_.file("photo_HOM.jpg")};
  }

  bool anyOutputExists() const {
    for (const std::string& path : outputs()) {
      if (fs::exists(path)) return true;
    }
    return false;
  }

  TempDir dir_;
  std::string base_;
  std::string photo_;
};

TEST(Console, WrongArgumentCountPrintsUsage) {
  for (std::size_t count : {0u, 3u, 5u}) {
    SCOPED_TRACE(count);
    const ProcessResult result = runEngine(std::vector<std::string>(count, "x"));
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.output, std::string("\nMissing parameters!\n") + kUsage);
    EXPECT_EQ(result.errors, "");
  }
}

// A user's first try, featmatch --help, gets the usage and status 0; so does --version. Only a
// lone word counts, so that an image named "--help" among four arguments is still an image.
TEST(Console, HelpAndVersionAnswerWithStatusZero) {
  const struct {
    std::vector<std::string> arguments;
    const char* outputStart;
  } cases[] = {
      {{"--help"}, "Usage:\nfeatmatch <image1> <image2> <SIFT_algorithm> <SIFT_method>\n\nFinds"},
      {{"-h"}, "Usage:\nfeatmatch <image1> <image2>"},
      {{"--version"}, "featmatch " KARTILO_PROJECT_VERSION "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const ProcessResult result = runEngine(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.rfind(c.outputStart, 0), 0u) << result.output;
    EXPECT_EQ(result.errors, "");
  }
}

TEST_F(EngineRunTest, UnreadableImagesPrintHelp) {
  const std::string notAnImage = dir_.file("notes.jpg");
  { std::ofstream(notAnImage) << "not a picture"; }
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {base_, dir_.file("missing.jpg")},
      {dir_.file("missing.tif"), photo_},
      {base_, notAnImage},
  };
  for (const auto& [base, dataset] : pairs) {
    SCOPED_TRACE(base + " " + dataset);
    const ProcessResult result = runEngine({base, dataset, "SIFT", "1"});
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.output,
              std::string("Could not open or find the image!\nMake sure that both images exist.\n\n"
                          "\nThis program uses features2d detector, descriptor extractor and "
                          "simple matcher\nwith SURF desriptor.\n\n") +
                  kUsage);
  }
}

TEST_F(EngineRunTest, NamesOutsideTheCatalogueFindNothing) {
  for (const char* name : {"sift", "akaze", "Sift", "FAST_FREAK", "SIFT ", ""}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    const ProcessResult result = runEngine({base_, photo_, name, "1"});
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.output, "Not enough matches have been found\n");
    EXPECT_FALSE(anyOutputExists());
  }
}

TEST_F(EngineRunTest, UnknownMatcherStopsBeforeExtraction) {
  for (const char* matcher : {"7", "0", "01", " 1", ""}) {
    SCOPED_TRACE(std::string("'") + matcher + "'");
    const ProcessResult result = runEngine({base_, photo_, "SIFT", matcher});
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.output, std::string("Unknown matcher \"") + matcher +
                                 "\": the accepted values are 1 to 6.\n");
    EXPECT_FALSE(anyOutputExists());
  }
}

TEST_F(EngineRunTest, MatcherUnsuitedToTheDescriptorsIsALibraryError) {
  // Hamming distance is for binary descriptors, not for SIFT's floats.
  const ProcessResult result = runEngine({base_, photo_, "SIFT", "4"});
  EXPECT_EQ(result.status, kFailureStatus);
  EXPECT_TRUE(result.output.starts_with("SIFT processing...\nStandard exception: "))
      << result.output;
  EXPECT_FALSE(anyOutputExists());
}

TEST_F(EngineRunTest, SuccessfulRunWritesTheThreeFiles) {
  const ProcessResult result = runEngine({base_, photo_, "SIFT", "1"});
  ASSERT_EQ(result.status, 0) << result.output;
  // The seconds depend on the machine's load; their format is run_report_test's concern.
  EXPECT_TRUE(std::regex_match(result.output, std::regex("SIFT processing...\n"
                                                         "### Matching time:    [0-9]+ sec ###\n"
                                                         "### Matching points: ( ?)[0-9]+ ###\n"
                                                         "DONE!\n")))
      << result.output;
  EXPECT_EQ(result.errors, "");

  const std::string points = testing::readFile(dir_.file("photo.txt"));
  const std::regex line("[-0-9.e+]+  [-0-9.e+]+  [-0-9.e+]+  [-0-9.e+]+  [01]");
  std::istringstream lines(points);
  std::string text;
  int count = 0;
  int inliers = 0;
  while (std::getline(lines, text)) {
    ASSERT_TRUE(std::regex_match(text, line)) << text;
    inliers += text.back() == '1';
    ++count;
  }
  EXPECT_GE(count, 10);
  EXPECT_GE(inliers, 10);
  EXPECT_NE(points.back(), '\n');

  const std::string corners = testing::readFile(dir_.file("photo_corners.txt"));
  std::istringstream cornerLines(corners);
  std::vector<std::string> ring;
  while (std::getline(cornerLines, text)) {
    EXPECT_TRUE(std::regex_match(text, std::regex("[-0-9.e+]+,[-0-9.e+]+"))) << text;
    ring.push_back(text);
  }
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_EQ(ring[4], ring[0]);

  // The warped photo lies in the base image's pixel frame, in grey.
  const cv::Mat warped = cv::imread(dir_.file("photo_HOM.jpg"), cv::IMREAD_UNCHANGED);
  const cv::Mat base = cv::imread(base_, cv::IMREAD_UNCHANGED);
  EXPECT_EQ(warped.size(), base.size());
  EXPECT_EQ(warped.channels(), 1);
}

TEST_F(EngineRunTest, RerunReplacesTheFiles) {
  for (const std::string& path : outputs()) std::ofstream(path) << "stale";
  ASSERT_EQ(runEngine({base_, photo_, "SIFT", "1"}).status, 0);
  for (const std::string& path : outputs()) {
    EXPECT_EQ(testing::readFile(path).find("stale"), std::string::npos) << path;
  }
}

TEST_F(EngineRunTest, AnOutputThatCannotBeWrittenIsAFailure) {
  // A folder in the way of an output file stops its writing even for root, which a read-only
  // folder does not.
  for (const std::string& blocked : outputs()) {
    SCOPED_TRACE(blocked);
    for (const std::string& path : outputs()) fs::remove_all(path);
    fs::create_directory(blocked);
    const ProcessResult result = runEngine({base_, photo_, "SIFT", "1"});
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.output.find("DONE!"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Standard exception: "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(fs::path(blocked).filename().string()), std::string::npos);
    // Nothing of the failed run is left that could pass for a result.
    for (const std::string& path : outputs()) {
      if (path != blocked) {
        EXPECT_FALSE(fs::exists(path)) << path;
      }
    }
    fs::remove(blocked);
  }
}

TEST_F(EngineRunTest, ReadOnlyFolderIsAFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const ProcessResult result = runEngine({base_, photo_, "SIFT", "1"});
  fs::permissions(dir_.path(), fs::perms::owner_all);
  EXPECT_EQ(result.status, kFailureStatus);
  EXPECT_EQ(result.output.find("DONE!"), std::string::npos) << result.output;
  EXPECT_FALSE(anyOutputExists());
}

TEST_F(EngineRunTest, FeaturelessImagesGiveNoMatch) {
  const std::string flat = dir_.file("flat.png");
  ASSERT_TRUE(cv::imwrite(flat, cv::Mat(300, 300, CV_8UC1, cv::Scalar(128))));
  for (const char* algorithm : {"SIFT", "SURF", "FAST-FREAK", "ORB"}) {
    SCOPED_TRACE(algorithm);
    const std::string matcher =
        algorithm == std::string("SIFT") || algorithm == std::string("SURF") ? "1" : "4";
    const ProcessResult result = runEngine({flat, flat, algorithm, matcher});
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_NE(result.output.find("Not enough matches have been found\n"), std::string::npos)
        << result.output;
  }
}

TEST_F(EngineRunTest, DifferentGroundIsNoMatchForAnyDetector) {
  // Ratio-test survivors exist on any pair; RANSAC then agrees with a handful of them by
  // chance, and affine simulation repeats each of them from several views. None of that may
  // pass for a match.
  const std::string other = dir_.file("other.jpg");
  fs::copy_file(testing::testImagePath("aero1.jpg"), other);
  const std::pair<const char*, const char*> detectors[] = {
      {"SIFT", "1"},  {"ASIFT", "1"}, {"SURF", "1"}, {"KAZE", "1"},
      {"AKAZE", "4"}, {"BRISK", "4"}, {"ORB", "4"},  {"FAST-FREAK", "4"}};
  for (const auto& [algorithm, matcher] : detectors) {
    SCOPED_TRACE(algorithm);
    const ProcessResult result = runEngine({base_, other, algorithm, matcher});
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.output.find("DONE!"), std::string::npos) << result.output;
    // Once the count of matching points is printed, the refusal after it names the check that
    // failed with that same count, instead of saying there were too few.
    std::smatch counted;
    if (std::regex_search(result.output, counted,
                          std::regex("### Matching points: *([0-9]+) ###\n(.*)\n$"))) {
      EXPECT_TRUE(std::regex_match(
          counted[2].str(),
          std::regex("No match: .*of the " + counted[1].str() + " matching points.*")))
          << result.output;
    } else {
      EXPECT_TRUE(result.output.ends_with("Not enough matches have been found\n")) << result.output;
    }
    for (const char* suffix : {".txt", "_corners.txt", "_HOM.jpg"}) {
      EXPECT_FALSE(fs::exists(dir_.file(std::string("other") + suffix))) << suffix;
    }
  }
}

// The corners file's outline as the homography that carries the photo's corners onto it.
cv::Mat cornersHomography(const std::string& path, cv::Size photoSize) {
  std::istringstream lines(testing::readFile(path));
  std::vector<cv::Point2f> outline;
  std::string line;
  while (outline.size() < 4 && std::getline(lines, line)) {
    const std::size_t comma = line.find(',');
    outline.emplace_back(std::stof(line.substr(0, comma)), std::stof(line.substr(comma + 1)));
  }
  const auto w = float(photoSize.width);
  const auto h = float(photoSize.height);
  return cv::getPerspectiveTransform(std::vector<cv::Point2f>{{0, 0}, {w, 0}, {w, h}, {0, h}},
                                     outline);
}

TEST_F(EngineRunTest, APhotoOfAFewBasePixelsEnlargedMatches) {
  // A photo far sharper than the base (a drone photo against a regional orthophoto) covers a
  // few dozen base pixels: here 60 x 60 of them enlarged 11 times, under 1 % of its own area.
  const cv::Size size(660, 660);
  const cv::Mat truth = (cv::Mat_<double>(3, 3) << 1 / 11.0, 0, 150, 0, 1 / 11.0, 170, 0, 0, 1);
  const cv::Mat base = cv::imread(base_, cv::IMREAD_GRAYSCALE);
  const std::string photo = dir_.file("enlarged.png");
  ASSERT_TRUE(cv::imwrite(photo, testing::resampleThrough(base, truth, size)));
  const ProcessResult result = runEngine({base_, photo, "SIFT", "1"});
  ASSERT_EQ(result.status, 0) << result.output;
  const cv::Mat found = cornersHomography(dir_.file("enlarged_corners.txt"), size);
  const double error = testing::maxCornerError(found, truth, size);
  EXPECT_LE(error, 0.5);
  RecordProperty("max_corner_error_base_pixels", std::to_string(error));
}

// Every file under `folder` with its bytes, links as "-> target".
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = testing::readFile(entry.path().string());
    }
  }
  return files;
}

TEST_F(EngineRunTest, NeverWritesOverAnInput) {
  struct Case {
    const char* name;
    // Lays out the folder from the sample base (base.tif) and photo (photo.jpg) already in it
    // and gives the base and dataset arguments.
    std::function<std::pair<std::string, std::string>(const fs::path&)> arrange;
  };
  const Case cases[] = {
      {"base named like the warped photo",
       [](const fs::path& d) {
         fs::rename(d / "base.tif", d / "photo_HOM.jpg");
         return std::pair{(d / "photo_HOM.jpg").string(), (d / "photo.jpg").string()};
       }},
      {"base named like the corners file",
       [](const fs::path& d) {
         fs::rename(d / "base.tif", d / "photo_corners.txt");
         return std::pair{(d / "photo_corners.txt").string(), (d / "photo.jpg").string()};
       }},
      {"dataset named like its points file",
       [](const fs::path& d) {
         fs::rename(d / "photo.jpg", d / "photo.txt");
         return std::pair{(d / "base.tif").string(), (d / "photo.txt").string()};
       }},
      {"output a symbolic link to the base",
       [](const fs::path& d) {
         fs::create_symlink("base.tif", d / "photo_HOM.jpg");
         return std::pair{(d / "base.tif").string(), (d / "photo.jpg").string()};
       }},
      {"output a hard link to the photo",
       [](const fs::path& d) {
         fs::create_hard_link(d / "photo.jpg", d / "photo_corners.txt");
         return std::pair{(d / "base.tif").string(), (d / "photo.jpg").string()};
       }},
      {"base reached through a linked folder",
       [](const fs::path& d) {
         fs::rename(d / "base.tif", d / "photo.txt");
         fs::create_directory_symlink(".", d / "alias");
         return std::pair{(d / "alias" / "photo.txt").string(), (d / "photo.jpg").string()};
       }},
  };
  const testing::SamplePair pair = testing::samplePair();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir run;
    fs::copy_file(pair.basePath, run.path() / "base.tif");
    fs::copy_file(pair.photoPath, run.path() / "photo.jpg");
    const auto [base, dataset] = c.arrange(run.path());
    const auto before = snapshot(run.path());
    const ProcessResult result = runEngine({base, dataset, "SIFT", "1"});
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_TRUE(std::regex_match(result.output,
                                 std::regex("The output file \".*\" would overwrite the input "
                                            "image \".*\": the engine never writes over its "
                                            "inputs\\. Rename the image or move it to another "
                                            "folder\\.\n")))
        << result.output;
    EXPECT_EQ(snapshot(run.path()), before);
  }
}

// Archives made on Windows hold names with backslashes; on Linux they are one name, and the
// outputs named from it stay beside it instead of landing on the user's files elsewhere.
TEST_F(EngineRunTest, OutputsStayBesideAnImageWhateverItsName) {
  const fs::path sub = dir_.path() / "a.b";
  fs::create_directory(sub);
  std::ofstream(dir_.file("notes.txt")) << "the user's notes";
  const std::string names[] = {"..\\notes.jpg", "back\\slash.jpg", "img"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path photo = sub / name;
    fs::copy_file(photo_, photo);
    const auto before = snapshot(dir_.path());
    const ProcessResult result = runEngine({base_, photo.string(), "SIFT", "1"});
    ASSERT_EQ(result.status, 0) << result.output;
    auto after = snapshot(dir_.path());
    for (const char* suffix : {".txt", "_corners.txt"}) {
      const std::string written = "a.b/" + fs::path(name).stem().string() + suffix;
      EXPECT_EQ(after.erase(written), 1u) << written;
    }
    const std::string warped = name.size() < 4 ? name : name.substr(0, name.size() - 4);
    EXPECT_EQ(after.erase("a.b/" + warped + "_HOM.jpg"), 1u);
    EXPECT_EQ(after, before);
    fs::remove(photo);
    for (const auto& entry : fs::directory_iterator(sub)) fs::remove(entry.path());
  }
  EXPECT_EQ(testing::readFile(dir_.file("notes.txt")), "the user's notes");
}

TEST_F(EngineRunTest, RefusedImagesStopBeforeDecoding) {
  // A real small JPEG whose frame header declares 65500 x 65500 pixels: decoding it would ask
  // for 4.3 GB, more than the address space the engine is given here.
  std::vector<unsigned char> encoded;
  cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC1, cv::Scalar(90)), encoded);
  std::string bomb(encoded.begin(), encoded.end());
  bomb.replace(bomb.find("\xFF\xC0") + 5, 4, "\xFF\xDC\xFF\xDC");
  std::ofstream(dir_.file("bomb.jpg"), std::ios::binary) << bomb;
  ASSERT_EQ(mkfifo(dir_.file("pipe.tif").c_str(), 0600), 0);

  const std::pair<std::string, std::string> cases[] = {
      {dir_.file("bomb.jpg"),
       "declares 65500 x 65500 pixels (4290250000), more than the limit of 1073741824 pixels "
       "(OPENCV_IO_MAX_IMAGE_PIXELS)"},
      {dir_.file("pipe.tif"), "is a named pipe, not an image file"},
  };
  for (const auto& [image, reason] : cases) {
    for (const bool asBase : {true, false}) {
      SCOPED_TRACE(image + (asBase ? " as base" : " as dataset"));
      const ProcessResult result = runEngine(
          {asBase ? image : base_, asBase ? photo_ : image, "SIFT", "1"}, rlim_t(1) << 30);
      EXPECT_EQ(result.status, kFailureStatus);
      EXPECT_EQ(result.output, "Image refused: \"" + image + "\" " + reason + "\n");
      EXPECT_FALSE(anyOutputExists());
    }
  }
}

}  // namespace
}  // namespace kartilo::featmatch

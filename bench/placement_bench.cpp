// Each detector of the engine on three kinds of pair, through the engine's own program as the
// georeferencing program starts it: whether it matches, how far from the truth it places the
// photo, and its wall and processor time.
//   oblique    aero1.jpg on aero3.jpg, two oblique aerial photographs of one town from
//              different sides; truth: the homography through places marked by hand
//              (featmatch/testdata/aero1_to_aero3_marks.txt), error averaged over the area the
//              marks span;
//   viewpoint  the sample base enlarged twice, seen by a camera turned about 40 degrees off the
//              vertical (the far side at half the near side's scale), exact resampling;
//   exact      a 1.4-megapixel pair from aero1.jpg enlarged (held out of every tuning), turned
//              20 degrees, scaled 0.85, slightly tilted, exact resampling.
// Errors of the last two are the mean over an 11 x 11 grid on the photo, in base pixels.
// Usage: build/bin/placement_bench [runs]   (median of `runs` runs, default 3)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Pair {
  std::string name;
  std::string base;
  std::string photo;
  cv::Size photoSize;
  cv::Mat truth;                  // photo -> base
  std::vector<cv::Point2f> area;  // polygon of photo pixels the error is taken over
};

cv::Mat view(cv::Size size, cv::Point2d centre, double degrees, double scale, double tiltX,
             double tiltY) {
  const double r = degrees * CV_PI / 180;
  const cv::Matx33d toCentre(1, 0, -size.width / 2.0, 0, 1, -size.height / 2.0, 0, 0, 1);
  const cv::Matx33d turn(scale * std::cos(r), scale * std::sin(r), 0, -scale * std::sin(r),
                         scale * std::cos(r), 0, 0, 0, 1);
  const cv::Matx33d tilt(1, 0, 0, 0, 1, 0, tiltX, tiltY, 1);
  const cv::Matx33d place(1, 0, centre.x, 0, 1, centre.y, 0, 0, 1);
  cv::Matx33d h = place * tilt * turn * toCentre;
  return cv::Mat(h * (1.0 / h(2, 2)));
}

std::vector<cv::Point2f> wholeImage(cv::Size size) {
  return {{0, 0},
          {float(size.width), 0},
          {float(size.width), float(size.height)},
          {0, float(size.height)}};
}

Pair exactPair(const std::string& name, const cv::Mat& base, const cv::Mat& truth, cv::Size size,
               const fs::path& dir) {
  cv::Mat photo;
  cv::warpPerspective(base, photo, truth, size, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP);
  Pair pair{name,
            (dir / (name + "_base.png")).string(),
            (dir / (name + "_photo.png")).string(),
            size,
            truth,
            wholeImage(size)};
  cv::imwrite(pair.base, base);
  cv::imwrite(pair.photo, photo);
  return pair;
}

std::vector<Pair> makePairs(const fs::path& dir) {
  const std::string testdata = KARTILO_FEATMATCH_TESTDATA_DIR;
  std::vector<Pair> pairs;

  std::ifstream marks(testdata + "/aero1_to_aero3_marks.txt");
  std::vector<cv::Point2f> aero1;
  std::vector<cv::Point2f> aero3;
  for (std::string line; std::getline(marks, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream values(line);
    cv::Point2f a, b;
    values >> a.x >> a.y >> b.x >> b.y;
    aero1.push_back(a);
    aero3.push_back(b);
  }
  std::vector<cv::Point2f> hull;
  cv::convexHull(aero1, hull);
  fs::copy_file(testdata + "/aero3.jpg", dir / "oblique_base.jpg");
  fs::copy_file(testdata + "/aero1.jpg", dir / "oblique_photo.jpg");
  pairs.push_back({"oblique",
                   (dir / "oblique_base.jpg").string(),
                   (dir / "oblique_photo.jpg").string(),
                   {640, 480},
                   cv::findHomography(aero1, aero3, 0),
                   hull});

  const cv::Mat sample =
      cv::imread(std::string(KARTILO_SAMPLES_DIR) + "/olinda_base.tif", cv::IMREAD_GRAYSCALE);
  cv::Mat city;
  cv::resize(sample, city, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
  const cv::Size tilted(480, 400);
  pairs.push_back(exactPair(
      "viewpoint", city, view(tilted, {city.cols / 2.0, city.rows / 2.0}, 25, 1.0, 0.0011, 0.0004),
      tilted, dir));

  cv::Mat aerial;
  cv::resize(cv::imread(testdata + "/aero1.jpg", cv::IMREAD_GRAYSCALE), aerial,
             cv::Size(1400, 1050), 0, 0, cv::INTER_CUBIC);
  const cv::Size exact(1150, 950);
  pairs.push_back(
      exactPair("exact", aerial, view(exact, {700, 525}, 20, 0.85, 0.0002, -0.0002), exact, dir));
  return pairs;
}

double childProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
  bool matched = false;
  double error = 0;
  double wall = 0;
  double processor = 0;
};

// Mean distance over points every 4 pixels inside the pair's area.
double meanError(const cv::Mat& estimated, const Pair& pair) {
  const cv::Rect box = cv::boundingRect(pair.area);
  const int step = std::max(4, std::max(box.width, box.height) / 10);
  std::vector<cv::Point2f> grid;
  for (int y = box.y; y <= box.y + box.height; y += step) {
    for (int x = box.x; x <= box.x + box.width; x += step) {
      if (cv::pointPolygonTest(pair.area, cv::Point2f(float(x), float(y)), false) >= 0) {
        grid.emplace_back(float(x), float(y));
      }
    }
  }
  std::vector<cv::Point2f> a, b;
  cv::perspectiveTransform(grid, a, estimated);
  cv::perspectiveTransform(grid, b, pair.truth);
  double sum = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) sum += cv::norm(a[i] - b[i]);
  return sum / double(grid.size());
}

Outcome runOnce(const Pair& pair, const std::string& algorithm, const std::string& matcher,
                const fs::path& dir) {
  const fs::path photo = dir / ("run_" + fs::path(pair.photo).filename().string());
  fs::remove(photo);
  fs::copy_file(pair.photo, photo);
  const fs::path corners = fs::path(photo).replace_extension().string() + "_corners.txt";
  fs::remove(corners);
  const std::string command = std::string("'") + KARTILO_FEATMATCH_EXE + "' '" + pair.base + "' '" +
                              photo.string() + "' " + algorithm + " " + matcher +
                              " > /dev/null 2>&1";
  Outcome outcome;
  const double processorBefore = childProcessorSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  outcome.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.processor = childProcessorSeconds() - processorBefore;
  if (status != 0 || !fs::exists(corners)) return outcome;
  std::ifstream text(corners);
  std::vector<cv::Point2f> projected;
  for (std::string line; std::getline(text, line) && projected.size() < 4;) {
    const auto comma = line.find(',');
    projected.emplace_back(std::stof(line.substr(0, comma)), std::stof(line.substr(comma + 1)));
  }
  outcome.matched = true;
  outcome.error =
      meanError(cv::getPerspectiveTransform(wholeImage(pair.photoSize), projected), pair);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path dir = fs::temp_directory_path() / ("placement-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<Pair> pairs = makePairs(dir);
  const std::vector<std::pair<std::string, std::string>> detectors = {
      {"SIFT", "1"},  {"ASIFT", "1"}, {"SURF", "1"}, {"KAZE", "1"},
      {"AKAZE", "4"}, {"BRISK", "4"}, {"ORB", "4"},  {"FAST-FREAK", "4"}};

  std::cout << "| detector |";
  for (const Pair& pair : pairs) std::cout << " " << pair.name << " |";
  std::cout << "\n|---|";
  for (std::size_t i = 0; i < pairs.size(); ++i) std::cout << "---|";
  std::cout << "\n" << std::fixed;
  for (const auto& [algorithm, matcher] : detectors) {
    std::cout << "| " << algorithm << " |" << std::flush;
    for (const Pair& pair : pairs) {
      std::vector<Outcome> outcomes;
      for (int r = 0; r < runs; ++r) outcomes.push_back(runOnce(pair, algorithm, matcher, dir));
      std::sort(outcomes.begin(), outcomes.end(),
                [](const Outcome& a, const Outcome& b) { return a.wall < b.wall; });
      const Outcome& median = outcomes[outcomes.size() / 2];
      std::cout << " " << (median.matched ? "" : "no match, ") << std::setprecision(2);
      if (median.matched) std::cout << median.error << " px, ";
      std::cout << median.wall << " s (" << median.processor << " s CPU) |" << std::flush;
    }
    std::cout << "\n";
  }
  fs::remove_all(dir);
  return 0;
}

// Learns the default FREAK pairs the way Alahi et al. did: describe many keypoints with every
// pair of the pattern, rank the pairs by how evenly they split the keypoints (variance), then
// keep the best and add pairs in rank order that correlate weakly with all pairs kept so far.
// The correlation bound starts tight and is relaxed until 512 pairs pass.
//
// The paper found its selection coming out coarse to fine, peripheral fields first. With this
// pattern and these images it comes out slightly the other way, so the kept pairs are put in
// coarse-to-fine order afterwards: by the rings of their two fields, outermost first, the
// selection order kept among equals. Matching by Hamming distance is indifferent to bit order;
// the order matters to a matcher that looks at the coarse bytes first.
//
// Usage: freak_pair_training <output.inc> <image>...
// Images are read in grey; colour is converted and other depths stretched to 8 bits. The
// committed table was made from the project's Landsat scene, its elevation model and the sample
// pair cut from that scene, the six Landsat bands exported first because OpenCV cannot read a
// six-band TIFF:
//   for b in 1 2 3 4 5 6; do
//     gdal_translate -q -b $b -of PNG /work/shared/data/L7_ETMs.tif /tmp/L7_ETMs_band$b.png
//   done
//   freak_pair_training featmatch/freak_pairs.inc /tmp/L7_ETMs_band?.png
//     /work/shared/data/olinda_dem_utm25s.tif data/samples/olinda_base.tif
//     data/samples/olinda_photo.jpg   (one command line)
// The aerial photographs aero1.jpg and aero3.jpg (one scene seen twice) are held out: the FREAK
// tests match aero1.jpg, and only an image the table was not learnt from shows whether it
// carries over to other imagery.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "featmatch/freak.h"

namespace {

using kartilo::featmatch::Freak;

// Shrinking shows the pairs the coarser structure that larger keypoints see; enlarging, the
// smooth interpolated images the toolkit meets when a small base is resampled.
constexpr double kTrainingScales[] = {1.5, 1.0, 0.70710678118654752, 0.5};
// Keypoints kept per image and scale, so that no single image dominates the statistics.
constexpr int kKeypointsPerView = 1500;
constexpr unsigned kSeed = 20120616;

cv::Mat readGrey(const std::string& path) {
  const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED | cv::IMREAD_ANYDEPTH);
  if (image.empty()) throw std::runtime_error("cannot read " + path);
  cv::Mat grey = image;
  if (image.channels() == 3) cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  if (image.channels() == 4) cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
  if (grey.channels() != 1) throw std::runtime_error("unexpected channel count in " + path);
  if (grey.depth() != CV_8U) {
    cv::Mat stretched;
    cv::normalize(grey, stretched, 0, 255, cv::NORM_MINMAX, CV_8U);
    grey = stretched;
  }
  return grey;
}

// One bit column per candidate pair, packed 64 keypoints a word.
struct BitColumns {
  int keypoints = 0;
  std::vector<std::vector<std::uint64_t>> columns =
      std::vector<std::vector<std::uint64_t>>(Freak::kPatternPairs);

  void append(const cv::Mat& low, const cv::Mat& high) {
    for (int r = 0; r < low.rows; ++r) {
      const int word = keypoints / 64;
      const std::uint64_t mask = std::uint64_t(1) << (keypoints % 64);
      for (int pair = 0; pair < Freak::kPatternPairs; ++pair) {
        const int bit = pair < Freak::kDescriptorBits ? pair : pair - Freak::kDescriptorBits;
        const cv::Mat& rows = pair < Freak::kDescriptorBits ? low : high;
        std::vector<std::uint64_t>& column = columns[pair];
        if (int(column.size()) <= word) column.push_back(0);
        if ((rows.at<std::uint8_t>(r, bit / 8) >> (bit % 8)) & 1) column[word] |= mask;
      }
      ++keypoints;
    }
  }
};

int ones(const std::vector<std::uint64_t>& a) {
  int total = 0;
  for (std::uint64_t word : a) total += std::popcount(word);
  return total;
}

int onesTogether(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  int total = 0;
  for (size_t i = 0; i < a.size(); ++i) total += std::popcount(a[i] & b[i]);
  return total;
}

// Greedy selection under a correlation bound; fewer than 512 pairs when the bound is too tight.
std::vector<int> selectPairs(const std::vector<int>& ranked, const cv::Mat& correlation,
                             double bound) {
  std::vector<int> selected = {ranked.front()};
  for (size_t i = 1; i < ranked.size() && selected.size() < size_t(Freak::kDescriptorBits); ++i) {
    const int candidate = ranked[i];
    const bool independent = std::all_of(selected.begin(), selected.end(), [&](int kept) {
      return std::abs(correlation.at<double>(candidate, kept)) < bound;
    });
    if (independent) selected.push_back(candidate);
  }
  return selected;
}

// 0 for the outermost ring up to 7 for the centre.
int ring(int point) { return point == 0 ? 7 : (point - 1) / 6; }

int pairRings(int pair) {
  const auto [first, second] = Freak::patternPair(pair);
  return ring(first) + ring(second);
}

// Mean ring of the fields in each quarter of a pair list.
std::string quarterRings(const std::vector<int>& pairs) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2);
  const int quarter = int(pairs.size()) / 4;
  for (int q = 0; q < 4; ++q) {
    double sum = 0.0;
    for (int i = q * quarter; i < (q + 1) * quarter; ++i) sum += pairRings(pairs[i]);
    text << (q ? ", " : "") << sum / (2.0 * quarter);
  }
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <output.inc> <image>...\n";
    return 2;
  }
  try {
    std::vector<int> low(Freak::kDescriptorBits);
    std::vector<int> high(Freak::kDescriptorBits, 0);
    std::iota(low.begin(), low.end(), 0);
    std::iota(high.begin(), high.begin() + (Freak::kPatternPairs - Freak::kDescriptorBits),
              Freak::kDescriptorBits);
    const cv::Ptr<Freak> lowFreak = Freak::create(true, true, 22.0f, 4, low);
    const cv::Ptr<Freak> highFreak = Freak::create(true, true, 22.0f, 4, high);
    const cv::Ptr<cv::FastFeatureDetector> fast =
        cv::FastFeatureDetector::create(10, true, cv::FastFeatureDetector::TYPE_9_16);
    std::mt19937 random(kSeed);

    BitColumns bits;
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) {
      const cv::Mat grey = readGrey(argv[i]);
      names.push_back(std::filesystem::path(argv[i]).filename().string());
      for (double scale : kTrainingScales) {
        cv::Mat view;
        cv::resize(grey, view, cv::Size(), scale, scale,
                   scale < 1.0 ? cv::INTER_AREA : cv::INTER_CUBIC);
        std::vector<cv::KeyPoint> keypoints;
        fast->detect(view, keypoints);
        std::shuffle(keypoints.begin(), keypoints.end(), random);
        if (keypoints.size() > size_t(kKeypointsPerView)) keypoints.resize(kKeypointsPerView);
        std::vector<cv::KeyPoint> highKeypoints = keypoints;
        cv::Mat lowRows;
        cv::Mat highRows;
        lowFreak->compute(view, keypoints, lowRows);
        highFreak->compute(view, highKeypoints, highRows);
        if (lowRows.rows != highRows.rows) throw std::logic_error("descriptions disagree");
        bits.append(lowRows, highRows);
        std::cout << names.back() << " x" << scale << ": " << lowRows.rows << " keypoints\n";
      }
    }
    std::cout << bits.keypoints << " keypoints in all\n";
    if (bits.keypoints < 1000) throw std::runtime_error("too few keypoints to learn from");

    const double n = bits.keypoints;
    std::vector<double> mean(Freak::kPatternPairs);
    for (int p = 0; p < Freak::kPatternPairs; ++p) mean[p] = ones(bits.columns[p]) / n;
    std::vector<int> ranked(Freak::kPatternPairs);
    std::iota(ranked.begin(), ranked.end(), 0);
    std::stable_sort(ranked.begin(), ranked.end(), [&](int a, int b) {
      return std::abs(mean[a] - 0.5) < std::abs(mean[b] - 0.5);
    });

    cv::Mat correlation(Freak::kPatternPairs, Freak::kPatternPairs, CV_64F, cv::Scalar(0));
    for (int a = 0; a < Freak::kPatternPairs; ++a) {
      const double spreadA = std::sqrt(mean[a] * (1.0 - mean[a]));
      for (int b = 0; b < a; ++b) {
        const double spreadB = std::sqrt(mean[b] * (1.0 - mean[b]));
        double r = 1.0;  // a constant column is useless: treat it as fully correlated
        if (spreadA > 0.0 && spreadB > 0.0) {
          const double together = onesTogether(bits.columns[a], bits.columns[b]) / n;
          r = (together - mean[a] * mean[b]) / (spreadA * spreadB);
        }
        correlation.at<double>(a, b) = correlation.at<double>(b, a) = r;
      }
    }

    double bound = 0.0;
    std::vector<int> selected;
    for (int percent = 5; percent <= 100; ++percent) {
      bound = percent / 100.0;
      selected = selectPairs(ranked, correlation, bound);
      if (selected.size() == size_t(Freak::kDescriptorBits)) break;
    }
    if (selected.size() != size_t(Freak::kDescriptorBits)) {
      throw std::runtime_error("no correlation bound yields 512 pairs");
    }
    const std::string selectionRings = quarterRings(selected);
    std::stable_sort(selected.begin(), selected.end(),
                     [](int a, int b) { return pairRings(a) < pairRings(b); });
    const std::string tableRings = quarterRings(selected);

    std::ofstream out(argv[1]);
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
    out << "// Generated by featmatch/tools/freak_pair_training, which says how to run it; edit "
           "that\n"
        << "// program, not this file. The default FREAK pairs {first, second} in pattern point\n"
        << "// numbers (see freak.h), coarse to fine. Trained on " << bits.keypoints
        << " FAST keypoints (threshold 10,\n"
        << "// non-maximum suppression, at most " << kKeypointsPerView
        << " per view) of these images, each also resized by\n"
        << "// 1.5, 0.71 and 0.5:";
    int column = 22;
    for (const std::string& name : names) {
      if (column + int(name.size()) + 1 > 99) {
        out << "\n//";
        column = 2;
      }
      out << ' ' << name;
      column += int(name.size()) + 1;
    }
    out << "\n"
        << "// Correlation bound reached: " << std::fixed << std::setprecision(2) << bound
        << ". Mean ring of the fields per quarter of the\n"
        << "// table (0 outermost, 7 the centre): " << tableRings
        << "; in selection order they were\n"
        << "// " << selectionRings << ".\n";
    for (int i = 0; i < Freak::kDescriptorBits; ++i) {
      const auto [first, second] = Freak::patternPair(selected[i]);
      out << '{' << first << ", " << second << "}," << ((i % 8 == 7) ? "\n" : " ");
    }
    std::cout << "correlation bound " << bound << ", mean ring per quarter " << tableRings
              << " (in selection order " << selectionRings << ")\nwrote " << argv[1] << "\n";
  } catch (const std::exception& error) {
    std::cerr << "freak_pair_training: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

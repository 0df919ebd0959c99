#include "featmatch/run_flow.h"

#include <cstdio>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>

#include "featmatch/base_index.h"
#include "featmatch/descriptor_matching.h"
#include "featmatch/feature_catalogue.h"
#include "featmatch/grey_image_io.h"
#include "featmatch/homography.h"
#include "featmatch/image_agreement.h"
#include "featmatch/image_limits.h"
#include "featmatch/match_acceptance.h"
#include "featmatch/match_refusal.h"
#include "featmatch/output_files.h"
#include "featmatch/run_report.h"

namespace kartilo::featmatch {
namespace {

constexpr const char* kUsage =
    "Usage:\nfeatmatch <image1> <image2> <SIFT_algorithm> <SIFT_method>\n\n";
constexpr const char* kNotEnoughMatches = "Not enough matches have been found";
// What --help adds to the usage line; the four arguments themselves are a fixed contract.
constexpr const char* kHelp =
    "Finds the dataset image <image2> on the base image <image1> and writes, beside <image2>,\n"
    "the matched points (<name>.txt), the projected corners (<name>_corners.txt) and a warped\n"
    "copy (<name>_HOM.jpg).\n\n"
    "  <SIFT_algorithm>  SIFT, ASIFT, SURF, AKAZE, KAZE, ORB, BRISK or FAST-FREAK\n"
    "  <SIFT_method>     1 FLANN, 2 brute force (L2), 3 brute force L1, 4 brute force\n"
    "                    Hamming, 5 Hamming with look-up table, 6 brute force squared L2\n\n"
    "  --base-index FILE  after the four arguments: the base image's features are read from\n"
    "                    FILE when it holds them for this image, detector and engine, and\n"
    "                    are otherwise detected and written to it for the next run\n"
    "  --no-warped-copy  after the four arguments: no <name>_HOM.jpg (a caller that only\n"
    "                    wants the corners saves the warp and the encoding)\n\n"
    "Exit status 0 after DONE!, 255 on every failure. featmatch --version prints the version.\n";

std::int64_t elapsedSeconds(StartInstant start) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  return nanoseconds.count() / 1000000000;
}

std::vector<cv::Point2f> inlierPositions(const std::vector<cv::Point2f>& points,
                                         const std::vector<unsigned char>& inlierFlags) {
  std::vector<cv::Point2f> inliers;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (inlierFlags[i]) inliers.push_back(points[i]);
  }
  return inliers;
}

// What the engine says instead of writing its files when the checks of match_acceptance.h and
// image_agreement.h do not take the placement; nothing when they do.
std::optional<std::string> refusalOf(const HomographyEstimate& estimate,
                                     const MatchedPoints& points, const cv::Mat& base,
                                     const cv::Mat& dataset, std::size_t goodMatches) {
  const MatchJudgement judgement =
      judgeMatch(estimate, points.dataset, points.base, dataset.size());
  if (judgement.verdict != MatchVerdict::kAccepted) return refusalLine(judgement, goodMatches);
  const ImageAgreement agreement = measureImageAgreement(
      base, dataset, estimate.homography, inlierPositions(points.dataset, estimate.inlierFlags));
  if (!imagesAgree(agreement)) return refusalLine(agreement, judgement.inliers, goodMatches);
  return std::nullopt;
}

void removeOutputs(const OutputPaths& paths) {
  std::remove(paths.matchingPoints.c_str());
  std::remove(paths.warpedImage.c_str());
  std::remove(paths.corners.c_str());
}

// Writes the three files, the corners file last, since its presence tells the caller that the
// run completed. A file that cannot be written takes the others of this run with it, so that
// no half-written result is mistaken for a whole one.
void writeOutputs(const OutputPaths& paths, const MatchedPoints& points,
                  const HomographyEstimate& estimate, const cv::Mat& base, const cv::Mat& dataset,
                  bool warpedCopy) {
  try {
    writeTextFile(paths.matchingPoints,
                  matchingPointsText(points.base, points.dataset, estimate.inlierFlags));
    if (warpedCopy) {
      cv::Mat warped;
      cv::warpPerspective(dataset, warped, estimate.homography, base.size(), cv::INTER_LINEAR,
                          cv::BORDER_CONSTANT, cv::Scalar::all(0));
      if (!writeGreyJpeg(paths.warpedImage, warped)) {
        throw std::runtime_error("Cannot write the output file \"" + paths.warpedImage + "\"");
      }
    }
    writeTextFile(paths.corners, cornersText(projectCorners(estimate.homography, dataset.size())));
  } catch (...) {
    removeOutputs(paths);
    throw;
  }
}

// An indexed base is a whole level of a large base, where most keypoints have no counterpart in
// the photo: a ratio test among the photo's few keypoints would let thousands of them through.
// The photo's keypoints look for their rival among the base's instead. The matches keep the
// base's keypoint as query, as the rest of the run expects. FLANN would build its trees over
// the whole level's descriptors for every photo to answer a few hundred queries; the exact
// search costs less (a 131-pixel photo on a level of 69000 SIFT keypoints: 0.66 s of processor
// time for the whole engine instead of 0.93 s) and finds the neighbours FLANN approximates.
std::vector<cv::DMatch> photoToBaseMatches(cv::Ptr<cv::DescriptorMatcher> matcher,
                                           const FeatureSets& features) {
  if (dynamic_cast<const cv::FlannBasedMatcher*>(matcher.get()) != nullptr &&
      features.base.descriptors.type() == CV_32F) {
    matcher = cv::BFMatcher::create(cv::NORM_L2);
  }
  RatioTestMatcher reverse(std::move(matcher));
  reverse.prepare(features.base.descriptors);
  std::vector<cv::DMatch> matches = reverse.match(features.dataset.descriptors);
  for (cv::DMatch& match : matches) std::swap(match.queryIdx, match.trainIdx);
  return matches;
}

// The base's features through the index at `indexPath`; the line it prints says whether they
// were computed, so that a run can tell that a later one reused them.
BaseFeaturesSource indexedBaseFeatures(const std::string& indexPath, const std::string& basePath,
                                       const std::string& detector, const cv::Mat& base,
                                       std::ostream& out) {
  return [=, &base, &out](const std::function<ImageFeatures()>& detect) {
    const BaseIndexKey key = baseIndexKey(detector, basePath, base.cols, base.rows);
    auto [features, use] = baseFeaturesFromIndex(indexPath, key, detect);
    out << (use == BaseIndexUse::kRead ? "Base features read from the index \""
                                       : "Base features computed and written to the index \"")
        << indexPath << "\" (" << features.keypoints.size() << " keypoints)" << std::endl;
    return features;
  };
}

int runStages(const std::vector<std::string>& arguments, std::ostream& out, StartInstant start) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    out << kUsage << kHelp;
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    out << "featmatch " << KARTILO_PROJECT_VERSION << "\n";
    return 0;
  }
  std::optional<std::string> indexPath;
  bool warpedCopy = true;
  bool understood = arguments.size() >= 4;
  for (std::size_t i = 4; understood && i < arguments.size(); ++i) {
    if (arguments[i] == "--base-index" && i + 1 < arguments.size()) {
      indexPath = arguments[++i];
    } else if (arguments[i] == "--no-warped-copy") {
      warpedCopy = false;
    } else {
      understood = false;
    }
  }
  if (!understood) {
    out << "\nMissing parameters!\n" << kUsage;
    return -1;
  }
  const bool withIndex = indexPath.has_value();
  const OutputPaths outputs = outputPathsFor(arguments[1]);
  if (const std::optional<OutputOverInput> clash =
          findOutputOverInput(outputs, {arguments[0], arguments[1]})) {
    out << "The output file \"" << clash->output << "\" would overwrite the input image \""
        << clash->input << "\": the engine never writes over its inputs. Rename the image or "
        << "move it to another folder." << std::endl;
    return -1;
  }
  cv::Mat base;
  cv::Mat dataset;
  try {
    base = readGreyImage(arguments[0]);
    dataset = readGreyImage(arguments[1]);
  } catch (const ImageRefused& refused) {
    out << "Image refused: " << refused.what() << std::endl;
    return -1;
  }
  if (base.empty() || dataset.empty()) {
    out << "Could not open or find the image!\nMake sure that both images exist.\n" << std::endl;
    out << "\nThis program uses features2d detector, descriptor extractor and simple matcher\n"
           "with SURF desriptor.\n\n"
        << kUsage;
    return -1;
  }

  const cv::Ptr<cv::DescriptorMatcher> matcher = createMatcher(arguments[3]);
  if (!matcher) {
    out << "Unknown matcher \"" << arguments[3] << "\": the accepted values are 1 to 6."
        << std::endl;
    return -1;
  }

  // The dataset side of the matcher is made ready (FLANN's index built) while the base image
  // may still be worked on.
  RatioTestMatcher ratioTest(matcher);
  const std::optional<FeatureSets> features = extractFeatures(
      arguments[2], base, dataset, out,
      [&ratioTest](const ImageFeatures& data) {
        ratioTest.prepare(data.descriptors, placesForRivals(data));
      },
      withIndex ? indexedBaseFeatures(*indexPath, arguments[0], arguments[2], base, out)
                : BaseFeaturesSource{});
  const std::vector<cv::DMatch> goodMatches =
      !features   ? std::vector<cv::DMatch>{}
      : withIndex ? photoToBaseMatches(createMatcher(arguments[3]), *features)
                  : ratioTest.match(features->base.descriptors);
  if (goodMatches.size() < static_cast<std::size_t>(kMinimumMatches)) {
    out << kNotEnoughMatches << std::endl;
    return -1;
  }

  writeRunReport(out, elapsedSeconds(start), goodMatches.size());

  const MatchedPoints points = matchedPoints(goodMatches, *features);
  const HomographyEstimate estimate =
      estimateHomography(points.dataset, points.base, points.tiltIndex);
  if (const std::optional<std::string> refusal =
          refusalOf(estimate, points, base, dataset, goodMatches.size())) {
    out << *refusal << std::endl;
    return -1;
  }
  writeOutputs(outputs, points, estimate, base, dataset, warpedCopy);
  out << "DONE!\n";
  return 0;
}

}  // namespace

int runFeatmatch(const std::vector<std::string>& arguments, std::ostream& out, StartInstant start) {
  try {
    return runStages(arguments, out, start);
  } catch (const std::exception& error) {
    out << "Standard exception: " << error.what() << std::endl;
  } catch (...) {
    out << "Unhandled exception!" << std::endl;
  }
  return -1;
}

}  // namespace kartilo::featmatch

#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kartilo::featmatch {

// The three files a successful run leaves beside the dataset image.
struct OutputPaths {
  std::string matchingPoints;  // stem + ".txt"
  std::string corners;         // stem + "_corners.txt"
  std::string warpedImage;     // dataset path less its last four characters + "_HOM.jpg"
};

// Every output lies beside the dataset image and is named from its file name alone: the stem
// ends at the last "." of the name (the whole path without one), the warped image's name loses
// at most the name's last four characters (none when the name is shorter). No character of the
// path is rewritten.
std::string outputStem(std::string_view datasetPath);
OutputPaths outputPathsFor(std::string_view datasetPath);

// An output path that names the same file as an input.
struct OutputOverInput {
  std::string output;
  std::string input;
};

// The first of `outputs` that is one of `inputs` as a file (the same file through symbolic or
// hard links or another spelling of the path), if any: writing it would destroy that input.
std::optional<OutputOverInput> findOutputOverInput(const OutputPaths& outputs,
                                                   const std::vector<std::string>& inputs);

// A single-precision value as C's "%g" writes it: six significant digits, no trailing zeros,
// exponent form outside 1e-4 .. 1e6.
std::string formatNumber(float value);

// One line per match: base x, base y, dataset x, dataset y and the inlier flag, separated by
// two spaces; lines end in "\n" and there is none after the last.
std::string matchingPointsText(const std::vector<cv::Point2f>& basePoints,
                               const std::vector<cv::Point2f>& datasetPoints,
                               const std::vector<unsigned char>& inlierFlags);

// "x,y" of the four projected corners and the first one again, one per line.
std::string cornersText(const std::vector<cv::Point2f>& projectedCorners);

// The dataset corners (0,0), (w,0), (w,h), (0,h) carried into the base frame by `homography`.
std::vector<cv::Point2f> projectCorners(const cv::Mat& homography, cv::Size datasetSize);

// Writes `text` to `path` (created or emptied) and throws std::runtime_error naming the file
// when it cannot be created or written.
void writeTextFile(const std::string& path, const std::string& text);

}  // namespace kartilo::featmatch

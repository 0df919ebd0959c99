#include "featmatch/output_files.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <stdexcept>

namespace kartilo::featmatch {

namespace {

// Where the file name begins: after the last separator. A backslash separates only where the
// system says so; on Linux it is a character of the name like any other ("..\\notes.jpg" is one
// file in the current folder, and its outputs stay beside it).
std::size_t nameStart(std::string_view path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("/\\");
#else
  const std::size_t separator = path.rfind('/');
#endif
  return separator == std::string_view::npos ? 0 : separator + 1;
}

}  // namespace

std::string outputStem(std::string_view datasetPath) {
  const std::size_t start = nameStart(datasetPath);
  const std::size_t dot = datasetPath.rfind('.');
  return std::string(dot == std::string_view::npos || dot < start ? datasetPath
                                                                  : datasetPath.substr(0, dot));
}

OutputPaths outputPathsFor(std::string_view datasetPath) {
  const std::string stem = outputStem(datasetPath);
  const std::size_t nameLength = datasetPath.size() - nameStart(datasetPath);
  const std::string_view warpedStem =
      nameLength < 4 ? datasetPath : datasetPath.substr(0, datasetPath.size() - 4);
  return {stem + ".txt", stem + "_corners.txt", std::string(warpedStem) + "_HOM.jpg"};
}

std::optional<OutputOverInput> findOutputOverInput(const OutputPaths& outputs,
                                                   const std::vector<std::string>& inputs) {
  for (const std::string* output :
       {&outputs.matchingPoints, &outputs.warpedImage, &outputs.corners}) {
    for (const std::string& input : inputs) {
      // An output that does not exist yet cannot be an input; equivalent() follows links and
      // compares device and inode.
      std::error_code unused;
      if (std::filesystem::equivalent(*output, input, unused))
        return OutputOverInput{*output, input};
    }
  }
  return std::nullopt;
}

std::string formatNumber(float value) {
  char buffer[32];
  // to_chars with the general format and precision 6 is "%g" without the locale.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

std::string matchingPointsText(const std::vector<cv::Point2f>& basePoints,
                               const std::vector<cv::Point2f>& datasetPoints,
                               const std::vector<unsigned char>& inlierFlags) {
  std::string text;
  for (std::size_t i = 0; i < basePoints.size(); ++i) {
    if (i > 0) text += '\n';
    text += formatNumber(basePoints[i].x) + "  " + formatNumber(basePoints[i].y) + "  " +
            formatNumber(datasetPoints[i].x) + "  " + formatNumber(datasetPoints[i].y) + "  " +
            (inlierFlags.at(i) != 0 ? "1" : "0");
  }
  return text;
}

std::string cornersText(const std::vector<cv::Point2f>& projectedCorners) {
  std::string text;
  for (std::size_t i = 0; i <= projectedCorners.size(); ++i) {
    const cv::Point2f& corner = projectedCorners[i % projectedCorners.size()];
    text += formatNumber(corner.x) + "," + formatNumber(corner.y) + "\n";
  }
  return text;
}

std::vector<cv::Point2f> projectCorners(const cv::Mat& homography, cv::Size datasetSize) {
  const auto w = static_cast<float>(datasetSize.width);
  const auto h = static_cast<float>(datasetSize.height);
  const std::vector<cv::Point2f> corners = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  std::vector<cv::Point2f> projected;
  cv::perspectiveTransform(corners, projected, homography);
  return projected;
}

void writeTextFile(const std::string& path, const std::string& text) {
  // The stream leaves the system's reason in errno ("No space left on device").
  const auto failure = [&path](const char* what) {
    const int error = errno;
    return std::runtime_error(std::string("Cannot ") + what + " the output file \"" + path +
                              "\"" + (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  };
  errno = 0;
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) throw failure("create");
  file << text;
  file.close();
  if (!file) throw failure("write");
}

}  // namespace kartilo::featmatch

#pragma once

#include <QPointF>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace kartilo::sift::testing {

// Where a ground position shows in a photo of scripts/make-relief-pair: its height from the
// pair's elevation model (bilinear between pixel centres, as the photo was rendered), then the
// pinhole camera.
class ReliefTruth {
 public:
  // Empty when a file of the pair cannot be read.
  static std::optional<ReliefTruth> read(const QString& camera, const QString& dem);

  // Photo pixel, corner convention (as the ".points" files count), of a map position.
  QPointF photoPixel(double x, double y) const;
  // The ground's height in metres at a map position.
  double height(double x, double y) const;
  // The camera's projection centre (map x, y and height) and focal length in photo pixels.
  const std::array<double, 3>& centre() const { return centre_; }
  double focal() const { return focal_; }

 private:
  std::array<double, 3> centre_{};
  std::array<double, 9> rotation_{};
  double focal_ = 0.0;
  std::array<double, 2> principal_{};
  std::array<double, 6> geo_{};
  int width_ = 0;
  int height_ = 0;
  std::vector<double> heights_;
};

// Makes the pair with scripts/make-relief-pair in `folder` (a focal length in photo pixels, or
// the script's default when empty). Empty when it was made; else the maker's error, which
// starts with "No module named" when Python's OpenCV binding is missing.
QString makeReliefPair(const QString& folder, const QString& focal = QString());

}  // namespace kartilo::sift::testing

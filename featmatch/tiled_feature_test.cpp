#include "featmatch/tiled_feature.h"

#include <gtest/gtest.h>

#include <iostream>
#include <opencv2/imgproc.hpp>

#include "featmatch/descriptor_matching.h"
#include "featmatch/homography.h"
#include "featmatch/true_frame_feature.h"
#include "test_images.h"

namespace kartilo::featmatch {
namespace {

cv::Ptr<cv::Feature2D> engineSift() { return createTrueFrameSift(0, 3, 0.04, 10, 1.6); }

struct Extraction {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
};

Extraction extract(cv::Feature2D& detector, const cv::Mat& image) {
  Extraction result;
  detector.detectAndCompute(image, cv::noArray(), result.keypoints, result.descriptors);
  return result;
}

struct Match {
  cv::Mat homography;
  int goodMatches = 0;
};

// The engine's steps after extraction: FLANN, ratio test, RANSAC.
Match matchPhoto(const Extraction& base, const Extraction& photo) {
  const std::vector<cv::DMatch> good =
      matchDescriptors(createMatcher("1"), base.descriptors, photo.descriptors);
  std::vector<cv::Point2f> basePoints;
  std::vector<cv::Point2f> photoPoints;
  for (const cv::DMatch& match : good) {
    basePoints.push_back(base.keypoints[match.queryIdx].pt);
    photoPoints.push_back(photo.keypoints[match.trainIdx].pt);
  }
  return {estimateHomography(photoPoints, basePoints).homography, int(good.size())};
}

// Tiles of 256 pixels on a 698 x 704 base: tile borders cross the photo's footprint both ways.
constexpr TileLayout kSmallTiles{0.0, 256, 128, 64};

TEST(TiledFeature, MatchesAsTheWholeImageDoes) {
  const cv::Mat base = testing::enlargedSampleBase(2.0);
  const cv::Size photoSize(420, 320);
  const cv::Mat photoToBase = testing::similarityPlusTilt(
      photoSize, cv::Point2d(base.cols / 2.0, base.rows / 2.0), 25, 1.1, 0.0002, -0.0001);
  const cv::Mat photo = testing::resampleThrough(base, photoToBase, photoSize);

  const cv::Ptr<cv::Feature2D> whole = engineSift();
  TiledFeature tiled(engineSift(), kSmallTiles);
  const Extraction photoFeatures = extract(*whole, photo);
  const Extraction wholeBase = extract(*whole, base);
  const Extraction tiledBase = extract(tiled, base);

  // Nearly every keypoint of the whole image is found, once, where it was.
  ASSERT_EQ(tiledBase.descriptors.rows, int(tiledBase.keypoints.size()));
  int same = 0;
  std::size_t j = 0;
  for (const cv::KeyPoint& keypoint : wholeBase.keypoints) {
    while (j < tiledBase.keypoints.size() && tiledBase.keypoints[j].pt.x < keypoint.pt.x - 1e-3f) {
      ++j;
    }
    for (std::size_t k = j;
         k < tiledBase.keypoints.size() && tiledBase.keypoints[k].pt.x <= keypoint.pt.x + 1e-3f;
         ++k) {
      if (cv::norm(tiledBase.keypoints[k].pt - keypoint.pt) < 1e-3 &&
          std::abs(tiledBase.keypoints[k].size - keypoint.size) < 1e-3f) {
        ++same;
        break;
      }
    }
  }
  const double wholeCount = double(wholeBase.keypoints.size());
  std::cout << "keypoints: whole " << wholeBase.keypoints.size() << ", tiled "
            << tiledBase.keypoints.size() << ", the same " << same << "\n";
  EXPECT_GE(same, 0.97 * wholeCount);
  EXPECT_NEAR(double(tiledBase.keypoints.size()), wholeCount, 0.03 * wholeCount);
  for (std::size_t i = 1; i < tiledBase.keypoints.size(); ++i) {
    const cv::KeyPoint& a = tiledBase.keypoints[i - 1];
    const cv::KeyPoint& b = tiledBase.keypoints[i];
    EXPECT_FALSE(a.pt == b.pt && a.size == b.size && a.angle == b.angle) << "twice at " << a.pt;
  }

  const Match wholeMatch = matchPhoto(wholeBase, photoFeatures);
  const Match tiledMatch = matchPhoto(tiledBase, photoFeatures);
  ASSERT_FALSE(wholeMatch.homography.empty());
  ASSERT_FALSE(tiledMatch.homography.empty());
  const double difference =
      testing::meanGridError(tiledMatch.homography, wholeMatch.homography, photoSize);
  const double tiledError = testing::meanGridError(tiledMatch.homography, photoToBase, photoSize);
  const double wholeError = testing::meanGridError(wholeMatch.homography, photoToBase, photoSize);
  std::cout << "good matches: whole " << wholeMatch.goodMatches << ", tiled "
            << tiledMatch.goodMatches << "; grid error: whole " << wholeError << " px, tiled "
            << tiledError << " px, between them " << difference << " px\n";
  EXPECT_NEAR(tiledMatch.goodMatches, wholeMatch.goodMatches, 0.03 * wholeMatch.goodMatches);
  EXPECT_LE(testing::maxCornerError(tiledMatch.homography, wholeMatch.homography, photoSize), 0.05);
  EXPECT_LE(tiledError, 0.05);
}

TEST(TiledFeature, SmallImagesAndProvidedKeypointsGoWhole) {
  const cv::Mat image = testing::enlargedSampleBase(1.0);
  const cv::Ptr<cv::Feature2D> whole = engineSift();
  const Extraction expected = extract(*whole, image);

  TiledFeature belowLimit(engineSift(), TileLayout{1.0e6, 128, 64, 64});
  const Extraction small = extract(belowLimit, image);
  EXPECT_EQ(small.keypoints.size(), expected.keypoints.size());
  EXPECT_EQ(cv::norm(small.descriptors, expected.descriptors, cv::NORM_INF), 0.0);

  TiledFeature tiled(engineSift(), kSmallTiles);
  std::vector<cv::KeyPoint> provided = expected.keypoints;
  cv::Mat described;
  tiled.detectAndCompute(image, cv::noArray(), provided, described, true);
  EXPECT_EQ(provided.size(), expected.keypoints.size());
  EXPECT_EQ(cv::norm(described, expected.descriptors, cv::NORM_INF), 0.0);

  EXPECT_THROW(TiledFeature(engineSift(), TileLayout{0.0, 0, 128, 64}), std::invalid_argument);
}

// detect() and compute() are cv::Feature2D's own, built on detectAndCompute: detecting alone
// asks for no descriptors, and describing given keypoints goes whole.
TEST(TiledFeature, DetectAndComputeApartGiveWhatTheyGiveTogether) {
  const cv::Mat image = testing::enlargedSampleBase(2.0);
  TiledFeature tiled(engineSift(), kSmallTiles);
  const Extraction together = extract(tiled, image);
  ASSERT_FALSE(together.keypoints.empty());

  std::vector<cv::KeyPoint> detected;
  tiled.detect(image, detected);
  ASSERT_EQ(detected.size(), together.keypoints.size());
  for (std::size_t i = 0; i < detected.size(); ++i) {
    ASSERT_EQ(detected[i].pt, together.keypoints[i].pt) << i;
    ASSERT_EQ(detected[i].size, together.keypoints[i].size) << i;
  }
  cv::Mat described;
  tiled.compute(image, detected, described);
  ASSERT_EQ(described.rows, together.descriptors.rows);
  // Described from the whole image rather than a tile: a keypoint near a tile's edge may see
  // slightly different pixels, as with the coarse octaves.
  int same = 0;
  for (int i = 0; i < described.rows; ++i) {
    if (cv::norm(described.row(i), together.descriptors.row(i), cv::NORM_INF) == 0.0) ++same;
  }
  EXPECT_GE(same, 0.97 * described.rows);
}

TEST(TiledFeature, MaskIsCutLikeTheImage) {
  const cv::Mat image = testing::enlargedSampleBase(2.0);
  cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(0));
  cv::circle(mask, cv::Point(image.cols / 2, image.rows / 2), image.rows / 3, cv::Scalar(255),
             cv::FILLED);
  std::vector<cv::KeyPoint> whole;
  cv::Mat wholeRows;
  engineSift()->detectAndCompute(image, mask, whole, wholeRows);
  std::vector<cv::KeyPoint> tiled;
  cv::Mat tiledRows;
  TiledFeature(engineSift(), kSmallTiles).detectAndCompute(image, mask, tiled, tiledRows);
  ASSERT_FALSE(whole.empty());
  EXPECT_NEAR(double(tiled.size()), double(whole.size()), 0.03 * double(whole.size()));
  // SIFT tests the mask at its own reported position, a quarter pixel off the true one.
  cv::Mat widened;
  cv::dilate(mask, widened, cv::Mat());
  for (const cv::KeyPoint& keypoint : tiled) {
    ASSERT_NE(widened.at<unsigned char>(cvRound(keypoint.pt.y), cvRound(keypoint.pt.x)), 0)
        << keypoint.pt;
  }
}

}  // namespace
}  // namespace kartilo::featmatch

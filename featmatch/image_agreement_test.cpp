// The images' own verdict on a homography: right ones agree, ones a few pixels off do not,
// whatever the detector that proposed them.
#include "featmatch/image_agreement.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "test_images.h"

namespace kartilo::featmatch {
namespace {

struct AgreementCase {
  const char* name;
  cv::Point2d error;   // base pixels by which the homography under test misplaces the photo
  double turnDegrees;  // and a turn about the photo's centre, in base pixels' frame
  bool agrees;
};

class ImageAgreementTest : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(ImageAgreementTest, RightHomographiesAgreeAndOnesPixelsOffDoNot) {
  const AgreementCase& c = GetParam();
  // A real aerial photo enlarged to 1400 x 1050 as the base; the photo a turned, scaled and
  // slightly tilted view of it.
  const cv::Mat base = [] {
    cv::Mat enlarged;
    cv::resize(testing::testImage("aero1.jpg"), enlarged, cv::Size(1400, 1050), 0, 0,
               cv::INTER_CUBIC);
    return enlarged;
  }();
  const cv::Size size(700, 560);
  const cv::Mat truth = testing::similarityPlusTilt(size, {700, 525}, 20, 1.1, 0.0002, -0.0001);
  const cv::Mat photo = testing::resampleThrough(base, truth, size);

  // Turned about the photo's centre on the base, then shifted.
  const double radians = c.turnDegrees * CV_PI / 180;
  const cv::Point2d centre(700, 525);
  const cv::Matx33d fromCentre(1, 0, -centre.x, 0, 1, -centre.y, 0, 0, 1);
  const cv::Matx33d turn(std::cos(radians), -std::sin(radians), 0, std::sin(radians),
                         std::cos(radians), 0, 0, 0, 1);
  const cv::Matx33d back(1, 0, centre.x + c.error.x, 0, 1, centre.y + c.error.y, 0, 0, 1);
  const cv::Mat homography = cv::Mat(back * turn * fromCentre) * truth;

  std::vector<cv::Point2f> inliers;
  cv::RNG random(7);
  for (int i = 0; i < 200; ++i) {
    inliers.emplace_back(float(random.uniform(0.0, size.width - 1.0)),
                         float(random.uniform(0.0, size.height - 1.0)));
  }
  const ImageAgreement agreement = measureImageAgreement(base, photo, homography, inliers);
  EXPECT_GE(agreement.placesCompared, 30);
  EXPECT_EQ(imagesAgree(agreement), c.agrees)
      << agreement.placesAgreeing << " of " << agreement.placesCompared << " places agree";
}

INSTANTIATE_TEST_SUITE_P(
    Misplacements, ImageAgreementTest,
    ::testing::Values(AgreementCase{"Right", {0, 0}, 0, true},
                      AgreementCase{"OnePixelOff", {0.6, -0.8}, 0, true},
                      AgreementCase{"TwoPixelsOff", {-1.2, 1.6}, 0, true},
                      AgreementCase{"FivePixelsOff", {4, 3}, 0, false},
                      AgreementCase{"SevenPixelsOff", {-5.6, 4.2}, 0, false},
                      // Half a degree turns the photo's edges 3 pixels out of place.
                      AgreementCase{"TurnedOneDegree", {0, 0}, 1.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageAgreement, PlacesWithoutTextureOrOutsideTheImagesAreNotCompared) {
  const cv::Mat flat(400, 400, CV_8UC1, cv::Scalar(90));
  const cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
  const std::vector<cv::Point2f> places = {{100, 100}, {200, 250}, {5, 5}, {398, 200}};
  const ImageAgreement flatAgreement = measureImageAgreement(flat, flat, identity, places);
  EXPECT_EQ(flatAgreement.placesCompared, 0);
  // Nothing to compare leaves the verdict to the other checks.
  EXPECT_TRUE(imagesAgree(flatAgreement));

  const cv::Mat textured = testing::testImage("aero1.jpg")(cv::Rect(0, 0, 400, 400)).clone();
  const ImageAgreement edges = measureImageAgreement(textured, textured, identity,
                                                     {{5, 5}, {398, 200}, {-30, 100}, {200, 200}});
  EXPECT_EQ(edges.placesCompared, 1);
  EXPECT_EQ(edges.placesAgreeing, 1);
}

TEST(ImageAgreement, DifferentGroundDoesNotAgree) {
  const cv::Mat aerial = testing::testImage("aero1.jpg");
  const cv::Mat other = testing::testImage("aero3.jpg");
  std::vector<cv::Point2f> places;
  for (int y = 40; y < 440; y += 40) {
    for (int x = 40; x < 600; x += 40) places.emplace_back(float(x), float(y));
  }
  const ImageAgreement agreement =
      measureImageAgreement(aerial, other, cv::Mat::eye(3, 3, CV_64F), places);
  EXPECT_GT(agreement.placesCompared, 50);
  EXPECT_FALSE(imagesAgree(agreement));
}

}  // namespace
}  // namespace kartilo::featmatch

#include "kartilo-sift/core/matcher_choices.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <sstream>

#include "featmatch/feature_catalogue.h"

namespace kartilo::sift {
namespace {

TEST(MatcherChoices, EachDetectorGetsTheMatchersOfItsDescriptors) {
  const QStringList binary = {"BRUTEFORCE", "BRUTEFORCE_HAMMING", "BRUTEFORCE_HAMMINGLUT",
                              "BRUTEFORCE_L1", "BRUTEFORCE_SL2"};
  const QStringList floats = {"FLANNBASED", "BRUTEFORCE", "BRUTEFORCE_L1", "BRUTEFORCE_SL2"};
  struct Case {
    const char* detector;
    QStringList matchers;
    const char* selected;
  };
  const Case cases[] = {
      {"AKAZE", binary, "BRUTEFORCE_SL2"},
      {"ORB", binary, "BRUTEFORCE_SL2"},
      {"BRISK", binary, "BRUTEFORCE_SL2"},
      {"FAST-FREAK", binary, "BRUTEFORCE_SL2"},
      {"KAZE", floats, "FLANNBASED"},
      {"SURF", floats, "FLANNBASED"},
      {"ASIFT", floats, "FLANNBASED"},
      {"SIFT", floats, "FLANNBASED"},
      {"SuperGLUE", {"SINKHORN (SuperGLUE)"}, "SINKHORN (SuperGLUE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detector);
    const MatcherChoices choices = matcherChoicesFor(c.detector);
    EXPECT_EQ(choices.matchers, c.matchers);
    EXPECT_EQ(choices.defaultMatcher, c.selected);
  }
}

// The table's kind of each detector is what the engine's catalogue really gives: bytes of bits
// for binary descriptors, floats for the others.
TEST(MatcherChoices, DescriptorKindsAreThoseOfTheEngine) {
  cv::Mat image(240, 240, CV_8U, cv::Scalar(40));
  cv::RNG random(7);
  for (int i = 0; i < 60; ++i) {
    const cv::Point centre(random.uniform(20, 220), random.uniform(20, 220));
    cv::circle(image, centre, random.uniform(4, 18), cv::Scalar(random.uniform(80, 255)), -1);
    cv::rectangle(image, centre, centre + cv::Point(random.uniform(5, 25), random.uniform(5, 25)),
                  cv::Scalar(random.uniform(0, 200)), -1);
  }
  for (const QString& detector : detectorNames()) {
    SCOPED_TRACE(detector.toStdString());
    const std::optional<DescriptorKind> kind = descriptorKind(detector);
    ASSERT_TRUE(kind);
    if (*kind == DescriptorKind::Learned) continue;
    std::ostringstream out;
    const std::optional<featmatch::FeatureSets> features =
        featmatch::extractFeatures(detector.toStdString(), image, image, out);
    ASSERT_TRUE(features);
    ASSERT_FALSE(features->base.descriptors.empty());
    EXPECT_EQ(features->base.descriptors.depth(), *kind == DescriptorKind::Binary ? CV_8U : CV_32F);
    EXPECT_EQ(defaultMatcherFor(detector),
              *kind == DescriptorKind::Binary ? "BRUTEFORCE_HAMMING" : "FLANNBASED");
    // Whatever the window offers for it, the command line's default is among them.
    EXPECT_TRUE(matcherChoicesFor(detector).matchers.contains(defaultMatcherFor(detector)));
  }
  EXPECT_EQ(defaultMatcherFor("SuperGLUE"), "SINKHORN (SuperGLUE)");
  EXPECT_FALSE(descriptorKind("sift"));
}

TEST(MatcherChoices, NamesAreAcceptedInAnyCaseAndGivenInTheirOwnSpelling) {
  EXPECT_EQ(acceptedSpelling("fast-freak", detectorNames()), "FAST-FREAK");
  EXPECT_EQ(acceptedSpelling("SUPERGLUE", detectorNames()), "SuperGLUE");
  EXPECT_EQ(acceptedSpelling("Bruteforce_Hamming", engineMatcherNames()), "BRUTEFORCE_HAMMING");
  EXPECT_FALSE(acceptedSpelling("FAST", detectorNames()));
  EXPECT_FALSE(acceptedSpelling("", engineMatcherNames()));
}

TEST(MatcherChoices, EngineNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"FLANNBASED", "1"},
      {"BRUTEFORCE", "2"},
      {"BRUTEFORCE_L1", "3"},
      {"BRUTEFORCE_HAMMING", "4"},
      {"BRUTEFORCE_HAMMINGLUT", "5"},
      {"BRUTEFORCE_SL2", "6"},
      {"SINKHORN (SuperGLUE)", "7"},
      {"", "7"},
  };
  for (const auto& [name, number] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(matcherNumber(name).toStdString(), number);
  }
}

}  // namespace
}  // namespace kartilo::sift

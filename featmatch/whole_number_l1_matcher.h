#pragma once

#include <opencv2/features2d.hpp>

namespace kartilo::featmatch {

// OpenCV's brute-force L1 matcher with a faster kernel for float descriptors that hold whole
// numbers from 0 to 255, as SIFT's (and so ASIFT's) do. OpenCV 4.6 compares float descriptors by
// L1 without vector instructions, four times slower than by L2; ASIFT's tens of thousands of
// descriptors made it the one matcher over its time budget. For such descriptors every partial
// sum is a whole number far below 2^24, so any order of adding gives OpenCV's distances exactly,
// and the neighbours are taken in OpenCV's order (ties to the lower index): the matches are the
// same. Any other descriptors, masks or several train sets go to OpenCV's own code.
class WholeNumberL1Matcher : public cv::BFMatcher {
 public:
  WholeNumberL1Matcher();

  cv::Ptr<cv::DescriptorMatcher> clone(bool emptyTrainData = false) const override;

 protected:
  void knnMatchImpl(cv::InputArray queryDescriptors, std::vector<std::vector<cv::DMatch>>& matches,
                    int k, cv::InputArrayOfArrays masks = cv::noArray(),
                    bool compactResult = false) override;
};

// Whether every element of `descriptors` is a float holding a whole number from 0 to 255.
bool holdsWholeBytes(const cv::Mat& descriptors);

}  // namespace kartilo::featmatch

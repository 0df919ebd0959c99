#include "featmatch/match_refusal.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace kartilo::featmatch {
namespace {

std::string rounded(double value) { return std::to_string(std::llround(value)); }

// "33 of the 112 matching points agree on"
std::string agreeing(int inliers, std::uint64_t goodMatches) {
  return std::to_string(inliers) + " of the " + std::to_string(goodMatches) +
         " matching points agree on";
}

}  // namespace

std::string refusalLine(const MatchJudgement& judgement, std::uint64_t goodMatches) {
  std::ostringstream line;
  line << kRefusalStart;
  switch (judgement.verdict) {
    case MatchVerdict::kTooFewDistinctInliers:
      if (judgement.inliers == 0) {
        line << "the " << goodMatches << " matching points agree on no placement of the image";
      } else {
        line << agreeing(judgement.inliers, goodMatches) << " one placement, at "
             << judgement.distinctInliers << " distinct places; at least " << kMinimumMatches
             << " are needed";
      }
      break;
    case MatchVerdict::kFootprintNotConvex:
      line << agreeing(judgement.inliers, goodMatches)
           << " a placement that folds the image's outline or carries it past the horizon";
      break;
    case MatchVerdict::kFootprintTooSmall:
      line << agreeing(judgement.inliers, goodMatches) << " a placement of the image on "
           << rounded(judgement.footprintArea) << " base pixels, "
           << rounded(judgement.footprintWidth) << " across at the narrowest; at least "
           << rounded(kNarrowestFootprint) << " across and " << rounded(kSmallestFootprintArea)
           << " are needed";
      break;
    case MatchVerdict::kFootprintTooLarge:
      line << agreeing(judgement.inliers, goodMatches) << " a placement of the image on "
           << rounded(judgement.footprintArea) << " base pixels, more than "
           << rounded(kLargestAreaRatio) << " times its own " << rounded(judgement.datasetArea);
      break;
    case MatchVerdict::kAccepted:
      throw std::invalid_argument("an accepted match has no refusal line");
  }
  return line.str();
}

std::string refusalLine(const ImageAgreement& agreement, int inliers, std::uint64_t goodMatches) {
  return std::string(kRefusalStart) + agreeing(inliers, goodMatches) +
         " a placement that the images do not bear out: " +
         std::to_string(agreement.placesAgreeing) + " of the " +
         std::to_string(agreement.placesCompared) + " places compared fit within " +
         rounded(kAgreementPixels) + " pixels";
}

}  // namespace kartilo::featmatch

#include "featmatch/match_refusal.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace kartilo::featmatch {
namespace {

std::string rounded(double value) { return std::to_string(std::llround(value)); }

// "the placement that 33 of the 112 matching points agree on"
std::string placementOf(int inliers, std::uint64_t goodMatches) {
  return "the placement that " + std::to_string(inliers) + " of the " +
         std::to_string(goodMatches) + " matching points agree on";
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
        line << placementOf(judgement.inliers, goodMatches) << " rests on "
             << judgement.distinctInliers << " distinct places, fewer than the " << kMinimumMatches
             << " needed";
      }
      break;
    case MatchVerdict::kFootprintNotConvex:
      line << placementOf(judgement.inliers, goodMatches)
           << " folds the image's outline or carries it past the horizon";
      break;
    case MatchVerdict::kFootprintTooSmall:
      line << placementOf(judgement.inliers, goodMatches) << " puts the image on "
           << rounded(judgement.footprintArea) << " base pixels, "
           << rounded(judgement.footprintWidth)
           << " across at the narrowest; a footprint needs at least "
           << rounded(kNarrowestFootprint) << " across and " << rounded(kSmallestFootprintArea);
      break;
    case MatchVerdict::kFootprintTooLarge:
      line << placementOf(judgement.inliers, goodMatches) << " puts the image on "
           << rounded(judgement.footprintArea) << " base pixels, more than "
           << rounded(kLargestAreaRatio) << " times its own " << rounded(judgement.datasetArea);
      break;
    case MatchVerdict::kAccepted:
      throw std::invalid_argument("an accepted match has no refusal line");
  }
  return line.str();
}

std::string refusalLine(const ImageAgreement& agreement, int inliers, std::uint64_t goodMatches) {
  return std::string(kRefusalStart) + "the images do not bear out " +
         placementOf(inliers, goodMatches) + ": " + std::to_string(agreement.placesAgreeing) +
         " of the " + std::to_string(agreement.placesCompared) + " places compared fit within " +
         rounded(kAgreementPixels) + " pixels";
}

}  // namespace kartilo::featmatch

#pragma once

#include <cstdint>
#include <string>

#include "featmatch/image_agreement.h"
#include "featmatch/match_acceptance.h"

namespace kartilo::featmatch {

// The engine's line for a placement it does not take after it has printed its count of
// matching points: it names the check that failed with the figures that failed it, so that it
// never contradicts that count. Every such line starts with kRefusalStart.
inline constexpr const char* kRefusalStart = "No match: ";

// For a judgement other than kAccepted.
std::string refusalLine(const MatchJudgement& judgement, std::uint64_t goodMatches);

// For a placement the images themselves do not bear out (imagesAgree false).
std::string refusalLine(const ImageAgreement& agreement, int inliers, std::uint64_t goodMatches);

}  // namespace kartilo::featmatch

#pragma once

#include <QString>
#include <optional>

#include "skyfetch/core/grab_area.h"

namespace kartilo::skyfetch {

// The text the overview holds when the page's answer cannot be turned into an area.
inline constexpr char kOverviewError[] = "ERROR!";

// The "Parameters overview" of a frozen area: five lines TL, BR, Z, C, A joined by "\n", the
// coordinates with nine decimals, the sizes as "w x h km" with three.
QString overviewText(const GrabArea& area);

// The overview read back into its area: exactly five lines, each key (before the first "=")
// once, each value (up to any second "=") readable. None otherwise: "ERROR!", an empty box,
// a line missing or doubled.
std::optional<GrabArea> parseOverview(const QString& overview);

// Turns the map page's readout "north,south,east,west,zoom,(lat; lon)" (or a text built the
// same way by an import) into the overview's five lines, or into "ERROR!" when it makes no area.
QString pass_to_storevalues(const QString& readout);

}  // namespace kartilo::skyfetch

#include "kartilo-photogrammetry/core/gcp_number_text.h"

#include "common/number_text.h"

namespace kartilo::photogrammetry {

QString gcpNumberText(double value) { return common::numberText(value); }

QString gcpAltitudeText(const std::optional<double>& altitude) {
  return altitude ? gcpNumberText(*altitude) : QStringLiteral("None");
}

}  // namespace kartilo::photogrammetry

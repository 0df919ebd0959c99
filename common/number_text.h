#pragma once

#include <QString>

namespace kartilo::common {

// A double as the toolkit's text files write it (control points, footprints, ground control):
// the shortest decimal text that reads back as the same double, in plain notation with at least
// one digit after the point ("30.0", "0.25") while the decimal exponent lies in -4..15,
// otherwise in scientific notation with a sign and at least two exponent digits ("1e-05",
// "1.5e+16"). GIS readers and Python's float() take both forms.
QString numberText(double value);

}  // namespace kartilo::common

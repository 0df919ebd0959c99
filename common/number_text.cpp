#include "common/number_text.h"

#include <charconv>

namespace kartilo::common {

QString numberText(double value) {
  // Without a precision to_chars gives the shortest text that round-trips; only the choice
  // between the two notations is ours.
  char scientific[32];
  const auto sci = std::to_chars(scientific, scientific + sizeof scientific, value,
                                 std::chars_format::scientific);
  const QString sciText = QString::fromLatin1(scientific, int(sci.ptr - scientific));
  const int e = sciText.indexOf(QLatin1Char('e'));
  if (e < 0) return sciText;  // inf, nan
  const int exponent = sciText.mid(e + 1).toInt();
  if (exponent < -4 || exponent > 15) return sciText;

  char fixed[32];
  const auto fix = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
  QString text = QString::fromLatin1(fixed, int(fix.ptr - fixed));
  if (!text.contains(QLatin1Char('.'))) text += QLatin1String(".0");
  return text;
}

}  // namespace kartilo::common

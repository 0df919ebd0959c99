#include "common/xml_text.h"

namespace kartilo::common {

QString xmlText(const QString& text) {
  QString clean = text;
  for (QChar& c : clean) {
    if (c.unicode() < 0x20 || c.unicode() >= 0xFFFE) c = QChar::ReplacementCharacter;
  }
  return clean.toHtmlEscaped();
}

}  // namespace kartilo::common

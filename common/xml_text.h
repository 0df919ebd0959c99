#pragma once

#include <QString>

namespace kartilo::common {

// `text` as the content of an XML element or attribute: markup characters escaped, and the
// characters XML 1.0 cannot carry at all (control characters, U+FFFE, U+FFFF) replaced by
// U+FFFD. File names are the usual source; a line break in one would also split a line.
QString xmlText(const QString& text);

}  // namespace kartilo::common

#pragma once

#include <QString>

#include "common/number_text.h"

namespace kartilo::sift {

// The shortest text that reads back as the same double (common/number_text.h); parseNumber
// reads it back.
using common::numberText;

// The number in `text` (blanks around it ignored, a leading "+" allowed, C notation, no group
// separators). Throws RunFileError naming `where` when the text is not a number.
double parseNumber(const QString& text, const QString& where);

}  // namespace kartilo::sift

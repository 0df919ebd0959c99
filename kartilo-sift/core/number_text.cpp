#include "kartilo-sift/core/number_text.h"

#include <QByteArray>
#include <charconv>

#include "kartilo-sift/core/run_file_error.h"

namespace kartilo::sift {

double parseNumber(const QString& text, const QString& where) {
  const QString trimmed = text.trimmed();
  const QByteArray bytes = trimmed.toLatin1();
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  // from_chars knows no "+", which other writers of world files may put before a number.
  if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  double value = 0.0;
  const auto result = std::from_chars(begin, end, value);
  if (begin == end || result.ec != std::errc() || result.ptr != end) {
    throw RunFileError(
        QStringLiteral("%1: \"%2\" is not a number.").arg(where, trimmed).toStdString());
  }
  return value;
}

}  // namespace kartilo::sift

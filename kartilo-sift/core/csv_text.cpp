/*
 * Builds table records from strings, quoting a field only where its characters call for it;
 * csvRecord does not apply csvText, so a caller does that beforehand for text cells.
 */
#include "kartilo-sift/core/csv_text.h"

namespace kartilo::sift {
namespace {

QString csvField(const QString& field) {
  static const QString kSpecial = QStringLiteral(",\"\r\n");
  bool quoted = false;
  for (const QChar c : field) quoted = quoted || kSpecial.contains(c);
  if (!quoted) return field;
  QString escaped = field;
  // Inner quotes are doubled before the outer pair goes on: a"b becomes "a""b".
  escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

}  // namespace

QByteArray csvRecord(const QStringList& fields) {
  QStringList written;
  written.reserve(fields.size());
  for (const QString& field : fields) written << csvField(field);
  return written.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QString csvText(const QString& text) {
  static const QString kFormulaStart = QStringLiteral("=+-@\t\r");
  if (text.isEmpty() || !kFormulaStart.contains(text.front())) return text;
  return QLatin1Char('\'') + text;
}

}  // namespace kartilo::sift

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kartilo::sift {

// One record of a comma-separated table as RFC 4180 writes it: a field holding a comma, a
// double quote, a carriage return or a line feed is put in double quotes, with its own quotes
// doubled; the record ends with CR LF. UTF-8, so that any path survives.
QByteArray csvRecord(const QStringList& fields);

// A text cell (a path, a reason) as a spreadsheet shows it rather than evaluates it: one that
// begins with "=", "+", "-", "@", a tab or a carriage return gets a leading apostrophe, as
// OWASP's guidance on CSV injection has it. Only for text: numbers such as "-3.5" stay numbers.
QString csvText(const QString& text);

}  // namespace kartilo::sift

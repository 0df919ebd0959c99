#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

namespace kartilo::common::testing {

// The percentages of a program's "Progress: N%" lines (its --progress), in order. `broken` is
// set when "Progress:" also occurs outside such a whole line, which a calling program would
// miss.
inline QList<int> progressPercents(const QString& output, bool* broken) {
  static const QRegularExpression line("^Progress: (\\d+)%$", QRegularExpression::MultilineOption);
  QList<int> percents;
  for (auto match = line.globalMatch(output); match.hasNext();) {
    percents << match.next().captured(1).toInt();
  }
  *broken = output.count(QStringLiteral("Progress:")) != percents.size();
  return percents;
}

}  // namespace kartilo::common::testing

#include "kartilo-sift/core/matcher_ending.h"

#include <QDir>

namespace kartilo::sift {
namespace {

// One ending: `what` the matcher did, which the reason tells after "the matcher" and the log
// between `before` and `after`.
struct Wording {
  QString what;
  QString before;
  QString after;
};

Wording wordingOf(ChildEnd end, const QString& program, int waitMs) {
  const QString engine = QStringLiteral("The matching engine ");
  switch (end) {
    case ChildEnd::FailedToStart:
      return {QStringLiteral("could not be started"),
              QStringLiteral("The matching engine \"%1\" ").arg(QDir::toNativeSeparators(program)),
              QStringLiteral(": it is missing or not executable.")};
    case ChildEnd::Crashed:
      return {QStringLiteral("ended abnormally (it crashed or ran out of memory)"), engine,
              QStringLiteral(".")};
    case ChildEnd::TimedOut:
      return {QStringLiteral("took longer than %1 s and was stopped")
                  .arg(QString::number(waitMs / 1000.0, 'g', 6)),
              engine, QStringLiteral(".")};
    case ChildEnd::Finished:
      break;
  }
  // It ended by itself without corners: it either found too few matches or refused the
  // images, and its own messages, in the log just before, tell which.
  return {QStringLiteral("found too few matching points or refused the images"),
          QStringLiteral("No match with the base image: the matching engine "),
          QStringLiteral(" (its messages are above).")};
}

}  // namespace

QString matcherEndingReason(ChildEnd end, int waitMs) {
  return QStringLiteral("the matcher ") + wordingOf(end, {}, waitMs).what;
}

QString matcherEndingLogEntry(ChildEnd end, const QString& program, int waitMs) {
  const Wording wording = wordingOf(end, program, waitMs);
  return wording.before + wording.what + wording.after + QLatin1Char('\n');
}

}  // namespace kartilo::sift

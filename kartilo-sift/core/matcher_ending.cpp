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
    case ChildEnd::Stopped:
      return {QStringLiteral("was ended: the run was asked to stop"), engine, QStringLiteral(".")};
    case ChildEnd::Finished:
      break;
  }
  // It ended by itself without corners: it either found too few matches or refused the
  // images, and its own messages, in the log just before, tell which.
  return {QStringLiteral("found too few matching points or refused the images"),
          QStringLiteral("No match with the base image: the matching engine "),
          QStringLiteral(" (its messages are above).")};
}

// The engine's last own ending in `printed`, as the reason's words after "the matcher".
QString statedEnding(const QString& printed) {
  struct Ending {
    const char* start;  // of the engine's line
    const char* what;   // the reason; the rest of the line follows it after ": "
  };
  static const Ending kEndings[] = {
      {"Image refused: ", "refused the image"},
      {"Standard exception: ", "failed"},
      {"Unhandled exception!", "failed with an unknown error"},
      {"Could not open or find the image!", "could not read the images"},
      {"Unknown matcher ", "refused the matcher"},
      {"The output file ", "refused to write over an input image"},
      {"Not enough matches have been found", "found too few matching points"},
      {"No match: ", "refused the match"},
  };
  const QStringList lines = printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
    for (const Ending& ending : kEndings) {
      if (!line->startsWith(QLatin1String(ending.start))) continue;
      const QString rest = line->mid(int(qstrlen(ending.start))).trimmed();
      const bool hasDetail = QByteArray(ending.start).endsWith(' ') && !rest.isEmpty();
      return QLatin1String(ending.what) + (hasDetail ? QStringLiteral(": ") + rest : QString());
    }
  }
  return {};
}

}  // namespace

QString matcherEndingReason(ChildEnd end, int waitMs, const QString& printed) {
  const QString stated = end == ChildEnd::Finished ? statedEnding(printed) : QString();
  return QStringLiteral("the matcher ") + (stated.isEmpty() ? wordingOf(end, {}, waitMs).what
                                                            : stated);
}

bool engineCouldNotWrite(const QString& printed) {
  return printed.contains(QLatin1String("Cannot write the output file")) ||
         printed.contains(QLatin1String("Cannot create the output file"));
}

QString matcherEndingLogEntry(ChildEnd end, const QString& program, int waitMs) {
  const Wording wording = wordingOf(end, program, waitMs);
  return wording.before + wording.what + wording.after + QLatin1Char('\n');
}

}  // namespace kartilo::sift

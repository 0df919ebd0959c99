#include "common/option_parser.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <algorithm>
#include <stdexcept>

#include "common/version_info.h"

namespace kartilo::common {
namespace {

constexpr int kLineWidth = 79;
constexpr int kIndent = 2;
// Between the widest option's names and its help.
constexpr int kColumnGap = 4;

QString entryNames(const OptionSpec& option) {
  QString names = QStringLiteral("--") + option.name;
  if (!option.valueName.isEmpty()) names += QLatin1Char(' ') + option.valueName;
  return names;
}

// `text` wrapped at word boundaries into lines of at most `width` characters; a word longer
// than that stands on a line of its own.
QStringList wrapped(const QString& text, int width) {
  QStringList lines;
  QString line;
  for (const QString& word : text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
      lines << line;
      line.clear();
    }
    line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  if (!line.isEmpty()) lines << line;
  return lines;
}

// Qt's parser underneath: it knows "--name=value", a missing value and a value given to a flag.
// Its -h/--help is not used, as its layout is not ours.
QCommandLineOption qtOption(const OptionSpec& option) {
  return option.valueName.isEmpty()
             ? QCommandLineOption(option.name, option.help)
             : QCommandLineOption(option.name, option.help, option.valueName);
}

}  // namespace

bool ParsedOptions::isSet(const QString& name) const { return !given(name).isEmpty(); }

QString ParsedOptions::value(const QString& name) const {
  const QStringList& values = given(name);
  return values.isEmpty() ? defaults_.at(name) : values.back();
}

QStringList ParsedOptions::values(const QString& name) const { return given(name); }

const QStringList& ParsedOptions::given(const QString& name) const {
  const auto found = given_.find(name);
  if (found == given_.end()) {
    throw std::logic_error("The command line declares no option --" + name.toStdString());
  }
  return found->second;
}

OptionParse parseOptions(const CommandLineSpec& form, const QStringList& arguments) {
  OptionParse parse;
  QCommandLineParser parser;
  std::vector<QCommandLineOption> declared;
  for (const OptionSpec& option : form.options) {
    declared.push_back(qtOption(option));
    parser.addOption(declared.back());
    parse.options.given_[option.name];
    parse.options.defaults_[option.name] = option.defaultValue;
  }
  if (form.singleDashLongOptions) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  }
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help."));
  parser.addOption(help);
  const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
  parser.addOption(version);

  if (!parser.parse(QStringList{form.program} + arguments)) {
    parse.error = parser.errorText();
    return parse;
  }
  if (parser.isSet(help)) {
    parse.help = true;
    return parse;
  }
  if (parser.isSet(version)) {
    parse.version = true;
    return parse;
  }
  if (!parser.positionalArguments().isEmpty()) {
    parse.error = QStringLiteral("Unexpected argument: ") + parser.positionalArguments().front();
    return parse;
  }
  for (std::size_t index = 0; index < form.options.size(); ++index) {
    const OptionSpec& option = form.options[index];
    if (!parser.isSet(declared[index])) {
      if (option.required) {
        parse.error = QStringLiteral("Missing option --") + option.name;
        return parse;
      }
      continue;
    }
    // A flag has no values to give: one entry per time it was given keeps isSet() true.
    QStringList& given = parse.options.given_[option.name];
    given = option.valueName.isEmpty() ? QStringList{QString()} : parser.values(declared[index]);
  }
  return parse;
}

QString usageText(const CommandLineSpec& form) {
  QString text;
  const QStringList synopses =
      form.synopses.isEmpty() ? QStringList{QStringLiteral("[options]")} : form.synopses;
  for (int index = 0; index < synopses.size(); ++index) {
    text += (index == 0 ? QStringLiteral("Usage: ") : QStringLiteral("  or:  ")) + form.program +
            QLatin1Char(' ') + synopses[index] + QLatin1Char('\n');
  }
  if (!form.description.isEmpty()) {
    text += QLatin1Char('\n') + wrapped(form.description, kLineWidth).join(QLatin1Char('\n')) +
            QLatin1Char('\n');
  }

  std::vector<std::pair<QString, QString>> entries;
  for (const OptionSpec& option : form.options)
    entries.emplace_back(entryNames(option), option.help);
  entries.emplace_back(QStringLiteral("-h, --help"), QStringLiteral("Show this help."));
  entries.emplace_back(QStringLiteral("--version"), QStringLiteral("Show the version."));
  int widest = 0;
  for (const auto& entry : entries) widest = std::max(widest, int(entry.first.size()));
  const int helpColumn = kIndent + widest + kColumnGap;

  text += QStringLiteral("\nOptions:\n");
  for (const auto& [names, help] : entries) {
    const QStringList lines = wrapped(help, kLineWidth - helpColumn);
    text += QString(kIndent, QLatin1Char(' ')) + names;
    if (!lines.isEmpty()) {
      text += QString(helpColumn - kIndent - names.size(), QLatin1Char(' ')) + lines.front();
    }
    text += QLatin1Char('\n');
    for (int index = 1; index < lines.size(); ++index) {
      text += QString(helpColumn, QLatin1Char(' ')) + lines[index] + QLatin1Char('\n');
    }
  }
  return text;
}

QString versionLine(const QString& program) {
  return program + QLatin1Char(' ') + QLatin1String(VERSION) + QLatin1Char('\n');
}

int answerWithoutRun(const CommandLineSpec& form, bool help, bool version, const QString& error,
                     QTextStream& out, QTextStream& err) {
  if (help || version) {
    out << (help ? usageText(form) : versionLine(form.program));
    out.flush();
    return 0;
  }
  err << form.program << ": " << error << "\n\n" << usageText(form);
  err.flush();
  return 2;
}

}  // namespace kartilo::common

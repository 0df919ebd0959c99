#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <map>
#include <utility>
#include <vector>

namespace kartilo::common {

// The command line of a toolkit program, declared once: what the parser accepts and what the
// usage text shows come from the same declaration, so they cannot drift apart.
//
// The shape every program follows (as featmatch's runFeatmatch does):
//   1. a declaration (CommandLineSpec) and a parse into the program's typed options struct,
//      both in the program's core library;
//   2. the run: a core function that takes that struct and the streams it reports on, and
//      returns the exit status;
//   3. main: parses, answers --help or a usage error with answerWithoutRun, else calls the run.
// Exit statuses: 0 done (and --help), 1 the run failed, 2 the command line was wrong.

// One option: "--name VALUE" when valueName is set, otherwise a flag "--name". Every option may
// be given more than once: value() gives the last, values() all of them in order (for options
// such as a list of files). "--name=VALUE" works as well as "--name VALUE".
struct OptionSpec {
  OptionSpec(QString name, QString valueName, QString help, QString defaultValue = {},
             bool required = false)
      : name(std::move(name)),
        valueName(std::move(valueName)),
        help(std::move(help)),
        defaultValue(std::move(defaultValue)),
        required(required) {}

  QString name;           // without the dashes: "folder"
  QString valueName;      // "DIR", shown in the usage; empty for a flag
  QString help;           // one or more sentences, wrapped by the usage layout
  QString defaultValue;   // what value() gives when the option is not given
  bool required = false;  // the parse fails with "Missing option --name" without it
};

struct CommandLineSpec {
  QString program;  // as the user types it: "kartilo-photogrammetry"
  // The forms of the arguments after the program name, one per way of calling the program:
  // the usage shows the first after "Usage: program", each further one after "  or:  program".
  QStringList synopses;
  QString description;              // what the program does, wrapped by the usage layout
  std::vector<OptionSpec> options;  // in the order the usage lists them; -h/--help is added
  // Also take "-name" for "--name" (kartilo-sift's and skyfetch's command lines always have);
  // otherwise "-abc" stands for the short options a, b and c, and only -h is one.
  bool singleDashLongOptions = false;
};

struct OptionParse;
OptionParse parseOptions(const CommandLineSpec& form, const QStringList& arguments);

// The options a parse found, by name. Asking for a name the declaration does not have is a
// fault of the calling code: std::logic_error.
class ParsedOptions {
 public:
  bool isSet(const QString& name) const;
  QString value(const QString& name) const;       // the last given, else the declared default
  QStringList values(const QString& name) const;  // all given, in order

 private:
  friend OptionParse parseOptions(const CommandLineSpec& form, const QStringList& arguments);
  const QStringList& given(const QString& name) const;
  std::map<QString, QStringList> given_;  // every declared option, given or not
  std::map<QString, QString> defaults_;
};

struct OptionParse {
  bool help = false;     // -h or --help: nothing else is checked
  bool version = false;  // --version (and no help asked for): nothing else is checked
  QString error;      // what is wrong, for the user; empty when the line is fine
  ParsedOptions options;
};

// parseOptions(form, arguments) parses the arguments after the program name. Errors: an unknown
// option, an option that lacks its value, a flag given a value, an argument that belongs to no
// option, a required option that is missing.

// The usage layout shared by the programs: the synopses, the description, then "Options:" with
// one entry per option (names in a column of their own, help wrapped beside them). The
// description and the help are wrapped at 79 characters; each synopsis stays on one line, as
// help2man reads a continued one as the start of the description.
QString usageText(const CommandLineSpec& form);

// The line --version prints: "<program> <toolkit version>".
QString versionLine(const QString& program);

// What main does when a parse gives no options to run with: the usage on `out` and status 0
// for --help, the version line and status 0 for --version; "<program>: <error>", a blank line
// and the usage on `err` and status 2 otherwise.
int answerWithoutRun(const CommandLineSpec& form, bool help, bool version, const QString& error,
                     QTextStream& out, QTextStream& err);

}  // namespace kartilo::common

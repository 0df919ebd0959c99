#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "common/option_parser.h"
#include "skyfetch/core/grab_command.h"

namespace kartilo::skyfetch {

struct GrabCommandRequest {
  std::optional<GrabCommand> grab;
  bool help = false;
  bool version = false;
  QString error;
};

// The arguments after the program's name: the grab they ask for, the request for the usage
// text, or what is wrong with them (an argument and its reason), checked before anything is
// fetched or written.
GrabCommandRequest parseGrabCommandLine(const QStringList& arguments);

// The program's command line: its options and usage (common/option_parser.h).
const common::CommandLineSpec& grabCommandLineSpec();
QString grabCommandLineUsage();

}  // namespace kartilo::skyfetch

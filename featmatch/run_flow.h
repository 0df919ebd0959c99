#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace kartilo::featmatch {

using StartInstant = std::chrono::steady_clock::time_point;

// One engine run: `arguments` are the four command-line arguments after the program name
// (base image, dataset image, algorithm name, matcher number), optionally followed by
// "--base-index FILE". Everything the engine says goes
// to `out`. Returns the exit status: 0 after "DONE!", -1 on every failure. A single "--help"
// (or "-h") or "--version" prints the usage or the version instead, with status 0.
int runFeatmatch(const std::vector<std::string>& arguments, std::ostream& out, StartInstant start);

}  // namespace kartilo::featmatch

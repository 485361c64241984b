// What every program answers to --help or --version alone on its command
// line, so that all of them say it alike and give the one version.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qw {

// For a command line that is "--help" or "--version" alone: prints `usage`,
// or "PROGRAM VERSION", on standard output and gives the exit status (0, or
// 1 when standard output could not take it). Nothing for any other command
// line.
std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, const char* program,
                                       const char* usage);

// A wrong command line: prints `usage` on standard error and gives the exit
// status, 64 as sysexits has it.
int RefuseCommandLine(const char* usage);

}  // namespace qw

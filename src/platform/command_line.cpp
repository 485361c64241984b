/*
 * Answers the two informational options and refuses bad usage, returning exit statuses rather than
 * exiting.
 */
#include "platform/command_line.h"

#include <cstdio>

namespace qw {

std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, const char* program,
                                       const char* usage) {
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help") {
    std::fputs(usage, stdout);
  } else if (args[0] == "--version") {
    std::printf("%s %s\n", program, QW_VERSION);
  } else {
    return std::nullopt;
  }
  // Output is buffered, so a failed write may show only at this flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RefuseCommandLine(const char* usage) {
  std::fputs(usage, stderr);
  return 64;
}

}  // namespace qw

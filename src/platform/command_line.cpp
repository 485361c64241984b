/*
 * Sorts a program's arguments into options and operands in one pass that stops at the first fault.
 * After a fault the result holds only what was read before it, so check `fault` before using the
 * rest. Each option keeps the position of its value, which ValueIn turns back into a pointer into
 * argv. AnswerHelpOrVersion works on the raw arguments and needs no earlier read.
 */
#include "platform/command_line.h"

#include <algorithm>
#include <cstdio>

namespace qw {

const GivenOption* CommandLine::Find(std::string_view name) const {
  // The pointer given back leads into `options` and is good only while that vector is unchanged.
  const auto given = std::ranges::find(options, name, &GivenOption::name);
  return given == options.end() ? nullptr : &*given;
}

std::optional<std::string> CommandLine::Value(std::string_view name) const {
  const GivenOption* given = Find(name);
  if (given == nullptr) return std::nullopt;
  return given->value;
}

char* CommandLine::ValueIn(char** argv, std::string_view name) const {
  const GivenOption* given = Find(name);
  // argv[0] is the program's name, hence the 1: "--server=x" as first argument has argument 0 and
  // at 9, giving argv[1] + 9, the "x".
  return given == nullptr ? nullptr : argv[1 + given->argument] + given->at;
}

CommandLine ReadCommandLine(const std::vector<std::string>& args, const std::vector<CommandOption>& options) {
  CommandLine line;
  const auto refused = [&line](std::string why) {
    line.fault = std::move(why);
    return line;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-" || !arg.starts_with("-")) {
      line.operands.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    GivenOption given{arg.substr(0, equals), "", i, 0};
    const bool alone = given.name == "--help" || given.name == "--version";
    const auto option = std::ranges::find(options, given.name, &CommandOption::name);
    // `option` may be end() for --help and --version, so `alone` is tested before each use of it.
    if (!alone && option == options.end()) return refused("unknown option '" + given.name + "'");
    if (!alone && option->takesValue) {
      if (equals != std::string::npos) {
        given.value = arg.substr(equals + 1);
        given.at = equals + 1;
      } else if (i + 1 < args.size()) {
        // The next argument is the value even if it starts with "-"; advancing `i` keeps it from
        // being read again.
        given.argument = ++i;
        given.value = args[i];
      }
      if (given.value.empty()) return refused(given.name + " needs a value");
    } else if (equals != std::string::npos) {
      return refused(given.name + " takes no value");
    }
    if (alone && args.size() > 1) return refused(given.name + " stands alone");
    if (line.Has(given.name)) return refused(given.name + " is given twice");
    line.options.push_back(std::move(given));
  }
  return line;
}

std::string OperandsFault(const std::vector<std::string>& operands, const std::vector<std::string_view>& wanted) {
  // With one operand given of two wanted, wanted[1] is the first missing.
  if (operands.size() < wanted.size()) return "missing " + std::string(wanted[operands.size()]);
  if (operands.size() > wanted.size()) return "unexpected argument '" + operands[wanted.size()] + "'";
  return "";
}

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
  // Output may still be buffered, so a failed write may show only at the flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RefuseCommandLine(const char* program, const std::string& why, const char* usage) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  std::fputs(usage, stderr);
  return 64;
}

}  // namespace qw

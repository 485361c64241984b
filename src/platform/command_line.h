// The programs' command lines, read alike. --help and --version stand
// alone. An option that takes a value is given as "--name value" or
// "--name=value", one that takes none as "--name"; options may stand
// anywhere among the operands, each at most once. "-" alone is an operand
// (standard input, where a program reads it). A wrong command line is said
// in one line, "PROGRAM: why", above the usage on standard error, and the
// program ends with 64 as sysexits has it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qw {

// An option a program takes besides --help and --version.
struct CommandOption {
  std::string_view name;  // with its dashes: "--server"
  bool takesValue = false;
};

// An option as the command line gives it.
struct GivenOption {
  std::string name;
  std::string value;  // "" for an option that takes none
  // Where the value stands: in argument `argument` (counted from 0 in the
  // arguments read), from its byte `at`.
  std::size_t argument = 0;
  std::size_t at = 0;
};

// What a command line says, or why it is wrong.
struct CommandLine {
  std::vector<GivenOption> options;   // in the order given
  std::vector<std::string> operands;  // the other arguments, in order
  std::string fault;                  // "" when the options were read

  // The option `name` as given; nullptr when it is not.
  const GivenOption* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The value of option `name`; nullopt when it is not given.
  std::optional<std::string> Value(std::string_view name) const;
  // Where the value of option `name` stands in `argv`, the arguments as
  // main has them (those read began at argv[1]), for a program that
  // overwrites it there; nullptr when the option is not given.
  char* ValueIn(char** argv, std::string_view name) const;
};

// Reads `args` (a program's arguments after its name) against the options
// the program takes. The fault, when there is one, is the first of: an
// argument that starts with "-" and names no option ("unknown option
// '--bogus'"), an option that needs a value without one or with an empty
// one, an option that takes no value given one, an option given twice,
// --help or --version with anything else. The operands are not looked at.
CommandLine ReadCommandLine(const std::vector<std::string>& args, const std::vector<CommandOption>& options);

// Why `operands` do not fit those a program wants there, named in order
// ("DIR", "FILE.json"): "missing DIR" for the first that is not there,
// "unexpected argument 'x'" for the first beyond them; "" when they fit.
std::string OperandsFault(const std::vector<std::string>& operands, const std::vector<std::string_view>& wanted);

// For a command line that is "--help" or "--version" alone: prints `usage`,
// or "PROGRAM VERSION", on standard output and gives the exit status (0, or
// 1 when standard output could not take it). Nothing for any other command
// line.
std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, const char* program,
                                       const char* usage);

// A wrong command line: prints "PROGRAM: WHY" and then `usage` on standard
// error, and gives the exit status, 64.
int RefuseCommandLine(const char* program, const std::string& why, const char* usage);

}  // namespace qw

// The command line every program reads: options in both forms anywhere
// among the operands, and the first fault of a wrong one.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qw {
namespace {

// The options of the cases: one that takes a value, two that take none.
const std::vector<CommandOption> kOptions = {{"--server", true}, {"--check"}, {"--keys"}};

// What a command line read, as one text: "fault" alone when it is wrong,
// else each option (name=value, or the name of a flag) and then each
// operand in brackets.
std::string Read(const std::vector<std::string>& args) {
  const CommandLine line = ReadCommandLine(args, kOptions);
  if (!line.fault.empty()) return line.fault;
  std::ostringstream out;
  for (const GivenOption& option : line.options) {
    out << option.name << (option.value.empty() ? "" : "=" + option.value) << " ";
  }
  for (const std::string& operand : line.operands) out << "[" << operand << "]";
  return out.str();
}

std::string Words(const std::vector<std::string>& args) {
  std::string words;
  for (const std::string& arg : args) words += "'" + arg + "' ";
  return words;
}

TEST(CommandLine, OptionsInBothFormsAnywhereAndTheFirstFaultOfAWrongLine) {
  const struct {
    std::vector<std::string> args;
    std::string read;
  } cases[] = {
      {{}, ""},
      {{"a", "b"}, "[a][b]"},
      {{"-"}, "[-]"},
      // A value after the option or after "=", which may hold "=" itself.
      {{"--server", "host=db user=ana"}, "--server=host=db user=ana "},
      {{"--server=host=db user=ana"}, "--server=host=db user=ana "},
      {{"--server", "--check"}, "--server=--check "},
      {{"--server=-"}, "--server=- "},
      // Anywhere among the operands, in the order given.
      {{"a", "--check", "b", "--server", "x"}, "--check --server=x [a][b]"},
      {{"--keys", "--check", "d"}, "--keys --check [d]"},
      {{"d", "--server=x", "--keys"}, "--server=x --keys [d]"},
      // Alone, --help and --version are read as options.
      {{"--help"}, "--help "},
      {{"--version"}, "--version "},
      // Faults.
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"a", "--bogus=x"}, "unknown option '--bogus'"},
      {{"-h"}, "unknown option '-h'"},
      {{"-x=1"}, "unknown option '-x=1'"},
      {{"--"}, "unknown option '--'"},
      {{"--Server", "x"}, "unknown option '--Server'"},
      {{"--serv", "x"}, "unknown option '--serv'"},
      {{"--server"}, "--server needs a value"},
      {{"--server="}, "--server needs a value"},
      {{"--server", ""}, "--server needs a value"},
      {{"a", "--server"}, "--server needs a value"},
      {{"--check=yes", "d"}, "--check takes no value"},
      {{"--check=", "d"}, "--check takes no value"},
      {{"--check", "--check", "d"}, "--check is given twice"},
      {{"--server", "x", "--server=y"}, "--server is given twice"},
      {{"--help", "x"}, "--help stands alone"},
      {{"x", "--version"}, "--version stands alone"},
      {{"--help", "--version"}, "--help stands alone"},
      {{"--help=x"}, "--help takes no value"},
      // The first fault is the one said.
      {{"--bogus", "--server"}, "unknown option '--bogus'"},
      {{"--check=1", "--bogus"}, "--check takes no value"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.args), c.read) << "arguments: " << Words(c.args);
}

TEST(CommandLine, OperandsMissingOrBeyondThoseWantedAreNamed) {
  const struct {
    std::vector<std::string> operands;
    std::vector<std::string_view> wanted;
    std::string fault;
  } cases[] = {
      {{}, {}, ""},
      {{"d", "f"}, {"DIR", "FILE.json"}, ""},
      {{}, {"DIR", "FILE.json"}, "missing DIR"},
      {{"d"}, {"DIR", "FILE.json"}, "missing FILE.json"},
      {{"d", "f", "g", "h"}, {"DIR", "FILE.json"}, "unexpected argument 'g'"},
      {{"FILE.DDF"}, {}, "unexpected argument 'FILE.DDF'"},
      {{""}, {}, "unexpected argument ''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OperandsFault(c.operands, c.wanted), c.fault) << "operands: " << Words(c.operands);
  }
}

// A program overwrites the password of a value where it stands in its own
// arguments, in either form.
TEST(CommandLine, AValueIsFoundWhereItStandsInTheProgramsArguments) {
  char program[] = "quillwork", check[] = "--check", server[] = "--server", conninfo[] = "host=db",
       joined[] = "--server=host=db";
  const struct {
    const char* name;
    std::vector<char*> argv;
    const char* value;  // where the value starts, nullptr when not given
  } cases[] = {
      {"apart", {program, check, server, conninfo}, conninfo},
      {"joined", {program, joined, check}, joined + 9},
      {"not given", {program, check}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char*> argv = c.argv;
    const CommandLine line = ReadCommandLine(std::vector<std::string>(argv.begin() + 1, argv.end()), kOptions);
    ASSERT_EQ(line.fault, "");
    EXPECT_EQ(line.ValueIn(argv.data(), "--server"), c.value);
    EXPECT_EQ(line.Value("--server").value_or("(none)"), c.value != nullptr ? "host=db" : "(none)");
  }
}

}  // namespace
}  // namespace qw

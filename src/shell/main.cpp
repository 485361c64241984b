// quillwork: takes over the terminal, runs the program, and gives the
// terminal back however the program ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/record_manager.h"
#include "platform/command_line.h"
#include "platform/cp437.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "screen/toolkit.h"
#include "shell/start_up.h"

namespace qw {
namespace {

const char kUsage[] =
    "usage: quillwork [--server CONNINFO]\n"
    "       quillwork --help | --version\n"
    "Edits the data dictionary (FILE.DDF, FIELD.DDF, INDEX.DDF) in the current\n"
    "directory, or with --server in the current schema of a PostgreSQL database;\n"
    "CONNINFO is a connection string or URI (host=db dbname=erp user=ana,\n"
    "postgresql://db/erp). QUILLWORK_SERVER in the environment does the same as\n"
    "--server; the option wins. Passwords come from ~/.pgpass or PGPASSWORD and\n"
    "are never asked for. ERRORS.ERR is kept in the current directory.\n"
    "Exit status: 0 done, 1 no usable terminal, 2 ended after an error report,\n"
    "3 the record manager cannot be reached, 64 a wrong command line, 70 an\n"
    "internal failure (its message on standard error), 128+n signal n.\n";

// Prints `message` on standard error after the program's name. It may
// quote the server or a file: each of its lines shows its control
// characters escaped, so that the terminal does not obey them.
void SayOnStandardError(const std::string& message) {
  std::string shown;
  for (std::size_t at = 0; at <= message.size();) {
    const std::size_t end = std::min(message.find('\n', at), message.size());
    shown += PrintableText(std::string_view(message).substr(at, end - at)) + "\n";
    at = end + 1;
  }
  std::fprintf(stderr, "quillwork: %s", shown.c_str());
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const std::optional<int> answered = qw::AnswerHelpOrVersion(args, "quillwork", kUsage)) return *answered;
  const qw::CommandLine line = qw::ReadCommandLine(args, {{"--server", true}});
  const std::string fault = line.fault.empty() ? qw::OperandsFault(line.operands, {}) : line.fault;
  if (!fault.empty()) return qw::RefuseCommandLine("quillwork", fault, kUsage);
  std::optional<std::string> server = line.Value("--server");
  if (const char* env = std::getenv("QUILLWORK_SERVER"); !server && env != nullptr && *env != '\0') server = env;
  // Copied: ps and /proc show the arguments and the environment's strings
  // as they are now, for the whole run.
  HideServerPassword(line.ValueIn(argv, "--server"));
  HideServerPassword(std::getenv("QUILLWORK_SERVER"));
  // Without a server the dictionary is in the current directory.
  const DictionaryPlace place = server ? DictionaryPlace::Server(*server) : DictionaryPlace::Directory(".");

  std::string error;
  std::unique_ptr<qw::Terminal> terminal = qw::Terminal::Open(error);
  if (!terminal) {
    SayOnStandardError(error);
    return 1;
  }
  qw::SystemClock clock;
  qw::SystemFiles files;
  qw::Toolkit tk({terminal.get(), terminal.get(), &clock, terminal.get(), &files});
  qw::DictionaryAccess access(tk);

  int status = 0;
  std::string failure;
  try {
    qw::StartUp(access, place);
  } catch (const qw::ProgramEnd& end) {
    status = end.status;
    failure = end.message;
  } catch (const std::exception& e) {
    // No trap caught it: a fault of the program itself.
    failure = e.what();
    status = 70;
  }
  terminal->Restore();
  // Shown again here: what the program showed on its own screen went with it.
  if (!failure.empty()) SayOnStandardError(failure);
  return status;
}

}  // namespace
}  // namespace qw

int main(int argc, char** argv) { return qw::Main(argc, argv); }

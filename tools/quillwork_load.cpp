// quillwork-load DIR FILE.json: builds the dictionary in DIR from its text
// (as quillwork-dump --json prints it; "-" reads standard input). Into a
// directory without dictionary files it creates FILE.DDF, FIELD.DDF and
// INDEX.DDF and fills them; over a dictionary only with --replace, which
// opens the three files exclusively and replaces their records.
//
// The text is a regular file or a pipe of at most 64 MiB, checked whole
// before anything is written: each problem is one line on standard error
// naming its place (a hundred at most, then their number), and the exit
// status 1. Ids are recomputed from the order of the text; where the
// text's ids or offsets disagree a note says so and the load goes on. The
// records are written in one transaction; a failure part way (or SIGINT,
// SIGTERM, SIGHUP) leaves the directory as it was, without the files the
// load created, and a first load killed outright leaves no dictionary or
// the whole one. Every failure is one line and status 1. Success prints
// one line.
//
// --server CONNINFO loads into the dictionary that quillwork --server keeps
// in the session's current schema instead; DIR is then left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/dictionary_text.h"
#include "dictionary/dictionary_write.h"
#include "dictionary/record_manager.h"
#include "platform/command_line.h"
#include "tool_support.h"

namespace qw {
namespace {

using qw::tools::FailWith;

const char kUsage[] =
    "usage: quillwork-load [--replace] DIR FILE.json|-\n"
    "       quillwork-load [--replace] --server CONNINFO FILE.json|-\n"
    "       quillwork-load --help | --version\n"
    "Builds the dictionary (FILE.DDF, FIELD.DDF, INDEX.DDF) in DIR from its JSON\n"
    "text, as quillwork-dump --json prints it; - reads standard input. DIR must\n"
    "hold no dictionary files, or --replace replaces the records of its three\n"
    "files. With --server, the dictionary that quillwork --server CONNINFO keeps\n"
    "on a PostgreSQL server. The text is checked whole first; nothing is written\n"
    "unless all of it is. Exit status: 0 loaded, 1 refused or failed (one line\n"
    "per problem on standard error), 64 a wrong command line.\n";

volatile std::sig_atomic_t quitSignal = 0;

void NoteQuit(int signal) { quitSignal = signal; }

bool QuitAsked() { return quitSignal != 0; }

// A quit while the records are written is answered by undoing them, then
// by the signal's own end.
void CatchQuits() {
  struct sigaction action {};
  action.sa_handler = NoteQuit;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  SetRecordManagerInterrupt(QuitAsked);
}

[[noreturn]] void EndByQuit() {
  std::signal(quitSignal, SIG_DFL);
  std::raise(quitSignal);
  std::_Exit(128 + quitSignal);
}

// The most a text may hold: well above the largest dictionary's (32767
// definitions and fields, with their key segments, take some 15 MB).
constexpr std::size_t kMostTextBytes = std::size_t{64} << 20;

// Reads the text from `source` ("-" standard input): a regular file or a
// pipe, of at most kMostTextBytes. "" when read, else the one line that
// says why not.
std::string ReadText(const std::string& source, std::string& text) {
  const std::string name = source == "-" ? "standard input" : source;
  int fd = 0;
  if (source != "-") {
    fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return name + ": cannot read: " + std::strerror(errno);
  }
  const auto done = [&](const std::string& why) {
    if (fd != 0) ::close(fd);
    return why;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return done(name + ": cannot read: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return done(name + ": not a regular file or a pipe");
  const std::string tooLong = name + ": longer than " + std::to_string(kMostTextBytes >> 20) +
                              " MiB, more than any dictionary's text";
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uintmax_t>(st.st_size) > kMostTextBytes) return done(tooLong);
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done(name + ": cannot read: " + std::strerror(errno));
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMostTextBytes) return done(tooLong);
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return done("");
}

std::string Counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why the command line read is wrong for quillwork-load; "" when it is not.
std::string CommandLineFault(const qw::CommandLine& line) {
  if (!line.fault.empty()) return line.fault;
  const bool server = line.Has("--server");
  std::vector<std::string_view> wanted = {"DIR", "FILE.json"};
  if (server) wanted.erase(wanted.begin());  // the server is the place
  if (std::string fault = qw::OperandsFault(line.operands, wanted); !fault.empty()) return fault;
  if (!server && line.operands[0] == "-") return "DIR cannot be - (standard input)";
  return "";
}

int Load(char** argv, const std::vector<std::string>& args) {
  if (const std::optional<int> answered = qw::AnswerHelpOrVersion(args, "quillwork-load", kUsage)) {
    return *answered;
  }
  const qw::CommandLine line = qw::ReadCommandLine(args, {{"--server", true}, {"--replace"}});
  if (const std::string fault = CommandLineFault(line); !fault.empty()) {
    return qw::RefuseCommandLine("quillwork-load", fault, kUsage);
  }
  // Copied: ps and /proc show the arguments as they are now.
  HideServerPassword(line.ValueIn(argv, "--server"));
  const std::optional<std::string> server = line.Value("--server");
  const bool replace = line.Has("--replace");
  const DictionaryPlace place = server ? DictionaryPlace::Server(*server) : DictionaryPlace::Directory(line.operands[0]);
  const std::string& source = line.operands.back();

  qw::DictionaryFromTextResult loaded;
  {
    std::string text;
    if (const std::string why = ReadText(source, text); !why.empty()) return FailWith({why});
    loaded = qw::DictionaryFromText(text);
  }
  if (!loaded.problems.empty()) {
    std::vector<std::string> lines = loaded.problems;
    if (loaded.moreProblems > 0) lines.push_back("and " + Counted(loaded.moreProblems, "more problem", "more problems"));
    return FailWith(lines);
  }

  if (const auto failure = qw::tools::OpenPlace(place)) return FailWith({*failure});
  CatchQuits();
  const qw::DictionaryWriteEnd written = qw::WriteDictionary(place, loaded.records, replace, QuitAsked);
  if (!written.faults.empty()) {
    if (quitSignal != 0) EndByQuit();
    return FailWith(written.faults);
  }

  for (const std::string& note : loaded.notes) qw::tools::PrintLine(stderr, note);
  if (loaded.moreNotes > 0) qw::tools::PrintLine(stderr, "and " + Counted(loaded.moreNotes, "more note", "more notes"));
  const qw::DictionaryRecords& records = loaded.records;
  const std::string how = written.created ? std::string("loaded into new dictionary ") + place.FilesTerm()
                                           : "loaded in place of the dictionary's records";
  qw::tools::PrintLine(stdout, place.Label() + ": " + Counted(records.files.size(), "definition", "definitions") +
                                  ", " + Counted(records.fields.size(), "field", "fields") + " and " +
                                  Counted(records.segments.size(), "key segment", "key segments") + " " + how);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Memory running out ends the program at once, in one line: unwinding
// would have to free the text's document, which takes memory itself. What
// a killed load leaves is undone as ever (by the next load, or the server).
[[noreturn]] void OutOfMemory() {
  static const char kLine[] = "quillwork-load: out of memory\n";
  [[maybe_unused]] const ssize_t written = ::write(2, kLine, sizeof kLine - 1);
  std::_Exit(1);
}


// Whatever fails ends in one line and status 1, memory running out too.
int Main(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  try {
    return Load(argv, std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    return FailWith({"quillwork-load: out of memory"});
  } catch (const std::exception& error) {
    return FailWith({std::string("quillwork-load: ") + error.what()});
  }
}

}  // namespace
}  // namespace qw

int main(int argc, char** argv) { return qw::Main(argc, argv); }

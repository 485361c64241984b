// quillwork-load DIR FILE.json: builds the dictionary in DIR from its text
// (as quillwork-dump --json prints it; "-" reads standard input). Into a
// directory without dictionary files it creates FILE.DDF, FIELD.DDF and
// INDEX.DDF and fills them; over a dictionary only with --replace, which
// opens the three files exclusively and replaces their records.
//
// The text is checked whole before anything is written: each problem is one
// line on standard error naming its place, and the exit status 1. Ids are
// recomputed from the order of the text; where the text's ids or offsets
// disagree a note says so and the load goes on. The records are written in
// one transaction; a failure part way (or SIGINT, SIGTERM, SIGHUP) leaves
// the directory as it was, without the files the load created. Success
// prints one line.
//
// --server CONNINFO loads into the dictionary that quillwork --server keeps
// in the session's current schema instead; DIR is then left out.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "dictionary/dictionary_text.h"
#include "dictionary/dictionary_write.h"
#include "dictionary/record_manager.h"
#include "command_line.h"
#include "platform/command_line.h"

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

bool ReadText(const std::string& source, std::string& text) {
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string Counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qw::tools::HideServerPasswords(argc, argv);
  if (const std::optional<int> answered = qw::AnswerHelpOrVersion(args, "quillwork-load", kUsage)) {
    return *answered;
  }
  std::string server;
  const bool onServer = qw::tools::TakeServerOption(args, server);
  bool replace = false;
  std::vector<std::string> operands;
  for (const std::string& arg : args) {
    if (arg == "--replace" && !replace) {
      replace = true;
    } else {
      operands.push_back(arg);
    }
  }
  bool fits = operands.size() == (onServer ? 1u : 2u) && !(onServer && server.empty());
  for (const std::string& operand : operands) fits = fits && (operand == "-" || !operand.starts_with("-"));
  if (!fits || (!onServer && operands[0] == "-")) {
    return qw::RefuseCommandLine(kUsage);
  }
  const std::string directory = onServer ? "" : operands[0];
  const std::string& source = operands.back();

  std::string text;
  if (!ReadText(source, text)) return FailWith({source + ": cannot read: " + std::strerror(errno)});
  const qw::DictionaryFromTextResult loaded = qw::DictionaryFromText(text);
  if (!loaded.problems.empty()) return FailWith(loaded.problems);

  if (onServer) {
    std::string failure;
    if (qw::tools::ConnectToServer(server, failure) == nullptr) return FailWith({failure});
  }
  CatchQuits();
  const qw::DictionaryWriteEnd written = qw::WriteDictionary(directory, loaded.records, replace, QuitAsked);
  if (!written.faults.empty()) {
    if (quitSignal != 0) EndByQuit();
    return FailWith(written.faults);
  }

  for (const std::string& note : loaded.notes) std::fprintf(stderr, "%s\n", note.c_str());
  const qw::DictionaryRecords& records = loaded.records;
  std::printf("%s: %s, %s and %s %s\n", onServer ? "the server's schema" : directory.c_str(),
              Counted(records.files.size(), "definition", "definitions").c_str(),
              Counted(records.fields.size(), "field", "fields").c_str(),
              Counted(records.segments.size(), "key segment", "key segments").c_str(),
              !written.created ? "loaded in place of the dictionary's records"
              : onServer       ? "loaded into new dictionary tables"
                               : "loaded into new dictionary files");
  return std::fflush(stdout) == 0 ? 0 : 1;
}

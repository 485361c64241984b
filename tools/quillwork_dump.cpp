// quillwork-dump PATH: prints a record file's layout and its records in the
// order of key 0, one record a line as lowercase hex. On failure prints the
// record-manager status text (or what stopped the walk) to standard error
// and exits with status 1.
//
// quillwork-dump --check DIR: checks the dictionary in DIR: the three files
// open and are laid out as created and read whole in key order; file and
// field ids without gaps, each definition's fields one block in file order,
// offsets running. Exits 0 when it holds, 1 with one line per fault on
// standard output otherwise.
//
// quillwork-dump --check --keys DIR: the same, and then, under headings of
// their own, the INDEX.DDF key segments that name a file that does not
// exist or a field of another file, and those of keys of a shape the
// editor refuses (two segments of one key and part, parts that do not run
// 0, 1, 2 ...). Exits 3 when those are all it found.
//
// quillwork-dump --json DIR: prints the dictionary in DIR as its text (see
// dictionary/dictionary_text.h), read in one read transaction, for
// quillwork-load to build it again. Exits 1 with the faults on standard
// error when it cannot be read or has a field of no definition.
//
// --server CONNINFO (a libpq connection string or URI) reads the dictionary
// that quillwork --server keeps in the session's current schema instead:
// PATH is then a table's name, and --check and --json take no DIR.
//
// Files are opened read-only and never changed: a file that a killed
// program left with an unfinished write is reported as such, not recovered.
//
//   record length 32, page size 1024, keys 4
//   key 0 segment 0: position 1 length 2 flags 257 type 14
//   ...
//   0100010058...
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/dictionary_check.h"
#include "dictionary/dictionary_text.h"
#include "dictionary/record_manager.h"
#include "dictionary/status_text.h"
#include "engine/layout.h"
#include "platform/command_line.h"
#include "tool_support.h"

namespace qw {
namespace {

namespace engine = qw::engine;

constexpr int kKeyFindings = 3;  // --check --keys found stale segments or misshapen keys and nothing else

const char kUsage[] =
    "usage: quillwork-dump PATH\n"
    "       quillwork-dump --check [--keys] DIR\n"
    "       quillwork-dump --json DIR\n"
    "       quillwork-dump --server CONNINFO TABLE\n"
    "       quillwork-dump --server CONNINFO --check [--keys]\n"
    "       quillwork-dump --server CONNINFO --json\n"
    "       quillwork-dump --help | --version\n"
    "Prints the layout and the records of the record file PATH in the order of\n"
    "key 0, checks the dictionary (FILE.DDF, FIELD.DDF, INDEX.DDF) in DIR, or\n"
    "prints it as JSON text for quillwork-load; --keys also lists the key\n"
    "segments that name a missing file or another file's field, and those of\n"
    "keys whose parts repeat or do not run 0, 1, 2 ... With --server,\n"
    "the same of the dictionary that quillwork --server CONNINFO keeps on a\n"
    "PostgreSQL server. Files are only read. Exit status: 0 done, 1 a fault\n"
    "found, 3 only key segments found, 64 a wrong command line.\n";

int Fail(const std::string& text) { return qw::tools::FailWith({text}); }

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

// The record file the record manager knows as `path`, at `place`.
int Dump(const DictionaryPlace& place, const std::string& path) {
  PositionBlock block;
  block.fill(' ');
  std::string key = path + '\0';
  char none = 0;
  std::uint16_t length = 0;
  const std::int16_t opened = CallRecordManager(kOpOpen, block, &none, length, key, kReadOnlyOpen);
  if (opened == engine::status::kUnfinishedWrite) return Fail(qw::OpenFaultText(path, opened));
  if (opened != engine::status::kOk) {
    // A journal at fault is named: the file itself may be sound.
    const std::string atFault = LastOpenFaultPath();
    return Fail(atFault == path + "-journal" ? atFault + ": " + StatusText(opened) : StatusText(opened));
  }
  // The longest creation layout there is fits the longest buffer a call takes.
  std::string creation(UINT16_MAX, '\0');
  length = UINT16_MAX;
  if (CallRecordManager(kOpStat, block, creation.data(), length, key, 0) != engine::status::kOk) length = 0;
  creation.resize(length);
  engine::Layout layout;
  engine::ParseCreateSpec(creation.data(), creation.size(), layout);

  std::printf("record length %u, page size %u, keys %zu\n", unsigned{layout.recordLength},
              unsigned{layout.pageSize}, layout.keys.size());
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const auto& segments = layout.keys[k].segments;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      std::printf("key %zu segment %zu: position %u length %u flags %u type %u\n", k, s,
                  unsigned{segments[s].position}, unsigned{segments[s].length}, unsigned{segments[s].flags},
                  unsigned{segments[s].type});
    }
  }

  const qw::WalkEnd end = qw::WalkInKeyOrder(block, creation, place.MostBytesOf(path),
                                             [](const std::string& record) {
                                               std::printf("%s\n", Hex(record).c_str());
                                             });
  CallRecordManager(kOpClose, block, &none, length, key, 0);
  if (end.status == qw::kWalkOutOfOrder || end.status == engine::status::kUnfinishedWrite ||
      end.status == engine::status::kIoError) {
    return Fail(qw::WalkFaultText(path, end));
  }
  if (end.status != engine::status::kOk) return Fail(StatusText(end.status));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The dictionary at `place` as its text.
int DumpText(const DictionaryPlace& place) {
  qw::DictionaryRecords records;
  std::vector<std::string> faults;
  if (qw::ReadDictionary(place, records, faults)) {
    const qw::DictionaryText text = qw::DictionaryToText(records);
    faults = text.faults;
    for (const std::string& note : text.notes) qw::tools::PrintLine(stderr, note);
    if (faults.empty()) {
      std::fputs(text.text.c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return qw::tools::FailWith(faults);
}


// Why the command line read is wrong for quillwork-dump; "" when it is not.
std::string CommandLineFault(const qw::CommandLine& line) {
  if (!line.fault.empty()) return line.fault;
  const bool check = line.Has("--check");
  const bool json = line.Has("--json");
  if (check && json) return "--check and --json do not go together";
  if (line.Has("--keys") && !check) return "--keys goes with --check";
  // PATH (a TABLE on the server) to dump; the DIR of --check and --json,
  // which take nothing on the server.
  const bool server = line.Has("--server");
  std::vector<std::string_view> wanted;
  if (!check && !json) wanted = {server ? "TABLE" : "PATH"};
  if ((check || json) && !server) wanted = {"DIR"};
  if (std::string fault = qw::OperandsFault(line.operands, wanted); !fault.empty()) return fault;
  if (!check && !json && line.operands[0] == "-") return std::string(wanted[0]) + " cannot be - (standard input)";
  return "";
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const std::optional<int> answered = qw::AnswerHelpOrVersion(args, "quillwork-dump", kUsage)) {
    return *answered;
  }
  const qw::CommandLine line =
      qw::ReadCommandLine(args, {{"--server", true}, {"--check"}, {"--keys"}, {"--json"}});
  if (const std::string fault = CommandLineFault(line); !fault.empty()) {
    return qw::RefuseCommandLine("quillwork-dump", fault, kUsage);
  }
  // Copied: ps and /proc show the arguments as they are now.
  HideServerPassword(line.ValueIn(argv, "--server"));
  const std::optional<std::string> server = line.Value("--server");
  const bool check = line.Has("--check");
  const bool keys = line.Has("--keys");
  const bool json = line.Has("--json");

  // PATH names a file as the record manager opens it, from the current
  // directory or on the server.
  const DictionaryPlace place = server ? DictionaryPlace::Server(*server)
                                       : DictionaryPlace::Directory(check || json ? line.operands[0] : ".");
  if (const auto failure = qw::tools::OpenPlace(place)) return Fail(*failure);
  if (check) {
    const qw::CheckFindings found = qw::CheckDictionaryAndKeys(place);
    for (const std::string& fault : found.faults) qw::tools::PrintLine(stdout, fault);
    bool listed = !found.faults.empty();
    const auto section = [&](const char* heading, const std::vector<std::string>& lines) {
      if (!keys || lines.empty()) return;
      std::printf("%s%s:\n", listed ? "\n" : "", heading);
      for (const std::string& line : lines) qw::tools::PrintLine(stdout, line);
      listed = true;
    };
    section("stale key segments", found.staleSegments);
    section("misshapen keys", found.misshapenKeys);
    if (std::fflush(stdout) != 0 || !found.faults.empty()) return 1;
    return listed ? kKeyFindings : 0;
  }
  if (json) return DumpText(place);
  return Dump(place, line.operands[0]);
}

}  // namespace
}  // namespace qw

int main(int argc, char** argv) { return qw::Main(argc, argv); }

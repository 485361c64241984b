// The dictionary's text on a large dictionary: 1,000 definitions of 20
// fields each. Times quillwork-dump --json (the export) and quillwork-load
// into an empty directory and with --replace (the import) as programs, and
// their parts in this process: the read of the three files, the text made,
// the text read and checked, the write. Checks the round trip on the way:
// the loaded dictionary gives the same text and the same records. Prints
// the median of several runs of each.
//
// Then quillwork-load on texts no dictionary has: one definition of a
// million fields, written compactly with blank names (63 MB, under the
// cap: read whole, a million problems), and as quillwork-dump writes it
// (97 MB, past the cap: refused). Prints the time and the peak resident
// memory of each, and of the import above.
//
// usage: text_bench [RUNS]   (default 5)
//        text_bench --measure PROGRAM ARGS...   (its own step: one run's
//        seconds, peak resident KiB and exit status)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_dictionary.h"
#include "dictionary/dictionary_check.h"
#include "dictionary/dictionary_text.h"
#include "dictionary/dictionary_write.h"

namespace qw {
namespace {

double Seconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Print(const char* what, const std::vector<double>& seconds) {
  std::printf("%-52s %8.1f ms\n", what, Median(seconds) * 1000);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "text_bench: %s\n", what.c_str());
  std::exit(1);
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) Fail("failed: " + command);
}

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, n);
    std::fclose(in);
  }
  return text;
}

extern "C" char** environ;

struct Measured {
  double seconds = 0;
  long peakKiB = 0;  // resident
  int status = -1;
};

// Runs `argv` with standard output and error to /dev/null, and measures it.
// A child's peak counts its parent's memory from before its program
// started, so only a small process measures well: see Measure.
Measured RunMeasured(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Measured measured;
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) Fail("cannot run " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) Fail("lost " + argv[0]);
  measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.peakKiB = usage.ru_maxrss;
  measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return measured;
}

// Measures `args` from a fresh, small process of this program
// ("text_bench --measure PROGRAM ARGS..."), which prints the figures.
Measured Measure(const std::string& self, const std::vector<std::string>& args) {
  std::string command = "'" + self + "' --measure";
  for (const std::string& arg : args) command += " '" + arg + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) Fail("cannot run " + self);
  Measured measured;
  if (std::fscanf(pipe, "%lf %ld %d", &measured.seconds, &measured.peakKiB, &measured.status) != 3) {
    Fail("no figures from " + command);
  }
  ::pclose(pipe);
  return measured;
}

void PrintMeasured(const char* what, const Measured& m) {
  std::printf("%-52s %8.1f ms %8.1f MiB peak, status %d\n", what, m.seconds * 1000, m.peakKiB / 1024.0, m.status);
}

// One definition of `count` fields, each line `field` (without its comma),
// between the compact or the indented head and tail.
void WriteOneDefinition(const std::string& path, int count, bool indented,
                        const std::function<std::string(int)>& field) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) Fail("cannot write " + path);
  std::fputs(indented ? "{\n  \"definitions\": [\n    {\n      \"description\": \"BIG\",\n      \"location\": "
                        "\"big.dat\",\n      \"flags\": 0,\n      \"reserved\": \"\",\n      \"fields\": [\n"
                      : "{\"definitions\":[{\"description\":\"BIG\",\"location\":\"big.dat\",\"flags\":0,"
                        "\"reserved\":\"\",\"fields\":[",
             out);
  for (int f = 0; f < count; ++f) {
    if (f > 0) std::fputs(indented ? ",\n" : ",", out);
    std::fputs(field(f).c_str(), out);
  }
  std::fputs(indented ? "\n      ]\n    }\n  ],\n  \"keys\": []\n}\n" : "]}],\"keys\":[]}\n", out);
  if (std::fclose(out) != 0) Fail("cannot write " + path);
}

qw::DictionaryRecords Read(const std::string& dir) {
  qw::DictionaryRecords records;
  std::vector<std::string> faults;
  if (!qw::ReadDictionary(DictionaryPlace::Directory(dir), records, faults)) Fail(faults[0]);
  return records;
}


constexpr char kUsage[] =
    "usage: text_bench [RUNS]   (default 5)\n"
    "       text_bench --measure PROGRAM ARGS...   (one run's seconds, peak\n"
    "       resident KiB and exit status)\n";

bool Digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

int Main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--measure") {
    const Measured m = RunMeasured(std::vector<std::string>(argv + 2, argv + argc));
    std::printf("%f %ld %d\n", m.seconds, m.peakKiB, m.status);
    return 0;
  }
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 2 || (argc > 1 && !Digits(argv[1]))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char base[] = "/tmp/qw-text-bench-XXXXXX";
  if (mkdtemp(base) == nullptr) return 1;
  const std::string root = base;
  const std::string original = root + "/original", text = root + "/dictionary.json";
  std::filesystem::create_directory(original);
  const qw::DictionaryRecords records = qw::bench::LargeDictionary();
  if (!qw::WriteDictionary(DictionaryPlace::Directory(original), records, false).faults.empty()) Fail("the dictionary cannot be built");
  std::printf("dictionary: %d definitions, %zu field records\n", qw::bench::kDefinitions, records.fields.size());

  std::vector<double> dumpRun, loadRun, replaceRun, readPart, toTextPart, fromTextPart, writePart;
  std::string expected;
  for (int run = 0; run < runs; ++run) {
    const std::string loaded = root + "/loaded" + std::to_string(run);
    std::filesystem::create_directory(loaded);
    dumpRun.push_back(Seconds([&] { Run(std::string(QW_DUMP) + " --json " + original + " >" + text); }));
    loadRun.push_back(Seconds([&] { Run(std::string(QW_LOAD) + " " + loaded + " " + text + " >/dev/null"); }));
    replaceRun.push_back(
        Seconds([&] { Run(std::string(QW_LOAD) + " --replace " + loaded + " " + text + " >/dev/null"); }));
    if (run == 0) {
      expected = ReadAll(text);
      std::printf("text: %zu bytes, %zu lines\n", expected.size(),
                  static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n')));
    }
    const qw::DictionaryRecords back = Read(loaded);
    if (back.files != records.files || back.fields != records.fields || back.segments != records.segments) {
      Fail("the loaded dictionary's records differ");
    }

    qw::DictionaryRecords read;
    readPart.push_back(Seconds([&] { read = Read(original); }));
    qw::DictionaryText made;
    toTextPart.push_back(Seconds([&] { made = qw::DictionaryToText(read); }));
    if (made.text != expected) Fail("the text differs from quillwork-dump's");
    qw::DictionaryFromTextResult parsed;
    fromTextPart.push_back(Seconds([&] { parsed = qw::DictionaryFromText(made.text); }));
    if (!parsed.problems.empty()) Fail(parsed.problems[0]);
    const std::string written = root + "/written" + std::to_string(run);
    std::filesystem::create_directory(written);
    writePart.push_back(Seconds([&] {
      if (!qw::WriteDictionary(DictionaryPlace::Directory(written), parsed.records, false).faults.empty()) Fail("the write failed");
    }));
    if (qw::DictionaryToText(Read(written)).text != expected) Fail("the round trip gives another text");
  }
  std::printf("median of %d runs\n", runs);
  Print("export: quillwork-dump --json", dumpRun);
  Print("  of which the read of the three files", readPart);
  Print("  of which the text made", toTextPart);
  Print("import: quillwork-load into an empty directory", loadRun);
  Print("  of which the text read and checked", fromTextPart);
  Print("  of which the files created and written", writePart);
  Print("import: quillwork-load --replace", replaceRun);

  const std::string fresh = root + "/fresh";
  std::filesystem::create_directory(fresh);
  PrintMeasured("import: quillwork-load, measured once", Measure(self, {QW_LOAD, fresh, text}));
  std::filesystem::remove_all(fresh);

  constexpr int kMillion = 1000000;
  const std::string compact = root + "/million-compact.json", indented = root + "/million-indented.json";
  WriteOneDefinition(compact, kMillion, false, [](int) {
    return std::string(R"({"name":"","type":0,"size":1,"decimals":0,"offset":0,"flags":0})");
  });
  WriteOneDefinition(indented, kMillion, true, [](int f) {
    char line[128];
    std::snprintf(line, sizeof line,
                  R"(        {"name": "F%07d", "type": 0, "size": 1, "decimals": 0, "offset": %d, "flags": 0})", f, f);
    return std::string(line);
  });
  std::printf("a million fields in one definition: %ju bytes compact, %ju as quillwork-dump writes them\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(compact)),
              static_cast<std::uintmax_t>(std::filesystem::file_size(indented)));
  const std::string none = root + "/none";
  std::filesystem::create_directory(none);
  PrintMeasured("quillwork-load, a million fields, compact", Measure(self, {QW_LOAD, none, compact}));
  PrintMeasured("quillwork-load, a million fields, indented", Measure(self, {QW_LOAD, none, indented}));
  std::filesystem::remove_all(root);
  return 0;
}

}  // namespace
}  // namespace qw

int main(int argc, char** argv) { return qw::Main(argc, argv); }

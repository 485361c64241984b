// Time until the record browser shows its first page, over a file of 20
// records and one of 100,000 (32-byte records, a 20-byte string key), for
// each kind of search text. The keyboard answers Esc at once, so one run is
// the open, the reads of the first page, the list drawn, Esc and the close.
//
// held_open:1 has the file open elsewhere in the program while it is
// browsed, as the editor has FILE.DDF; held_open:0 has it closed, so the
// browser's open is the file's first and pays for the checks the record
// manager makes of a file it opens, which read the whole file.
//
// The empty and prefix searches read one page whatever the file's size. The
// "+" and "!" searches read until they have a page of matches: "HEAD" marks
// the first 16 records, "TAIL" the last 16, so the TAIL searches read the
// whole file first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "engine/layout.h"
#include "lists/record_browser.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "screen/elements.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

class NoDisplay final : public qw::Display {
 public:
  void Present(const qw::Frame&) override {}
};

// Always one Esc waiting: the first page is closed as soon as it shows.
// The toolkit takes keys until none is left, so every other call has none.
class EscKeyboard final : public qw::Keyboard {
 public:
  std::string TakeKey() override {
    given_ = !given_;
    return given_ ? std::string(1, qw::kEsc) : std::string();
  }
  void WaitForInput(std::int64_t) override {}
  void CheckForEnd() override {}
  bool EndRequested() override { return false; }

 private:
  bool given_ = false;
};

class NoSpeaker final : public qw::Speaker {
 public:
  void Tone(int, int) override {}
  void Bell() override {}
};

constexpr std::uint16_t kRecordLength = 32;

std::string Directory() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qw-browser-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    return std::string(name.data());
  }();
  return path;
}

std::int16_t Call(std::int16_t op, PositionBlock& block, std::string& data, std::string& key,
                  std::int16_t keyNumber = 0) {
  auto length = static_cast<std::uint16_t>(data.size());
  return CallRecordManager(op, block, data.data(), length, key, keyNumber);
}

// Record i: a two-byte id, the key "REC" and six digits with the marks, a
// ten-byte town.
std::string Record(int i, int count) {
  std::string key = "REC" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i);
  if (i < 16) key += " HEAD";
  if (i >= count - 16) key += " TAIL";
  key.resize(20, ' ');
  std::string town = "TOWN" + std::to_string(i % 1000);
  town.resize(10, ' ');
  return std::string{static_cast<char>(i & 0xFF), static_cast<char>((i >> 8) & 0xFF)} + key + town;
}

// The file of `count` records, made on first use.
const std::string& FileOf(int count) {
  static std::map<int, std::string> files;
  auto found = files.find(count);
  if (found != files.end()) return found->second;

  const std::string path = Directory() + "/BROWSE" + std::to_string(count) + ".DAT";
  qw::engine::Layout layout;
  layout.recordLength = kRecordLength;
  layout.pageSize = 4096;
  layout.keys.push_back({{{3, 20, 0, qw::engine::kString}}});
  std::string layoutBytes = qw::engine::CreateSpecBytes(layout);
  std::string name = path + '\0';
  PositionBlock block;
  block.fill(' ');
  if (Call(kOpCreate, block, layoutBytes, name) != 0 || Call(kOpOpen, block, layoutBytes, name) != 0) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    std::exit(1);
  }
  std::string none(2, ' ');
  std::string empty;
  PositionBlock noBlock{};
  Call(kOpBeginTransaction, noBlock, empty, none);
  for (int i = 0; i < count; ++i) {
    std::string record = Record(i, count);
    if (Call(kOpInsert, block, record, none) != 0) {
      std::fprintf(stderr, "insert %d into %s fails\n", i, path.c_str());
      std::exit(1);
    }
  }
  Call(kOpEndTransaction, noBlock, empty, none);
  Call(kOpClose, block, empty, none);
  return files.emplace(count, path).first->second;
}

void FirstPage(benchmark::State& state, qw::Toolkit* toolkit, const std::string& search) {
  qw::Toolkit& tk = *toolkit;
  const std::string& file = FileOf(static_cast<int>(state.range(0)));
  // Held open elsewhere in the program, as the editor holds FILE.DDF while
  // it browses it, the browser's own open joins that open.
  PositionBlock held;
  held.fill(' ');
  std::string heldName = file + '\0';
  std::string none;
  if (state.range(1) != 0 && Call(kOpOpen, held, none, heldName) != 0) {
    state.SkipWithError("cannot hold the file open");
    return;
  }
  qw::BrowserBuffer buffer{};
  std::string result, keyBuffer;
  const auto browse = [&] {
    keyBuffer = search;
    result = qw::RecordBrowser(tk, file, 0, keyBuffer, "Records", "1,2#3,20#* New *", buffer);
  };
  // The list must have opened: it leaves its message on the status line.
  qw::StatusMessage(tk, "", 0);
  browse();
  std::string status;
  for (std::int16_t column = 1; column <= 24; ++column) status += static_cast<char>(qw::CellChar(tk, 24, column));
  if (result != std::string(1, qw::kEsc) || status != "USE ARROW KEYS TO SELECT") {
    state.SkipWithError("the first page did not open");
  } else {
    for (auto _ : state) {
      browse();
      benchmark::DoNotOptimize(result);
    }
  }
  if (state.range(1) != 0) Call(kOpClose, held, none, heldName);
}

// The record manager's open and close alone, the file open nowhere else: the
// part of a held_open:0 run that the browser does not control.
void OpenAndClose(benchmark::State& state) {
  const std::string name = FileOf(static_cast<int>(state.range(0))) + '\0';
  std::string none;
  for (auto _ : state) {
    PositionBlock block;
    block.fill(' ');
    std::string key = name;
    if (Call(kOpOpen, block, none, key) != 0) {
      state.SkipWithError("cannot open");
      break;
    }
    Call(kOpClose, block, none, key);
  }
}


int Main(int argc, char** argv) {
  NoDisplay display;
  EscKeyboard keyboard;
  qw::SystemClock clock;
  NoSpeaker speaker;
  qw::SystemFiles files;
  qw::Toolkit tk({&display, &keyboard, &clock, &speaker, &files});

  const std::pair<const char*, const char*> searches[] = {
      {"empty", ""},           {"prefix", "REC0000"},    {"contains_head", "+HEAD"},
      {"contains_tail", "+TAIL"}, {"global_head", "!HEAD"}, {"global_tail", "!TAIL"},
  };
  for (const auto& [name, search] : searches) {
    benchmark::RegisterBenchmark((std::string("FirstPage/") + name).c_str(), FirstPage, &tk, std::string(search))
        ->ArgNames({"records", "held_open"})
        ->ArgsProduct({{20, 100'000}, {1, 0}})
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("OpenAndClose", OpenAndClose)
      ->ArgName("records")
      ->Arg(20)
      ->Arg(100'000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::error_code ignored;
  std::filesystem::remove_all(Directory(), ignored);
  return 0;
}

}  // namespace
}  // namespace qw

int main(int argc, char** argv) { return qw::Main(argc, argv); }

// The editor's update and removal on a large dictionary: 1,000 definitions of
// 20 fields each (20,000 field records). Updates the first definition with
// one field more, which moves every later field, then removes it, which
// closes both gaps. Prints the time and the record-manager requests of each.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_dictionary.h"
#include "dictionary/access.h"
#include "dictionary/records.h"
#include "dictionary/seeding.h"
#include "editor/editor.h"
#include "editor/writes.h"
#include "fake_platform.h"
#include "platform/system.h"
#include "screen/text_screen.h"

namespace {

using qw::testing::FakeClock;
using qw::testing::FakeDisplay;
using qw::testing::FakeSpeaker;
using qw::testing::ScriptedKeyboard;

using qw::bench::kDefinitions;
using qw::bench::kFieldsEach;

void Transaction(std::int16_t op) {
  PositionBlock block{};
  std::string key;
  std::uint16_t length = 0;
  CallRecordManager(op, block, nullptr, length, key, 0);
}

void BuildDictionary() {
  SetUpFileTable();
  for (std::int16_t n = 1; n <= 3; ++n) CreateDictionaryFile(n);
  for (std::size_t n = 1; n <= 3; ++n) {
    FileSlot& slot = FileTable[n];
    std::string key = slot.name + '\0';
    CallRecordManager(kOpOpen, slot.positionBlock, slot.buffer, slot.dataLength, key, 0);
  }
  Transaction(kOpBeginTransaction);
  const qw::DictionaryRecords records = qw::bench::LargeDictionary();
  for (const std::string& record : records.files) {
    std::copy(record.begin(), record.end(), XFileRecord.begin());
    qw::Request(kFileDdf, kOpInsert, 0, "  ");
  }
  for (const std::string& record : records.fields) {
    std::copy(record.begin(), record.end(), XFieldRecord.begin());
    qw::Request(kFieldDdf, kOpInsert, 0, "  ");
  }
  Transaction(kOpEndTransaction);
}

template <typename Step>
void Measure(const char* what, Step step) {
  const std::int64_t calls = qw::AccessCount();
  const auto start = std::chrono::steady_clock::now();
  step();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-48s %8.3f s  %7lld record-manager requests\n", what, seconds,
              static_cast<long long>(qw::AccessCount() - calls));
}

}  // namespace

int main() {
  char dir[] = "/tmp/qw-editor-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  FakeClock clock;
  ScriptedKeyboard keys(clock);
  FakeDisplay display;
  FakeSpeaker speaker;
  qw::SystemFiles files;
  qw::InstallPlatform({&display, &keys, &clock, &speaker, &files});
  SetColourScheme();
  BuildDictionary();
  std::printf("dictionary: %d definitions, %d field records\n", kDefinitions, kDefinitions * kFieldsEach);

  DrawEditorScreen();
  LoadDefinition(qw::Le16Bytes(1));
  Editor.Lines[static_cast<std::size_t>(Editor.NumLines + 1)] = {"ONE MORE", 0, 4, 0, 0};
  ++Editor.NumLines;
  keys.Type("y");
  Measure("update of the first definition, one field more", [] { UpdateDefinition(); });

  LoadDefinition(qw::Le16Bytes(1));
  keys.Type("y");
  Measure("removal of the first definition", [] { RemoveDefinition(); });

  std::string command = std::string("rm -rf ") + dir;
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

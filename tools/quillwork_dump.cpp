// quillwork-dump PATH: prints a record file's layout and its records in the
// order of key 0, one record a line as lowercase hex. On failure prints the
// record-manager status text to standard error and exits with status 1.
//
// quillwork-dump --check DIR: checks the numbering of the dictionary in DIR
// (file and field ids without gaps, each definition's fields one block in
// file order, offsets running). Exits 0 when it holds, 1 with one line per
// fault on standard output otherwise.
//
//   record length 32, page size 1024, keys 4
//   key 0 segment 0: position 1 length 2 flags 257 type 14
//   ...
//   0100010058...
#include <cstdio>
#include <string>
#include <vector>

#include "dictionary/dictionary_check.h"
#include "dictionary/status_text.h"
#include "engine/engine.h"

namespace {

namespace engine = qw::engine;

int Fail(engine::Status status) {
  std::fprintf(stderr, "%s\n", StatusText(status).c_str());
  return 1;
}

std::string Hex(const char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") {
    const std::vector<std::string> faults = qw::CheckDictionary(argv[2]);
    for (const std::string& fault : faults) std::printf("%s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillwork-dump PATH\n       quillwork-dump --check DIR\n");
    return 2;
  }
  engine::Engine* e = engine::Engine::Process();
  if (e == nullptr) return Fail(engine::status::kInactive);

  engine::Block block;
  block.fill(' ');
  engine::Status status = e->Open(block, argv[1], engine::kReadOnlyMode);
  if (status != engine::status::kOk) return Fail(status);
  engine::Layout layout;
  e->Describe(block, layout);

  std::printf("record length %u, page size %u, keys %zu\n",
              unsigned{layout.recordLength}, unsigned{layout.pageSize},
              layout.keys.size());
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const auto& segments = layout.keys[k].segments;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      std::printf("key %zu segment %zu: position %u length %u flags %u type %u\n",
                  k, s, unsigned{segments[s].position}, unsigned{segments[s].length},
                  unsigned{segments[s].flags}, unsigned{segments[s].type});
    }
  }

  std::vector<char> record(layout.recordLength);
  std::string key = engine::LowestRawKey(layout.keys[0]);
  engine::Find how = engine::Find::kGreaterOrEqual;
  for (;;) {
    std::uint16_t length = layout.recordLength;
    status = e->Get(how, block, record.data(), length, key, 0);
    if (status != engine::status::kOk) break;
    std::printf("%s\n", Hex(record.data(), length).c_str());
    how = engine::Find::kNext;
  }
  e->Close(block);
  if (status != engine::status::kEndOfFile) return Fail(status);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Helpers of the engine and call-layer tests: a fresh directory per test,
// whole-file reads and writes, creation layout, and short forms of the
// record-manager calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "dictionary/records.h"
#include "engine/layout.h"

namespace qw::testing {

// A new empty directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// A key segment as the creation layout gives it.
struct Seg {
  std::uint16_t position;
  std::uint16_t length;
  std::uint16_t flags;
  std::uint8_t type;
};

// The creation layout of a file with these keys, each a list of segments (the
// "segment follows" flag is added to all but a key's last segment).
std::string Spec(std::uint16_t recordLength, std::uint16_t pageSize,
                 const std::vector<std::vector<Seg>>& keys);

// The dictionary's three files.
std::string FileDdfSpec();   // 97-byte records, keys Xf$Id and Xf$Name
std::string FieldDdfSpec();  // 32-byte records, four keys
std::string IndexDdfSpec();  // 10-byte records, two keys

// Little-endian integers and blank-padded strings, for building records.
std::string Le16(std::uint16_t value);
std::string Le32(std::uint32_t value);
std::string Le64(std::uint64_t value);
std::string Padded(const std::string& text, std::size_t width);
// Bytes as lowercase hex, two digits a byte.
std::string Hex(const std::string& bytes);

// A FIELD.DDF record.
std::string FieldRecord(std::uint16_t id, std::uint16_t file, const std::string& name,
                        std::uint8_t type = 0, std::uint16_t offset = 0,
                        std::uint16_t size = 2);

// A FILE.DDF record.
std::string FileRecord(std::uint16_t id, const std::string& name);
// An INDEX.DDF record, as the record codec packs it.
std::string IndexRecord(const IndexRecordValues& segment);

// FILE.DDF, FIELD.DDF and INDEX.DDF in `dir` as quillwork seeds them: 3
// files, 17 fields (3, 8 and 6), 9 index segments.
void SeedDictionary(const TempDir& dir);

// What opening `path` in `mode` and walking every key from its lowest value
// with Get Next gives: "open S", then per key "; key K: N ends S", N the
// records read and S the status that ended the walk (-1: a record came
// twice, the walk went back or round).
std::string OpenAndWalk(const std::string& path, std::int16_t mode);
// The same walks through `block`, open already: "; key K: N ends S" per key.
std::string WalkEveryKey(PositionBlock& block);

// Adds one to the change counter in a file's header, so that a reader
// that has the file open drops what it cached.
void BumpChangeCounter(std::string& bytes);

// A position block of blanks, as callers pass it to Open.
PositionBlock FreshBlock();

// Short forms of CallRecordManager.
std::int16_t CreateFile(const std::string& path, const std::string& creation);
std::int16_t OpenFile(PositionBlock& block, const std::string& path,
                      std::int16_t mode = 0);
std::int16_t CloseFile(PositionBlock& block);
std::int16_t Insert(PositionBlock& block, const std::string& record,
                    std::int16_t key = 0);
std::int16_t Update(PositionBlock& block, const std::string& record);
std::int16_t Delete(PositionBlock& block);
std::int16_t Transaction(std::int16_t operation);

// The result of a Get: its status, the record and key buffer it left.
struct GetResult {
  std::int16_t status = 0;
  std::string record;
  std::string key;
  std::uint16_t length = 0;
};

// A Get with operation `op`, a data buffer of `bufferSize` bytes and the key
// buffer `key` (which a Get overwrites in place).
GetResult Get(std::int16_t op, PositionBlock& block, std::int16_t keyNumber,
              std::string key, std::uint16_t bufferSize = 4096);

// Every record of the file in the order of `keyNumber`, by Get Greater or
// Equal from the lowest value and Get Next (reads the layout through a
// second, read-only open).
std::vector<std::string> Walk(const std::string& path, int keyNumber = 0);

// Every name in `directory` with what it is: a regular file's bytes, or
// "<fifo>", "<directory>", "<link to TARGET>", "<other>". Two snapshots are
// equal when nothing in the directory changed.
std::map<std::string, std::string> Snapshot(const std::string& directory);

// What a run in a child process did.
struct BoundedRun {
  bool finished = false;  // it returned within its time
  std::string answer;     // what it returned
  long peakKiB = 0;       // its largest resident size
};

// Runs `body` in a child process (with an engine of its own), killed after
// `seconds`. Its peak memory includes what it shares with this process at
// the start, so callers bound it above this process's own.
BoundedRun RunBounded(const std::function<std::string()>& body, unsigned seconds = 20);

// This process's largest resident size so far, in KiB.
long PeakKiB();

// A hot journal as SQLite's rollback journal holds it for a transaction
// that began with the file `before` and changes `pages` of it: one header
// (page size `pageSize`, sectors of 512 bytes), then each page's number,
// its bytes in `before` and its checksum.
std::string JournalFor(const std::string& before, const std::vector<std::uint32_t>& pages,
                       std::uint32_t pageSize = 4096);

// Runs `write`, which commits to the file at `path`, and answers the
// journal as SQLite had made it when the commit began to write the file:
// what a writer killed at that moment leaves beside it. Empty when the
// commit never wrote the file.
std::string JournalOfCommit(const std::string& path, const std::function<void()>& write);

// The numbers of the pages of `before` that differ in `after` (pages past
// the end of `before` are new: a journal holds none of them).
std::vector<std::uint32_t> ChangedPages(const std::string& before, const std::string& after,
                                        std::uint32_t pageSize = 4096);

// Runs SQL on a database directly through SQLite, outside the engine.
// SQLite's result code.
int ExecDirect(const std::string& path, const std::string& sql);

}  // namespace qw::testing

// What the engine keeps between calls: the open files, the position blocks'
// states by slot, the transaction, and the helpers the operations share.
// Only the engine's own files include it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/connection.h"
#include "engine/engine.h"
#include "engine/position_stamp.h"

namespace qw::engine {

// Where a position block stands.
struct Position {
  int key = -1;          // key of the Get or Insert that set it; -1 none
  bool current = false;  // a record is current (read, not deleted since)
  sqlite3_int64 id = 0;
  std::string value;     // the position key's encoded value
  std::string record;    // the current record as this block read it
};

struct BlockState {
  std::uint64_t generation = 0;
  OpenFile* file = nullptr;
  std::int8_t mode = kNormalMode;
  Position position;
};

struct Engine::State {
  Connection connection;
  OpenFault fault;  // of the last Open that failed
  std::vector<std::unique_ptr<OpenFile>> files;
  std::vector<std::unique_ptr<BlockState>> blocks;  // by slot; null = free
  std::uint64_t nonce = RandomNonce();
  std::uint64_t nextGeneration = 1;
  bool inTransaction = false;
  bool readTransaction = false;  // the running transaction only reads
  bool doomed = false;  // SQLite undid the running transaction on a failure
  int busyTimeoutMs = kDefaultBusyTimeoutMs;

  // Scratch space, kept to spare allocations.
  std::string raw;
  std::vector<std::string> encoded;
  std::vector<std::string> oldEncoded;
  std::string record;
  std::string wanted;
  std::string value;

  // The state of the open that `block` is stamped with, and its slot in
  // `blocks` when `slot` is given; nullptr when the block is not open here.
  BlockState* Lookup(const Block& block, std::uint32_t* slot = nullptr) const;
  // The block of an Update or Delete: open, not read-only, on a current
  // record.
  Status CurrentForWrite(const Block& block, BlockState*& b) const;
  // Before an operation reaches SQLite: 36 when the transaction is already
  // undone, else the status of Touch.
  Status Enter(OpenFile& file, const BlockState& block);
  Status Attach(OpenFile& file, bool readOnly);
  Status CheckAndAttach(OpenFile& file, bool readOnly);
  Status Refuse(Status status, const std::string& path, bool journal = false);
  Status Touch(OpenFile& file, const BlockState& block);
  Status Sqlite(int rc);
  Status Failed(int rc);
  Status Step(sqlite3_stmt* statement, const OpenFile& file, const Key& key,
              bool& found, sqlite3_int64& id, std::string& record,
              std::string& value);
  void EndTransaction();
};

// Resets a statement on every way out, so no read lock outlives the call.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
  ~ResetOnExit() { sqlite3_reset(statement_); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// Binds `size` bytes at `bytes`, which must outlive the statement's step.
inline void BindBlob(sqlite3_stmt* statement, int index, const char* bytes,
                     std::size_t size) {
  sqlite3_bind_blob(statement, index, bytes, static_cast<int>(size),
                    SQLITE_STATIC);
}

inline void BindBlob(sqlite3_stmt* statement, int index, const std::string& bytes) {
  BindBlob(statement, index, bytes.data(), bytes.size());
}

}  // namespace qw::engine

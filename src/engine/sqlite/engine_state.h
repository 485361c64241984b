// What the engine keeps between calls: the open files, the position blocks'
// states by slot, the transaction, and the helpers the operations share.
// Only the engine's own files include it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/block_table.h"
#include "engine/sqlite/connection.h"
#include "engine/sqlite/engine.h"

namespace qw::engine {

using BlockState = OpenBlock<OpenFile>;

struct Engine::State {
  Connection connection;
  OpenFault fault;  // of the last Open that failed
  std::vector<std::unique_ptr<OpenFile>> files;
  BlockTable<OpenFile> blocks;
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

  // Before an operation reaches SQLite: kTransactionError when the transaction
  // is already undone, else the status of Touch.
  Status Enter(OpenFile& file, const BlockState& block);
  Status Attach(OpenFile& file, bool readOnly);
  Status CheckAndAttach(OpenFile& file, bool readOnly);
  Status Refuse(Status status, const std::string& path, bool journal = false);
  Status Touch(OpenFile& file, const BlockState& block);
  Status Stamp(OpenFile& file);
  template <class Body>
  Status Write(OpenFile& file, Body&& step);
  Status Sqlite(int rc);
  Status Failed(int rc);
  Status Step(sqlite3_stmt* statement, const OpenFile& file, int keyNumber,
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

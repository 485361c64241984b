// What the server engine's files share: the state of its opens and blocks,
// and the small conversions of its statements' parameters and results.
// Internal to the engine.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/position_stamp.h"
#include "engine/server_engine.h"
#include "engine/server_session.h"
#include "engine/server_sql.h"

namespace qw::engine {

// Integers as the server sends and takes them in binary: big-endian.
inline void PutBigEndian(std::int64_t value, char out[8]) {
  auto u = static_cast<std::uint64_t>(value);
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(u & 0xFF);
    u >>= 8;
  }
}

inline std::int64_t BigEndian(const char* p, int length) {
  std::uint64_t u = 0;
  for (int i = 0; i < length; ++i) u = (u << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<std::int64_t>(u);
}

inline Param Bytes(const std::string& bytes) {
  return {bytes.data(), static_cast<int>(bytes.size())};
}

// Where a position block stands.
struct ServerPosition {
  int key = -1;          // key of the Get or Insert that set it; -1 none
  bool current = false;  // a record is current (read, not deleted since)
  std::int64_t id = 0;
  std::string value;     // the position key's encoded value
  std::string record;    // the current record as this block read it
};

// One table open in this engine, shared by every block that opened it.
struct ServerFile {
  std::string name;
  std::string table;   // schema and name, quoted
  std::string prefix;  // of its prepared statements' names
  std::uint32_t oid = 0;
  bool exclusive = false;
  int blocks = 0;
  Layout layout;

  // The name of a prepared statement: prefix + index, made once.
  const std::string& Statement(ServerSql which, int key) const {
    if (statementNames.empty()) {
      for (int i = 0; i < StatementCount(layout); ++i) {
        statementNames.push_back(prefix + std::to_string(i));
      }
    }
    return statementNames[static_cast<std::size_t>(StatementIndex(which, key))];
  }
  mutable std::vector<std::string> statementNames;
};

struct ServerBlock {
  std::uint64_t generation = 0;
  ServerFile* file = nullptr;
  std::int8_t mode = kNormalMode;
  ServerPosition position;
};

struct ServerEngine::State {
  explicit State(PGconn* conn) : session(conn) {}

  Session session;
  std::string schemaName;  // as current_schema() gave it
  std::string schema;      // quoted
  std::string catalog;     // qualified, quoted
  std::vector<std::unique_ptr<ServerFile>> files;
  std::vector<std::unique_ptr<ServerBlock>> blocks;  // by slot; null = free
  std::uint64_t nonce = RandomNonce();
  std::uint64_t nextGeneration = 1;
  bool inTransaction = false;
  bool readTransaction = false;
  bool doomed = false;  // the server undid the running transaction
  int busyTimeoutMs = kDefaultBusyTimeoutMs;
  bool timeoutSetInTransaction = false;
  OpenFault fault;

  // Scratch space, kept to spare allocations.
  std::string raw;
  std::vector<std::string> encoded;
  std::vector<std::string> oldEncoded;
  std::vector<Param> params;

  Status Open(Block& block, const std::string& name, std::int8_t mode);
  ServerBlock* Lookup(const Block& block) const;
  Status CurrentForWrite(const Block& block, ServerBlock*& b) const;
  // The status of a failed statement; inside a transaction the server has
  // then undone it.
  Status Failed(const PGresult* result);
  void EndTransaction();
  Status ApplyBusyTimeout();
  Status Unlock(const ServerFile& file);
};

}  // namespace qw::engine

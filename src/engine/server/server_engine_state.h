// What the server engine's files share: the state of its opens and blocks,
// and the small conversions of its statements' parameters and results.
// Internal to the engine.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/block_table.h"
#include "engine/server/server_engine.h"
#include "engine/server/server_session.h"
#include "engine/server/server_sql.h"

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

// One table open in this engine, shared by every block that opened it.
struct ServerFile {
  std::string name;
  std::string table;   // schema and name, quoted
  std::string prefix;  // of its prepared statements' names
  std::uint32_t oid = 0;
  bool exclusive = false;
  // The advisory key its open holds: the table's OID, then a number of this
  // open's own whose lowest bit tells an exclusive open (see OpenKey).
  std::int64_t openKey = 0;
  int blocks = 0;
  Layout layout;
  std::string shape;  // as ShapeText renders the table's
  // Writes sent on the file: one drops what its blocks read ahead.
  std::uint64_t writes = 0;

  // The name of a prepared statement: prefix + index, made once.
  const std::string& Statement(ServerSql which, int key) const {
    if (statementNames.empty()) {
      for (int i = 0; i < StatementCount(layout); ++i) {
        statementNames.push_back(prefix + std::to_string(i));
      }
    }
    return statementNames[static_cast<std::size_t>(StatementIndex(which, key))];
  }
  // The prepared check that the table is as its open found it and the
  // schema as sound (failing with kShapeGuardState otherwise), which every
  // transaction runs under its locks.
  std::string Guard() const { return prefix + "g"; }
  mutable std::vector<std::string> statementNames;
};

using ServerBlock = OpenBlock<ServerFile>;

// The rows that follow a block's position on its key, read ahead by a Get
// Next inside a transaction: there the server shows one state of every file
// (but for the transaction's own writes), so the rows fetched are those the
// Gets Next one by one would find, until the transaction writes to the file.
struct ReadAhead {
  int key = -1;
  // The row the rows follow, as the position holds it.
  std::int64_t afterId = 0;
  std::string afterValue;
  std::uint64_t fileWrites = 0;  // the file's writes when they were read
  Result rows;                   // id, data, key columns
  int next = 0;                  // the first row not yet taken
  int asked = 0;                 // how many the last fetch asked for
  bool last = false;             // no row follows the last one fetched
};

// The session's prepared check that the schema and the catalog are sound
// (SchemaSound and CatalogSound), failing with kShapeGuardState otherwise:
// prepared at Connect, before anything names the catalog.
inline constexpr char kCatalogGuard[] = "EXECUTE qw_catalog_guard";

struct ServerEngine::State {
  explicit State(PGconn* conn) : session(conn) {}

  Session session;
  std::string schemaName;  // as current_schema() gave it
  std::uint32_t schemaOid = 0;
  std::string schema;      // quoted
  std::string catalog;     // qualified, quoted
  std::string owner;       // SQL of the trusted owner's OID (TrustedOwnerText)
  std::vector<std::unique_ptr<ServerFile>> files;
  BlockTable<ServerFile> blocks;
  bool inTransaction = false;
  bool readTransaction = false;
  bool creatingTransaction = false;  // a kCreate one: creates and opens go into it
  bool doomed = false;  // the server undid the running transaction
  // A table or the schema was found changed from what the opens checked:
  // every operation is refused from then on (kAccessDenied).
  bool shapeChanged = false;
  int busyTimeoutMs = kDefaultBusyTimeoutMs;
  bool timeoutSetInTransaction = false;
  OpenFault fault;
  // The last open failed on the catalog, not on the file's table: the
  // catalog is not of this engine's shape, or this role may not read it.
  bool catalogAtFault = false;
  std::string openFinding;  // the running Open's, for its fault
  std::string conninfo;      // as given to Connect, to connect again
  bool mendTried = false;    // a connection made again broke, or could not be made
  bool reconnected = false;  // made again since TakeReconnected last asked

  // By the open's generation; none outside a transaction.
  std::unordered_map<std::uint64_t, ReadAhead> readAhead;
  // The batch statements prepared (their names) on the session of server
  // process `batchBackend`; a connection made again has none.
  std::vector<std::string> batchPrepared;
  int batchBackend = 0;
  // A batch's savepoint is open in the running transaction: let go at the
  // next batch or with the transaction.
  bool batchSavepoint = false;

  // Scratch space, kept to spare allocations.
  std::string raw;
  std::vector<std::string> encoded;
  std::vector<std::string> oldEncoded;
  std::vector<Param> params;

  // One run of RunBatch (server_batch.cpp).
  class Batch;

  Status Open(Block& block, const std::string& name, std::int8_t mode);
  // Before an operation reaches the server: kServerError the connection broke
  // (and could not be made again, see Mend); kTransactionError the running
  // transaction is already undone.
  Status Enter();
  // A connection found broken while no transaction runs is made again, once:
  // another session on the same server, schema and settings, the open files'
  // locks taken and statements prepared again, every block's position kept.
  // kOk when the session works; kServerError it stays broken; kInterrupted the
  // interrupt check asked to stop while the server was silent.
  Status Mend();
  // Runs `call`, which changes nothing on the server when it fails; one
  // that met a broken connection outside a transaction runs again once the
  // connection is made again.
  template <typename Call>
  Status Repeatable(Call call) {
    Mend();
    const bool outside = !inTransaction;
    Status st = call();
    if (st == status::kServerError && outside && !inTransaction && session.broken() &&
        Mend() == status::kOk) {
      st = call();
    }
    return st;
  }
  Status Begin(TransactionMode mode);
  Status Get(Find how, Block& block, char* buffer, std::uint16_t& length, std::string& keyBuffer,
             std::int8_t keyNumber);
  // A Get Next inside a transaction (after CheckGet and Enter), from the
  // rows read ahead when it can.
  Status NextAhead(ServerBlock& block, char* buffer, std::uint16_t& length,
                   std::string& keyBuffer, int keyNumber);
  // Row `row` of a read's result as a record of `layout` gives it: kOk;
  // kNotRecordFile the record has another length; kIoError a key column
  // holds another value than the key in the record's bytes (a table changed
  // behind the engine's back: an index would lead to a record it does not
  // describe).
  Status FoundRow(const Layout& layout, const PGresult* rows, int row);
  // The status of a failed statement; inside a transaction the server has
  // then undone it.
  Status Failed(const PGresult* result);
  // Over after a commit or a rollback.
  void EndTransaction();
  // SQL of a quoted literal of `text` ("" when it cannot be one).
  std::string Literal(const std::string& text) const { return session.Literal(text); }
  // SQL of the catalog's OID, NULL when there is none.
  std::string CatalogOidText() const;
  // SQL of a boolean: true when no role but the owner may create in the schema.
  std::string SchemaSound() const;
  // SQL of a boolean: true when the catalog is there as the engine makes it.
  std::string CatalogSound() const;
  // SQL of a boolean: true when `file`'s name still leads to its table and
  // the table has the shape its open found.
  std::string FileSound(const ServerFile& file) const;
  // Why the catalog or the schema is not sound, for a message (a round trip).
  std::string CatalogFinding();
  // Why `file`'s table, or else the schema, is not as the open expects it,
  // for a message (a round trip).
  std::string TableFinding(const ServerFile& file);
  // The text that attaches the session to `file` once its table is found as
  // the engine makes it: locks the table for the text's run, checks it again
  // (failing with kShapeGuardState when it changed), takes its open's key,
  // prepares its statements and its guard, and selects the row id a key column disagrees
  // with its record at (see KeyColumnsAgreeText) and how many other opens
  // keep this one out.
  std::string AttachText(const ServerFile& file) const;
  Status ApplyBusyTimeout();
  Status Unlock(const ServerFile& file);
};

}  // namespace qw::engine

// The server engine: its opens and closes and the state they share;
// connecting is in server_connect.cpp, transactions in
// server_transactions.cpp, the record operations in server_records.cpp.
#include "engine/server/server_engine.h"

#include <libpq-fe.h>

#include <cstring>
#include <vector>

#include "engine/record_steps.h"
#include "engine/server/server_engine_state.h"
#include "engine/server/server_status.h"

namespace qw::engine {
namespace {

// The second key of an open's advisory lock: the table's OID in the range
// of a signed 32-bit integer.
std::int32_t LockKey(std::uint32_t oid) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(oid) - 2147483648LL);
}

// The OID of the table named $2 in the schema named $1 (null when there is
// none), as a subquery's column oid; and the lock key of it.
constexpr char kRelation[] =
    "SELECT pg_catalog.to_regclass(pg_catalog.format('%I.%I', $1::pg_catalog.text, "
    "$2::pg_catalog.text))::pg_catalog.oid AS oid";
constexpr char kLockKey[] =
    "(r.oid::pg_catalog.int8 OPERATOR(pg_catalog.-) 2147483648)::pg_catalog.int4";

std::string LockCall(bool exclusive, bool take, const std::string& key) {
  std::string name = take ? "pg_try_advisory_lock" : "pg_advisory_unlock";
  if (!exclusive) name += "_shared";
  return "pg_catalog." + name + "(" + std::to_string(kOpenLockSpace) + ", " + key + ")";
}

}  // namespace

Status ServerEngine::State::Failed(const PGresult* result) {
  const Status st = session.Failure(result);
  if (inTransaction && (session.broken() || session.inFailedTransaction() ||
                        !session.inTransactionBlock())) {
    doomed = true;
  }
  return st;
}

Status ServerEngine::State::Unlock(const ServerFile& file) {
  Result r = session.Exec("SELECT " + LockCall(file.exclusive, false,
                                               std::to_string(LockKey(file.oid))));
  if (!Succeeded(r.get())) return Failed(r.get());
  return status::kOk;
}

Status ServerEngine::State::Mend() {
  if (!session.broken()) return status::kOk;
  if (inTransaction || mendTried) return status::kServerError;
  mendTried = true;
  // A quit while the server keeps silent is not held up by the connect.
  Connected again = Connect(conninfo, [this] { return session.InterruptAsked(); });
  if (again.status == status::kInterrupted) {
    mendTried = false;
    return status::kInterrupted;
  }
  if (again.engine == nullptr) return status::kServerError;
  State& fresh = *again.engine->state_;
  // Another schema now comes first on the search path: not this dictionary.
  if (fresh.schemaName != schemaName) return status::kServerError;
  session.Swap(fresh.session);
  bool ready = ApplyBusyTimeout() == status::kOk;
  for (const auto& f : files) {
    if (!ready) break;
    // Its lock as the open took it: another client may have opened it
    // exclusively meanwhile.
    Result r = session.Exec("SELECT " + LockCall(f->exclusive, true, std::to_string(LockKey(f->oid))));
    ready = Succeeded(r.get()) && PQntuples(r.get()) == 1 && *PQgetvalue(r.get(), 0, 0) == 't';
    if (ready) {
      r = session.Exec(PrepareAll(f->table, f->layout, f->prefix));
      ready = Succeeded(r.get());
    }
  }
  if (!ready) {
    // The old session goes back, broken; the new one closes with `again`.
    session.Swap(fresh.session);
    return status::kServerError;
  }
  session.ClearMessage();
  mendTried = false;
  reconnected = true;
  return status::kOk;
}

ServerEngine::ServerEngine() = default;

ServerEngine::~ServerEngine() {
  if (state_ == nullptr) return;
  State& s = *state_;
  // The server undoes an unfinished transaction when the session ends.
  if (s.inTransaction && !s.session.broken()) s.session.Exec("ROLLBACK");
}

bool ServerEngine::TakeReconnected() {
  const bool was = state_->reconnected;
  state_->reconnected = false;
  return was;
}

const std::string& ServerEngine::schema() const { return state_->schemaName; }
const std::string& ServerEngine::message() const { return state_->session.message(); }

long ServerEngine::RoundTrips() const { return state_->session.roundTrips(); }

void ServerEngine::SetInterruptCheck(std::function<bool()> check) {
  state_->session.SetInterruptCheck(std::move(check));
}

std::function<bool()> ServerEngine::TakeInterruptCheck() { return state_->session.TakeInterruptCheck(); }

void ServerEngine::SetBusyTimeout(int milliseconds) {
  State& s = *state_;
  s.busyTimeoutMs = milliseconds;
  // A setting made inside a transaction goes with its rollback (and an undone
  // transaction takes none): it is made again once the transaction is over.
  if (s.inTransaction) s.timeoutSetInTransaction = true;
  if (s.session.broken() || s.doomed) return;
  s.ApplyBusyTimeout();
}

namespace {

Status CheckName(const std::string& name) {
  if (name.empty() || name.size() > ServerEngine::kMaxNameBytes ||
      name.find('\0') != std::string::npos) {
    return status::kBadFileName;
  }
  return status::kOk;
}

}  // namespace

Status ServerEngine::Create(const std::string& name, const char* creation,
                            std::uint16_t length) {
  State& s = *state_;
  if (s.inTransaction && !s.creatingTransaction) return status::kOpenCloseInTransaction;
  if (s.inTransaction && s.doomed) return status::kTransactionError;
  // Inside a transaction the table is the transaction's: it is there only
  // once the transaction commits.
  const bool own = !s.inTransaction;
  Layout layout;
  const Status parsed = ParseCreateSpec(creation, length, layout);
  if (parsed != status::kOk) return parsed;
  if (Status st = CheckName(name); st != status::kOk) return st;
  if (Status st = s.Mend(); st != status::kOk) return st;
  const std::string quoted = s.session.Quote(name);
  if (quoted.empty()) return status::kBadFileName;
  const std::string table = Qualified(s.schema, quoted);

  bool waited = false;
  auto fail = [&](const PGresult* result) {
    const Status st = own ? s.session.Failure(result) : s.Failed(result);
    const std::string sqlstate(s.session.sqlstate());
    if (own && !s.session.broken()) s.session.Exec("ROLLBACK");
    return FromServerCreate(st, sqlstate, waited);
  };

  // Creates in one schema serialize on one lock: the catalog may be made by
  // the first. (A creating transaction holds it to its end: creates in
  // other schemas do not wait for it.) The catalog is written only while
  // untouched and ours: a table made under another owner's catalog would
  // never open.
  char* literal = PQescapeLiteral(s.session.conn(), s.catalog.data(), s.catalog.size());
  if (literal == nullptr) return status::kBadFileName;
  const std::string catalogOid = std::string(literal) + "::pg_catalog.regclass::pg_catalog.oid";
  PQfreemem(literal);
  // Whether another client's create holds the lock first: this one then
  // waits for it, and a table of the name found after is that client's.
  const std::string lockKey =
      std::to_string(kCreateLockSpace) + ", " + std::to_string(SchemaLockKey(s.schemaName));
  Result r = s.session.Exec(std::string(own ? "BEGIN; " : "") +
                            "SELECT pg_catalog.pg_try_advisory_xact_lock(" + lockKey + ")");
  if (!Succeeded(r.get())) return fail(r.get());
  waited = PQntuples(r.get()) != 1 || std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0;
  r = s.session.Exec(
      (waited ? "SELECT pg_catalog.pg_advisory_xact_lock(" + lockKey + "); " : std::string()) +
      CatalogTableText(s.catalog) + ";\n" + RecordTableText(table, layout) + "SELECT " +
      UntouchedText(catalogOid, catalogOid) + " AND (SELECT pg_catalog.pg_get_userbyid(k.relowner)" +
      ServerOperator("=") + "CURRENT_USER FROM pg_catalog.pg_class k WHERE k.oid" +
      ServerOperator("=") + catalogOid + ")");
  if (!Succeeded(r.get())) return fail(r.get());
  if (PQntuples(r.get()) != 1 || std::strcmp(PQgetvalue(r.get(), 0, 0), "t") != 0) {
    // A creating transaction cannot go on without its catalog.
    if (own) {
      s.session.Exec("ROLLBACK");
    } else {
      s.doomed = true;
    }
    return status::kCreateIoError;
  }

  // A row left by a table dropped without the engine is replaced: the table
  // of that name did not exist.
  const std::string layoutBytes = CreateSpecBytes(layout);
  const Param params[] = {Bytes(name), Bytes(s.schemaName), Bytes(layoutBytes)};
  r = s.session.Params(
      "INSERT INTO " + s.catalog +
          " (name, relation, format, layout) VALUES ($1::pg_catalog.text, "
          "pg_catalog.to_regclass(pg_catalog.format('%I.%I', $2::pg_catalog.text, "
          "$1::pg_catalog.text))::pg_catalog.oid, " +
          std::to_string(kFormatVersion) +
          ", $3::pg_catalog.bytea) ON CONFLICT (name) DO UPDATE SET relation = EXCLUDED.relation, "
          "format = EXCLUDED.format, layout = EXCLUDED.layout",
      params, 3);
  if (!Succeeded(r.get())) return fail(r.get());
  if (own) {
    r = s.session.Exec("COMMIT");
    if (!Succeeded(r.get())) return fail(r.get());
  }
  s.session.ClearMessage();
  return status::kOk;
}

Status ServerEngine::Open(Block& block, const std::string& name, std::int8_t mode) {
  State& s = *state_;
  s.openFinding.clear();
  const Status st = s.Repeatable([&] { return s.Open(block, name, mode); });
  state_->fault = st == status::kOk
                      ? OpenFault{}
                      : OpenFault{st, state_->catalogAtFault ? kCatalogTable : name, false, s.openFinding};
  return st;
}

const OpenFault& ServerEngine::LastOpenFault() const { return state_->fault; }

Status ServerEngine::Remove(const std::string& name) {
  State& s = *state_;
  if (s.inTransaction) return status::kOpenCloseInTransaction;
  if (Status st = CheckName(name); st != status::kOk) return st;
  for (const auto& f : s.files) {
    if (f->name == name) return status::kOpenCloseInTransaction;
  }
  if (Status st = s.Mend(); st != status::kOk) return st;
  const std::string quoted = s.session.Quote(name);
  if (quoted.empty()) return status::kBadFileName;
  auto fail = [&](const PGresult* result) {
    const Status st = s.session.Failure(result);
    if (!s.session.broken()) s.session.Exec("ROLLBACK");
    return st;
  };
  // The exclusive lock of the transaction keeps out every other client's
  // open, and waits for none.
  const Param params[] = {Bytes(s.schemaName), Bytes(name)};
  Result r = s.session.Exec("BEGIN");
  if (!Succeeded(r.get())) return fail(r.get());
  const std::string eq = ServerOperator("=");
  r = s.session.Params(
      "SELECT r.oid IS NOT NULL, COALESCE(c.relation" + eq + "r.oid AND c.format" + eq +
          std::to_string(kFormatVersion) + ", false) AND " + UntouchedText("r.oid", "c.tableoid") +
          " AND " + UntouchedText("c.tableoid", "c.tableoid") +
          ", pg_catalog.pg_try_advisory_xact_lock(" + std::to_string(kOpenLockSpace) + ", " +
          kLockKey + ") FROM (" + kRelation + ") r LEFT JOIN " + s.catalog + " c ON c.name" + eq +
          "$2::pg_catalog.text",
      params, 2);
  if (!Succeeded(r.get())) {
    const Status st = fail(r.get());
    return FromServerRemoveCheck(st, s.session.sqlstate());
  }
  auto yes = [&](int column) { return !PQgetisnull(r.get(), 0, column) && *PQgetvalue(r.get(), 0, column); };
  Status refusal = status::kOk;
  if (!yes(0)) {
    refusal = status::kFileNotFound;
  } else if (!yes(1)) {
    refusal = status::kNotRecordFile;
  } else if (!yes(2)) {
    refusal = status::kFileInUse;
  }
  if (refusal != status::kOk) {
    s.session.Exec("ROLLBACK");
    return refusal;
  }
  const Param named[] = {Bytes(name)};
  r = s.session.Exec("DROP TABLE " + Qualified(s.schema, quoted));
  if (!Succeeded(r.get())) return fail(r.get());
  r = s.session.Params("DELETE FROM " + s.catalog + " WHERE name" + eq + "$1::pg_catalog.text",
                       named, 1);
  if (!Succeeded(r.get())) return fail(r.get());
  r = s.session.Exec("COMMIT");
  if (!Succeeded(r.get())) return fail(r.get());
  s.session.ClearMessage();
  return status::kOk;
}

Status ServerEngine::State::Open(Block& block, const std::string& name, std::int8_t mode) {
  State& s = *this;
  s.catalogAtFault = false;
  // A creating transaction may open tables, the ones it created among them.
  if (Status st = CheckOpen(s.inTransaction && !s.creatingTransaction, mode); st != status::kOk) return st;
  if (s.inTransaction && s.doomed) return status::kTransactionError;
  if (Status st = CheckName(name); st != status::kOk) return st;
  if (s.blocks.Lookup(block) != nullptr) return status::kPositionBlock;
  if (s.session.broken()) return status::kServerError;
  const bool exclusive = mode == kExclusiveMode;

  ServerFile* file = nullptr;
  for (auto& f : s.files) {
    if (f->name == name) file = f.get();
  }
  if (file != nullptr) {
    if (file->exclusive || exclusive) return status::kFileInUse;
  } else {
    const std::string quoted = s.session.Quote(name);
    if (quoted.empty()) return status::kBadFileName;
    // One round trip: the table, its catalog row, its columns, whether it
    // and the catalog are untouched, and the advisory lock (taken whenever
    // the table exists, let go below when it is not a record file).
    const std::string eq = ServerOperator("=");
    const std::string check =
        "SELECT r.oid::pg_catalog.int8, c.format, c.layout, c.relation" + eq + "r.oid, "
        "(SELECT pg_catalog.string_agg(pg_catalog.format('%s:%s:%s', a.attname, "
        "pg_catalog.format_type(a.atttypid, NULL), a.attnotnull::pg_catalog.text), ',' "
        "ORDER BY a.attnum) FROM pg_catalog.pg_attribute a WHERE a.attrelid" + eq + "r.oid "
        "AND a.attnum" + ServerOperator(">") + "0 AND NOT a.attisdropped), " +
        LockCall(exclusive, true, kLockKey) + ", " + UntouchedText("r.oid", "c.tableoid") +
        " AND " + UntouchedText("c.tableoid", "c.tableoid") + " FROM (" + kRelation +
        ") r LEFT JOIN " + s.catalog + " c ON c.name" + eq + "$2::pg_catalog.text";
    const Param params[] = {Bytes(s.schemaName), Bytes(name)};
    Result r = s.session.Params(check, params, 2);
    if (!Succeeded(r.get())) {
      const Status st = s.Failed(r.get());
      const OpenCheckFailure failed = FromServerOpenCheck(st, s.session.sqlstate());
      // Only the catalog's columns and rights can fail the check this way.
      s.catalogAtFault = failed.status == status::kNotRecordFile || failed.status == status::kAccessDenied;
      if (!failed.noCatalog) return failed.status;
      // No catalog yet: no record file at all.
      r = s.session.Params("SELECT oid IS NOT NULL FROM (" + std::string(kRelation) + ") r",
                           params, 2);
      if (!Succeeded(r.get())) return s.Failed(r.get());
      s.session.ClearMessage();
      return *PQgetvalue(r.get(), 0, 0) ? status::kNotRecordFile : status::kFileNotFound;
    }
    PGresult* row = r.get();
    if (PQntuples(row) != 1 || PQgetisnull(row, 0, 0)) return status::kFileNotFound;
    auto opened = std::make_unique<ServerFile>();
    opened->name = name;
    opened->table = Qualified(s.schema, quoted);
    opened->oid = static_cast<std::uint32_t>(BigEndian(PQgetvalue(row, 0, 0), 8));
    opened->exclusive = exclusive;
    if (PQgetisnull(row, 0, 5) || !*PQgetvalue(row, 0, 5)) return status::kFileInUse;

    bool ours = !PQgetisnull(row, 0, 1) && !PQgetisnull(row, 0, 3) &&
                *PQgetvalue(row, 0, 3) &&
                BigEndian(PQgetvalue(row, 0, 1), 4) == kFormatVersion;
    if (ours) {
      ours = ParseCreateSpec(PQgetvalue(row, 0, 2),
                             static_cast<std::size_t>(PQgetlength(row, 0, 2)),
                             opened->layout) == status::kOk;
    }
    if (ours) {
      ours = !PQgetisnull(row, 0, 4) &&
             std::string(PQgetvalue(row, 0, 4),
                         static_cast<std::size_t>(PQgetlength(row, 0, 4))) ==
                 ExpectedColumns(opened->layout);
    }
    // Touched (a trigger, a rule, a policy, another owner): it would run
    // someone's code with this session's rights.
    if (ours) ours = !PQgetisnull(row, 0, 6) && *PQgetvalue(row, 0, 6);
    if (!ours) {
      if (Status st = s.Unlock(*opened); st != status::kOk) return st;
      return status::kNotRecordFile;
    }
    opened->prefix = "qw" + std::to_string(s.blocks.nextGeneration()) + "_";
    // With the statements, in their round trip: every row's key columns
    // against its record (a co-user who may update the table can change
    // a key column and leave the record).
    r = s.session.Exec(PrepareAll(opened->table, opened->layout, opened->prefix) +
                       KeyColumnsAgreeText(opened->table, opened->oid, opened->layout,
                                           kServerWholeCheckBytes));
    if (!Succeeded(r.get())) {
      const Status st = s.Failed(r.get());
      s.Unlock(*opened);
      return st;
    }
    if (PQntuples(r.get()) != 1 || !PQgetisnull(r.get(), 0, 0)) {
      if (PQntuples(r.get()) == 1) {
        s.openFinding = std::string("the record of row id ") + PQgetvalue(r.get(), 0, 0) +
                        " disagrees with its key columns";
      }
      s.session.Exec(DeallocateAll(opened->layout, opened->prefix));
      if (Status st = s.Unlock(*opened); st != status::kOk) return st;
      return status::kNotRecordFile;
    }
    file = opened.get();
    s.files.push_back(std::move(opened));
  }
  s.session.ClearMessage();

  s.blocks.Add(block, *file, mode);
  return status::kOk;
}

Status ServerEngine::Close(Block& block) {
  State& s = *state_;
  ServerFile* last = nullptr;
  Status st = s.blocks.Close(block, s.inTransaction, last);
  if (st != status::kOk || last == nullptr) return st;
  if (!s.session.broken()) {
    Result r = s.session.Exec(
        DeallocateAll(last->layout, last->prefix) + "SELECT " +
        LockCall(last->exclusive, false, std::to_string(LockKey(last->oid))));
    if (!Succeeded(r.get())) st = s.Failed(r.get());
    if (st == status::kServerError) st = status::kOk;
  }
  std::erase_if(s.files, [&](const auto& f) { return f.get() == last; });
  return st;
}

Status ServerEngine::Describe(const Block& block, Layout& layout) const {
  return state_->blocks.Describe(block, layout);
}

Status ServerEngine::CheckWritable(const Block& block) {
  State& s = *state_;
  const ServerBlock* b = s.blocks.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode) return status::kAccessDenied;
  const std::string oid = std::to_string(b->file->oid);
  return s.Repeatable([&]() -> Status {
    if (s.session.broken()) return status::kServerError;
    Result r = s.session.Exec(
        "SELECT pg_catalog.has_table_privilege(" + oid + "::pg_catalog.oid, 'INSERT') AND "
        "pg_catalog.has_table_privilege(" + oid + "::pg_catalog.oid, 'UPDATE') AND "
        "pg_catalog.has_table_privilege(" + oid + "::pg_catalog.oid, 'DELETE') AND "
        "NOT pg_catalog.pg_is_in_recovery() AND "
        "pg_catalog.current_setting('default_transaction_read_only')" + ServerOperator("=") + "'off'");
    if (!Succeeded(r.get())) return s.Failed(r.get());
    s.session.ClearMessage();
    return PQntuples(r.get()) == 1 && *PQgetvalue(r.get(), 0, 0) == 't' ? status::kOk : status::kAccessDenied;
  });
}

}  // namespace qw::engine

// The server engine: its opens and closes and the state they share;
// connecting is in server_connect.cpp, transactions in
// server_transactions.cpp, the record operations in server_records.cpp.
#include "engine/server/server_engine.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "engine/record_steps.h"
#include "engine/server/server_engine_state.h"
#include "engine/server/server_shape.h"
#include "engine/server/server_status.h"

namespace qw::engine {
namespace {

// An open's advisory key: the table's OID in its upper half (which the
// server shows as the lock's classid), a number drawn for this open in the
// lower (its objid), odd for an exclusive open. The key is the open's own,
// so no one else can take it first; which opens keep which out is read
// from the locks held (ConflictsText).
std::int64_t OpenKey(std::uint32_t oid, bool exclusive) {
  std::random_device random;
  const std::uint32_t drawn = (static_cast<std::uint32_t>(random()) & ~1u) | (exclusive ? 1u : 0u);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(oid) << 32) | drawn);
}

std::string KeyText(std::int64_t key) { return std::to_string(key) + "::pg_catalog.int8"; }

// SQL of a count: the opens of other sessions that keep out an open of the
// table of OID `oid` (exclusive: every other open; else the exclusive
// ones). Only a session whose user may read the table counts: one that may
// not cannot keep anyone out by taking keys of the table's.
std::string ConflictsText(std::uint32_t oid, bool exclusive) {
  const std::string eq = ServerOperator("=");
  const std::string table = std::to_string(oid) + "::pg_catalog.oid";
  return "(SELECT pg_catalog.count(*) FROM pg_catalog.pg_locks l JOIN pg_catalog.pg_stat_activity a ON "
         "a.pid" + eq + "l.pid WHERE l.locktype" + eq + "'advisory' AND l.database" + eq +
         "(SELECT d.oid FROM pg_catalog.pg_database d WHERE d.datname" + eq +
         "pg_catalog.current_database()) AND l.classid" + eq + table + " AND l.objsubid" + eq +
         "1::pg_catalog.int2 AND l.granted AND l.pid" + ServerOperator("<>") +
         "pg_catalog.pg_backend_pid() AND " +
         (exclusive ? std::string("true")
                    : "l.objid::pg_catalog.int8" + ServerOperator("&") + "1" + eq + "1") +
         " AND pg_catalog.has_table_privilege(a.usesysid, " + table + ", 'SELECT'))";
}

// The creation layout in column `column` of a catalog row read as text;
// none when it is not one.
std::optional<Layout> LayoutOf(const PGresult* row, int column) {
  if (PQntuples(row) != 1 || PQgetisnull(row, 0, column)) return std::nullopt;
  std::size_t size = 0;
  unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(row, 0, column)), &size);
  if (bytes == nullptr) return std::nullopt;
  Layout layout;
  const bool parsed = ParseCreateSpec(reinterpret_cast<const char*>(bytes), size, layout) == status::kOk;
  PQfreemem(bytes);
  if (!parsed) return std::nullopt;
  return layout;
}

std::string UnlockText(std::int64_t key) {
  return "SELECT pg_catalog.pg_advisory_unlock(" + KeyText(key) + ")";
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
  Result r = session.Exec(UnlockText(file.openKey));
  if (!Succeeded(r.get())) return Failed(r.get());
  return status::kOk;
}

std::string ServerEngine::State::CatalogOidText() const {
  return "pg_catalog.to_regclass(" + Literal(catalog) + ")::pg_catalog.oid";
}

std::string ServerEngine::State::SchemaSound() const { return SchemaGrantsText(schemaOid) + " IS NULL"; }

std::string ServerEngine::State::CatalogSound() const {
  return "(SELECT c.oid IS NULL OR " + ShapeText("c.oid", owner) + ServerOperator("=") +
         Literal(ExpectedCatalogShape()) + "::pg_catalog.text FROM (SELECT " + CatalogOidText() +
         " AS oid) c)";
}

std::string ServerEngine::State::FileSound(const ServerFile& file) const {
  const std::string oid = std::to_string(file.oid) + "::pg_catalog.oid";
  const std::string eq = ServerOperator("=");
  return "(pg_catalog.to_regclass(" + Literal(file.table) + ")::pg_catalog.oid" + eq + oid + " AND " +
         ShapeText(oid, owner) + eq + Literal(file.shape) + "::pg_catalog.text)";
}

std::string ServerEngine::State::CatalogFinding() {
  Result r = session.Exec("SELECT " + SchemaGrantsText(schemaOid) + ", " + ShapeText(CatalogOidText(), owner));
  if (!Succeeded(r.get()) || PQntuples(r.get()) != 1) return {};
  if (!PQgetisnull(r.get(), 0, 0)) {
    return "other roles may create in the schema: " + std::string(PQgetvalue(r.get(), 0, 0));
  }
  if (PQgetisnull(r.get(), 0, 1)) return {};
  return std::string(kCatalogTable) + ": " + ShapeFinding(PQgetvalue(r.get(), 0, 1), ExpectedCatalogShape());
}

std::string ServerEngine::State::TableFinding(const ServerFile& file) {
  Result r = session.Exec("SELECT pg_catalog.to_regclass(" + Literal(file.table) + ")::pg_catalog.oid" +
                          ServerOperator("=") + std::to_string(file.oid) + "::pg_catalog.oid, " +
                          ShapeText(std::to_string(file.oid) + "::pg_catalog.oid", owner));
  if (!Succeeded(r.get()) || PQntuples(r.get()) != 1) return {};
  if (*PQgetvalue(r.get(), 0, 0) != 't') return "its name leads to another table than the one opened";
  if (PQgetisnull(r.get(), 0, 1)) return {};
  const std::string finding = ShapeFinding(PQgetvalue(r.get(), 0, 1), file.shape);
  return finding.empty() ? CatalogFinding() : finding;
}

std::string ServerEngine::State::AttachText(const ServerFile& file) const {
  // The guard planned once, here, for this check and every transaction's.
  return "LOCK TABLE " + file.table + " IN ACCESS SHARE MODE; PREPARE " + file.Guard() + " AS " +
         GuardText({FileSound(file), SchemaSound()}) + "; EXECUTE " + file.Guard() +
         "; SELECT pg_catalog.pg_advisory_lock(" + KeyText(file.openKey) + ");\n" +
         PrepareAll(file.table, file.layout, file.prefix) + "SELECT (" +
         KeyColumnsAgreeText(file.table, file.oid, file.layout, kServerWholeCheckBytes) + "), " +
         ConflictsText(file.oid, file.exclusive);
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
    // Checked, keyed and prepared as the open did it: another client may have
    // opened it exclusively meanwhile, or its table may have changed.
    Result r = session.Exec(AttachText(*f));
    ready = Succeeded(r.get()) && PQntuples(r.get()) == 1 && PQgetisnull(r.get(), 0, 0) &&
            std::strcmp(PQgetvalue(r.get(), 0, 1), "0") == 0;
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
  if (s.shapeChanged) return status::kAccessDenied;
  const std::string quoted = s.session.Quote(name);
  if (quoted.empty()) return status::kBadFileName;
  const std::string table = Qualified(s.schema, quoted);

  bool waited = false;
  auto fail = [&](const PGresult* result) {
    const Status st = own ? s.session.Failure(result) : s.Failed(result);
    const std::string sqlstate(s.session.sqlstate());
    if (own && !s.session.broken()) s.session.Exec("ROLLBACK");
    if (sqlstate == kShapeGuardState) {
      s.session.SetMessage(s.CatalogFinding());
      if (!own) s.doomed = true;
      return status::kCreateIoError;
    }
    return FromServerCreate(st, sqlstate, waited);
  };
  auto refuse = [&](Status st) {
    // A creating transaction cannot go on without its catalog.
    if (own) {
      s.session.Exec("ROLLBACK");
    } else {
      s.doomed = true;
    }
    return st;
  };

  // Creates in one schema take turns on the catalog's lock, which only a
  // role that may write the catalog can take; the first makes it. Only the
  // schema's owner creates: a table of anyone else's would never open. The
  // catalog is checked before anything names it, and again once locked.
  const std::string eq = ServerOperator("=");
  const std::string catalogOid = s.CatalogOidText();
  const std::string check =
      std::string(kCatalogGuard) + "; SELECT " + catalogOid +
      " IS NOT NULL, (SELECT r.oid FROM pg_catalog.pg_roles r WHERE r.rolname" + eq + "CURRENT_USER)" + eq +
      s.owner + ", EXISTS (SELECT FROM pg_catalog.pg_locks l WHERE l.relation" + eq + catalogOid +
      " AND l.granted AND l.pid" + ServerOperator("<>") + "pg_catalog.pg_backend_pid() AND l.mode" + eq +
      "ANY (ARRAY['ShareRowExclusiveLock', 'ExclusiveLock', 'AccessExclusiveLock']::pg_catalog.text[]))";
  for (int attempt = 0;; ++attempt) {
    Result r = s.session.Exec(std::string(own ? "BEGIN; " : "") + check);
    if (!Succeeded(r.get())) return fail(r.get());
    if (PQntuples(r.get()) != 1) return refuse(status::kCreateIoError);
    const bool catalogThere = *PQgetvalue(r.get(), 0, 0) == 't';
    if (*PQgetvalue(r.get(), 0, 1) != 't') return refuse(status::kAccessDenied);
    waited = waited || *PQgetvalue(r.get(), 0, 2) == 't';
    r = s.session.Exec(catalogThere ? "LOCK TABLE " + s.catalog + " IN SHARE ROW EXCLUSIVE MODE; " +
                                          kCatalogGuard + ";\n" + RecordTableText(table, layout)
                                    : CatalogTableText(s.catalog) + ";\n" + RecordTableText(table, layout));
    if (Succeeded(r.get())) break;
    if (catalogThere) return fail(r.get());
    // Another client's first create makes the catalog meanwhile: this one
    // waited for it, and goes again once it is there, to wait for that
    // client on the catalog's lock; one that still runs when the wait ends
    // is busy.
    if (own) {
      s.session.Failure(r.get());
    } else {
      s.Failed(r.get());
    }
    const std::string sqlstate(s.session.sqlstate());
    if (sqlstate != "23505" && sqlstate != "55P03") return fail(r.get());
    if (!own) {
      s.doomed = true;
      return status::kFileInUse;
    }
    s.session.Exec("ROLLBACK");
    if (sqlstate == "55P03" || attempt > 0) return status::kFileInUse;
    waited = true;
  }
  // A row left by a table dropped without the engine is replaced: the table
  // of that name did not exist.
  const std::string layoutBytes = CreateSpecBytes(layout);
  const Param params[] = {Bytes(name), Bytes(s.schemaName), Bytes(layoutBytes)};
  Result r = s.session.Params(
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
  if (s.shapeChanged) return status::kAccessDenied;
  const std::string quoted = s.session.Quote(name);
  const std::string literal = s.Literal(name);
  if (quoted.empty() || literal.empty()) return status::kBadFileName;
  const std::string table = Qualified(s.schema, quoted);
  auto fail = [&](const PGresult* result) {
    const Status st = s.session.Failure(result);
    if (!s.session.broken()) s.session.Exec("ROLLBACK");
    return st;
  };
  // The catalog is checked before it is read, the table before it is
  // dropped: only a table of the engine's making goes.
  const std::string eq = ServerOperator("=");
  Result r = s.session.Exec(
      std::string("BEGIN; ") + kCatalogGuard + "; SELECT r.oid, COALESCE(c.relation" + eq +
      "r.oid AND c.format" + eq + std::to_string(kFormatVersion) + ", false), c.layout, " +
      ShapeText("r.oid", s.owner) + " FROM (SELECT pg_catalog.to_regclass(" + s.Literal(table) +
      ")::pg_catalog.oid AS oid) r LEFT JOIN " + s.catalog + " c ON c.name" + eq + literal + "::pg_catalog.text");
  if (!Succeeded(r.get())) {
    const Status st = fail(r.get());
    const bool guarded = s.session.sqlstate() == kShapeGuardState;
    if (guarded) return status::kNotRecordFile;
    return FromServerRemoveCheck(st, s.session.sqlstate());
  }
  Status refusal = status::kOk;
  if (PQntuples(r.get()) != 1 || PQgetisnull(r.get(), 0, 0)) {
    refusal = status::kFileNotFound;
  } else {
    const std::optional<Layout> layout = LayoutOf(r.get(), 2);
    if (*PQgetvalue(r.get(), 0, 1) != 't' || !layout || PQgetisnull(r.get(), 0, 3) ||
        ExpectedRecordShape(*layout) != PQgetvalue(r.get(), 0, 3)) {
      refusal = status::kNotRecordFile;
    }
  }
  if (refusal == status::kOk) {
    // Its own exclusive key for the transaction, then no one else's open may
    // be there: one that comes later finds the key, or the table gone.
    const auto oid = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
    r = s.session.Exec("SELECT pg_catalog.pg_advisory_xact_lock(" + KeyText(OpenKey(oid, true)) + "); SELECT " +
                       ConflictsText(oid, true));
    if (!Succeeded(r.get())) return fail(r.get());
    if (PQntuples(r.get()) != 1 || std::strcmp(PQgetvalue(r.get(), 0, 0), "0") != 0) {
      refusal = status::kFileInUse;
    }
  }
  if (refusal != status::kOk) {
    s.session.Exec("ROLLBACK");
    return refusal;
  }
  r = s.session.Exec("DROP TABLE " + table + "; DELETE FROM " + s.catalog + " WHERE name" + eq + literal +
                     "::pg_catalog.text; COMMIT");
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
  if (s.shapeChanged) return status::kAccessDenied;
  const bool exclusive = mode == kExclusiveMode;

  ServerFile* file = nullptr;
  for (auto& f : s.files) {
    if (f->name == name) file = f.get();
  }
  if (file != nullptr) {
    if (file->exclusive || exclusive) return status::kFileInUse;
  } else {
    auto opened = std::make_unique<ServerFile>();
    const std::string quoted = s.session.Quote(name);
    const std::string literal = s.Literal(name);
    if (quoted.empty() || literal.empty()) return status::kBadFileName;
    opened->name = name;
    opened->table = Qualified(s.schema, quoted);
    opened->exclusive = exclusive;
    // One round trip: the schema and the catalog checked before anything
    // names the catalog; then the table and its catalog row. The table's
    // shape is checked with the lock the statements are prepared under.
    const std::string eq = ServerOperator("=");
    Result r = s.session.Exec(std::string(kCatalogGuard) + "; SELECT r.oid, c.format, c.layout, c.relation" + eq +
                              "r.oid FROM (SELECT pg_catalog.to_regclass(" + s.Literal(opened->table) +
                              ")::pg_catalog.oid AS oid) r LEFT JOIN " + s.catalog + " c ON c.name" + eq + literal +
                              "::pg_catalog.text");
    if (!Succeeded(r.get())) {
      const Status st = s.Failed(r.get());
      const bool guarded = s.session.sqlstate() == kShapeGuardState;
      if (guarded) {
        s.catalogAtFault = true;
        s.openFinding = s.inTransaction ? std::string() : s.CatalogFinding();
        return status::kNotRecordFile;
      }
      const OpenCheckFailure failed = FromServerOpenCheck(st, s.session.sqlstate());
      // Only the catalog's rights can fail the check this way.
      s.catalogAtFault = failed.status == status::kAccessDenied;
      if (!failed.noCatalog) return failed.status;
      // No catalog yet: no record file at all.
      r = s.session.Exec("SELECT pg_catalog.to_regclass(" + s.Literal(opened->table) + ") IS NOT NULL");
      if (!Succeeded(r.get())) return s.Failed(r.get());
      s.session.ClearMessage();
      return *PQgetvalue(r.get(), 0, 0) == 't' ? status::kNotRecordFile : status::kFileNotFound;
    }
    PGresult* row = r.get();
    if (PQntuples(row) != 1 || PQgetisnull(row, 0, 0)) return status::kFileNotFound;
    opened->oid = static_cast<std::uint32_t>(std::strtoul(PQgetvalue(row, 0, 0), nullptr, 10));
    const std::optional<Layout> layout = LayoutOf(row, 2);
    if (PQgetisnull(row, 0, 1) || PQgetisnull(row, 0, 3) || *PQgetvalue(row, 0, 3) != 't' ||
        std::atoi(PQgetvalue(row, 0, 1)) != kFormatVersion || !layout) {
      return status::kNotRecordFile;
    }
    opened->layout = *layout;
    // Anything but the engine's own shape (a trigger, a rule, a policy,
    // another owner, a grant of more than rows, a default, a constraint, an
    // index on an expression, ...) could run someone's code with this
    // session's rights.
    opened->shape = ExpectedRecordShape(opened->layout);
    opened->prefix = "qw" + std::to_string(s.blocks.nextGeneration()) + "_";
    opened->openKey = OpenKey(opened->oid, exclusive);
    // With the statements, in their round trip: the table locked and checked
    // again, the open's key, and every row's key columns against its record
    // (a co-user who may update the table can change a key column and leave
    // the record).
    r = s.session.Exec(s.AttachText(*opened));
    if (!Succeeded(r.get())) {
      const Status st = s.Failed(r.get());
      const bool guarded = s.session.sqlstate() == kShapeGuardState;
      if (!s.session.broken()) s.Unlock(*opened);
      // What the text prepared before it failed (an open tried again, as a
      // wait for a file does, would pile them up).
      if (!s.session.broken() && !s.inTransaction) {
        s.session.Exec("DEALLOCATE " + opened->Guard() + "; " + DeallocateAll(opened->layout, opened->prefix));
      }
      if (guarded) {
        s.openFinding = s.inTransaction ? std::string() : s.TableFinding(*opened);
        return status::kNotRecordFile;
      }
      return st;
    }
    const bool disagrees = PQntuples(r.get()) != 1 || !PQgetisnull(r.get(), 0, 0);
    const bool keptOut = !disagrees && std::strcmp(PQgetvalue(r.get(), 0, 1), "0") != 0;
    if (disagrees || keptOut) {
      if (disagrees && PQntuples(r.get()) == 1) {
        s.openFinding = std::string("the record of row id ") + PQgetvalue(r.get(), 0, 0) +
                        " disagrees with its key columns";
      }
      s.session.Exec(DeallocateAll(opened->layout, opened->prefix) + "DEALLOCATE " + opened->Guard());
      if (Status st = s.Unlock(*opened); st != status::kOk) return st;
      return keptOut ? status::kFileInUse : status::kNotRecordFile;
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
    Result r = s.session.Exec(DeallocateAll(last->layout, last->prefix) + "DEALLOCATE " + last->Guard() + "; " +
                              UnlockText(last->openKey));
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

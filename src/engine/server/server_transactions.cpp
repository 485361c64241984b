// The server engine's transactions: Begin, End and Abort, the locks and the
// check a transaction takes before its first statement, and the busy
// timeout a transaction runs with.
#include <libpq-fe.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/server/server_engine.h"
#include "engine/server/server_engine_state.h"
#include "engine/server/server_shape.h"
#include "engine/server/server_status.h"

namespace qw::engine {

void ServerEngine::State::EndTransaction() {
  inTransaction = false;
  readTransaction = false;
  creatingTransaction = false;
  doomed = false;
  readAhead.clear();
  batchSavepoint = false;
}

Status ServerEngine::State::ApplyBusyTimeout() {
  // lock_timeout 0 would wait for ever; the shortest wait is a millisecond.
  const int ms = busyTimeoutMs > 0 ? busyTimeoutMs : 1;
  Result r = session.Exec("SET lock_timeout = " + std::to_string(ms));
  if (!Succeeded(r.get())) return Failed(r.get());
  return status::kOk;
}

Status ServerEngine::Begin(TransactionMode mode) {
  State& s = *state_;
  if (s.inTransaction) return status::kTransactionActive;
  return s.Repeatable([&] { return s.Begin(mode); });
}

Status ServerEngine::State::Begin(TransactionMode mode) {
  State& s = *this;
  if (s.session.broken()) return status::kServerError;
  if (s.shapeChanged) return status::kAccessDenied;
  const bool read = mode == TransactionMode::kRead;
  // Every open file's table is locked first, before the transaction's
  // snapshot is taken, and checked again under the lock: from then to the
  // transaction's end no one can add a trigger, a rule or a policy to it,
  // rename it or put something else in its place (a reader's lock lets a
  // trigger be added, which no read runs). Writers of one dictionary take
  // turns on the lock of its oldest table, in a mode that one writer holds
  // at a time and that needs the rights to write it: a write waits (the busy
  // timeout, then kFileInUse) for the one before it, never on its rows, and
  // its snapshot sees what that one committed. The other tables take the
  // lock their writes would take anyway (which keeps the server's fast
  // locking of the many statements to follow); readers wait for no writer.
  const ServerFile* turns = nullptr;
  for (const auto& f : s.files) {
    if (turns == nullptr || f->oid < turns->oid) turns = f.get();
  }
  std::string others;
  std::string guards;
  for (const auto& f : s.files) {
    if (f.get() != turns || read) others += (others.empty() ? "" : ", ") + f->table;
    guards += "; EXECUTE " + f->Guard();
  }
  std::string sql = read ? "BEGIN ISOLATION LEVEL SERIALIZABLE READ ONLY" : "BEGIN ISOLATION LEVEL SERIALIZABLE";
  if (turns != nullptr && !read) sql += "; LOCK TABLE " + turns->table + " IN SHARE UPDATE EXCLUSIVE MODE";
  if (!others.empty()) sql += "; LOCK TABLE " + others + (read ? " IN ACCESS SHARE MODE" : " IN ROW EXCLUSIVE MODE");
  // The checks read the server's catalogs inside a savepoint undone after:
  // their locks on the catalogs go with it, and the transaction's own
  // statements keep the server's fast locking (a few locks a session).
  if (!guards.empty()) {
    sql += "; SAVEPOINT qw_guard" + guards + "; ROLLBACK TO SAVEPOINT qw_guard; RELEASE SAVEPOINT qw_guard";
  }
  Result r = s.session.Exec(sql);
  if (!Succeeded(r.get())) {
    Status st = s.session.Failure(r.get());
    const bool guarded = s.session.sqlstate() == kShapeGuardState;
    if (!s.session.broken() && s.session.inTransactionBlock()) s.session.Exec("ROLLBACK");
    s.EndTransaction();
    if (guarded) {
      // Changed since the opens checked it: nothing more is read or written.
      s.shapeChanged = true;
      s.session.SetMessage("a table of the dictionary, or its schema, is no longer as the engine made it");
      return status::kAccessDenied;
    }
    if (st == status::kServerError || st == status::kInterrupted || st == status::kFileInUse ||
        st == status::kStatementTimeout || st == status::kAccessDenied) {
      return st;
    }
    return status::kTransactionError;
  }
  s.session.ClearMessage();
  s.inTransaction = true;
  s.readTransaction = read;
  s.creatingTransaction = mode == TransactionMode::kCreate;
  s.doomed = false;
  s.timeoutSetInTransaction = false;
  return status::kOk;
}

Status ServerEngine::End() {
  State& s = *state_;
  if (!s.inTransaction) return status::kNoTransaction;
  const bool undone = s.doomed || s.session.inFailedTransaction();
  Status st = status::kOk;
  if (s.session.broken()) {
    st = status::kServerError;
  } else if (undone) {
    s.session.Exec("ROLLBACK");
    st = status::kTransactionError;
  } else {
    Result r = s.session.Exec("COMMIT");
    if (!Succeeded(r.get())) {
      st = s.session.Failure(r.get());
    } else if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
      st = status::kTransactionError;  // the server had undone it
    } else {
      s.session.ClearMessage();
    }
  }
  s.EndTransaction();
  if (st != status::kOk && s.timeoutSetInTransaction && !s.session.broken()) {
    s.ApplyBusyTimeout();
  }
  return st;
}

Status ServerEngine::Abort() {
  State& s = *state_;
  if (!s.inTransaction) return status::kNoTransaction;
  if (!s.session.broken()) s.session.Exec("ROLLBACK");
  s.EndTransaction();
  if (s.timeoutSetInTransaction && !s.session.broken()) s.ApplyBusyTimeout();
  return status::kOk;
}

RecordEngine::Running ServerEngine::RunningTransaction() const {
  if (!state_->inTransaction) return Running::kNone;
  return state_->readTransaction ? Running::kRead : Running::kWrite;
}

}  // namespace qw::engine

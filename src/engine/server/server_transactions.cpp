// The server engine's transactions: Begin, End and Abort, the schema's
// write lock an update takes before its first statement, and the busy
// timeout a transaction runs with.
#include <libpq-fe.h>

#include <cstring>
#include <string>

#include "engine/server/server_engine.h"
#include "engine/server/server_engine_state.h"
#include "engine/server/server_status.h"

namespace qw::engine {

std::string ServerEngine::State::WriteLockCall(bool take) const {
  return std::string("SELECT pg_catalog.") + (take ? "pg_advisory_lock" : "pg_advisory_unlock") + "(" +
         std::to_string(kWriteLockSpace) + ", " + std::to_string(SchemaLockKey(schemaName)) + ")";
}

void ServerEngine::State::EndTransaction() {
  inTransaction = false;
  readTransaction = false;
  creatingTransaction = false;
  doomed = false;
  readAhead.clear();
  batchSavepoint = false;
  if (writeLocked && !session.broken()) session.Exec(WriteLockCall(false));
  writeLocked = false;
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
  const bool read = mode == TransactionMode::kRead;
  auto failed = [&](const PGresult* result) {
    const Status st = s.session.Failure(result);
    if (st == status::kServerError || st == status::kInterrupted || st == status::kFileInUse ||
        st == status::kStatementTimeout) {
      return st;
    }
    return status::kTransactionError;
  };
  // Writers of one dictionary take turns: a write transaction first waits (for
  // the busy timeout, then kFileInUse) for the schema's write lock, so two
  // writes never wait on each other's rows. The lock is taken before BEGIN, so
  // the transaction's snapshot is taken after the wait and sees what the
  // writer before it committed. Readers never take it.
  if (!read) {
    Result lock = s.session.Exec(s.WriteLockCall(true));
    if (!Succeeded(lock.get())) return failed(lock.get());
    s.writeLocked = true;
  }
  Result r = s.session.Exec(read ? "BEGIN ISOLATION LEVEL SERIALIZABLE READ ONLY"
                                 : "BEGIN ISOLATION LEVEL SERIALIZABLE");
  if (!Succeeded(r.get())) {
    const Status st = failed(r.get());
    s.EndTransaction();
    return st;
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

// The record operations: Insert, Update, Delete and Get, each one
// statement (two for Get Next on a key with duplicates) prepared once per
// file and key.
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "engine/record_steps.h"
#include "engine/sqlite/engine.h"
#include "engine/sqlite/engine_state.h"
#include "engine/sqlite/hot_journal.h"
#include "engine/sqlite/sqlite_status.h"

namespace qw::engine {
namespace {

// The statement that finds the record of a Get other than kNext.
Sql QueryOf(Find how) {
  switch (how) {
    case Find::kEqual:
      return Sql::kEqual;
    case Find::kGreater:
      return Sql::kGreater;
    case Find::kGreaterOrEqual:
      return Sql::kGreaterOrEqual;
    case Find::kLast:
    case Find::kNext:
      break;
  }
  return Sql::kLast;
}

// Reads rec's highest id and the id mark of `file` into it, unless the
// running transaction's write lock keeps them known. SQLite's result code.
int ReadIds(Connection& connection, OpenFile& file) {
  if (file.idsKnown) return SQLITE_OK;
  sqlite3_stmt* read = nullptr;
  int rc = connection.Prepare(file, Sql::kReadIds, 0, read);
  if (rc != SQLITE_OK) return rc;
  ResetOnExit reset(read);
  rc = sqlite3_step(read);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
  file.highestId = sqlite3_column_int64(read, 0);
  file.idMark = sqlite3_column_int64(read, 1);
  file.idsKnown = file.touched;
  return SQLITE_OK;
}

}  // namespace

Status Engine::State::Enter(OpenFile& file, const BlockState& block) {
  if (doomed) return status::kTransactionError;
  return Touch(file, block);
}

// Inside a transaction, takes the write lock of a file on its first use by
// a block that may write, before anything is read from it: upgrading a read
// lock later could fail at once against another writer instead of waiting.
Status Engine::State::Touch(OpenFile& file, const BlockState& block) {
  if (!inTransaction || readTransaction || file.touched || file.readOnly ||
      block.mode == kReadOnlyMode) {
    return status::kOk;
  }
  sqlite3_stmt* lock = nullptr;
  int rc = connection.Prepare(file, Sql::kLockForWrite, 0, lock);
  if (rc == SQLITE_OK) {
    ResetOnExit reset(lock);
    rc = sqlite3_step(lock);
  }
  if (rc != SQLITE_DONE && rc != SQLITE_OK) return Failed(rc);
  file.touched = true;
  return status::kOk;
}

// Sets the stamp of `file` in a transaction's first write of it (see
// hot_journal.h): the row is rewritten as it is, which starts the journal,
// and then given the journal's number. A journal that cannot be read leaves
// the stamp as it was, which only the change counter then judges.
Status Engine::State::Stamp(OpenFile& file) {
  if (file.stamped) return status::kOk;
  sqlite3_stmt* open = nullptr;
  int rc = connection.Prepare(file, Sql::kStampOpen, 0, open);
  if (rc == SQLITE_OK) {
    ResetOnExit reset(open);
    rc = sqlite3_step(open);
  }
  if (rc != SQLITE_DONE) {
    // SQLite undoes only this statement on a full disk or memory, where on
    // the record's own first write it gives up the whole transaction: so
    // does the engine.
    const int primary = rc & 0xFF;
    if (primary == SQLITE_FULL || primary == SQLITE_NOMEM) connection.Rollback();
    return Failed(rc);
  }
  std::uint32_t key = 0;
  if (RunningJournalKey(connection.db(), file.schema, key)) {
    sqlite3_stmt* stamp = nullptr;
    rc = connection.Prepare(file, Sql::kStamp, 0, stamp);
    if (rc == SQLITE_OK) {
      ResetOnExit reset(stamp);
      sqlite3_bind_int64(stamp, 1, key);
      rc = sqlite3_step(stamp);
    }
    if (rc != SQLITE_DONE) return Failed(rc);
  }
  file.stamped = true;
  return status::kOk;
}

// Runs `step`, a write of `file` answering its status, after the file's
// stamp: in the running transaction, or else in one of its own that commits
// only when the step answers kOk (so a stamp never commits alone).
template <class Body>
Status Engine::State::Write(OpenFile& file, Body&& step) {
  if (inTransaction) {
    const Status st = Stamp(file);
    return st == status::kOk ? step() : st;
  }
  int rc = connection.Exec("BEGIN");
  if (rc != SQLITE_OK) return Failed(rc);
  Status st = Stamp(file);
  if (st == status::kOk) st = step();
  if (st == status::kOk) {
    rc = connection.Exec("COMMIT");
    if (rc != SQLITE_OK) st = Failed(rc);
  }
  if (connection.InTransaction()) connection.Rollback();
  file.stamped = false;
  return st;
}

// Steps a query of "id, data, key columns" on key `keyNumber`; `found`
// tells whether it gave a row, `value` is the key's encoded value taken from
// the record. kOk, kIoError when the record has another length or a key
// column does not hold the value the record gives that key (the index led
// to a record it does not describe, or the row was changed behind the
// engine's back), or the status of the failure.
Status Engine::State::Step(sqlite3_stmt* statement, const OpenFile& file,
                           int keyNumber, bool& found, sqlite3_int64& id,
                           std::string& record, std::string& value) {
  ResetOnExit reset(statement);
  const int rc = sqlite3_step(statement);
  found = rc == SQLITE_ROW;
  if (rc == SQLITE_DONE) return status::kOk;
  if (rc != SQLITE_ROW) return Failed(rc);
  id = sqlite3_column_int64(statement, 0);
  const void* data = sqlite3_column_blob(statement, 1);
  const int size = sqlite3_column_bytes(statement, 1);
  if (size != file.layout.recordLength || data == nullptr) {
    return status::kIoError;
  }
  record.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
  EncodeKeys(file.layout, record.data(), raw, encoded);
  for (std::size_t k = 0; k < encoded.size(); ++k) {
    if (!ColumnHolds(statement, 2 + static_cast<int>(k), encoded[k])) return status::kIoError;
  }
  value = encoded[static_cast<std::size_t>(keyNumber)];
  return status::kOk;
}

Status Engine::Insert(Block& block, const char* record, std::uint16_t length,
                      std::int8_t key) {
  State& s = *state_;
  BlockState* b = s.blocks.Lookup(block);
  if (Status st = CheckInsert(b, s.readTransaction, key, length); st != status::kOk) return st;
  OpenFile& file = *b->file;
  if (Status st = s.Enter(file, *b); st != status::kOk) return st;

  EncodeKeys(file.layout, record, s.raw, s.encoded);
  sqlite3_int64 id = 0;
  const Status st = s.Write(file, [&] {
    // One above every id the file has had and every one given here. Past
    // the last id there is (only a strange file gets there), SQLite picks
    // one that is free.
    int rc = ReadIds(s.connection, file);
    if (rc != SQLITE_OK) return s.Failed(rc);
    const sqlite3_int64 top = std::max({file.highestId, file.idMark, file.highestGiven});
    sqlite3_stmt* insert = nullptr;
    rc = s.connection.Prepare(file, Sql::kInsert, 0, insert);
    if (rc != SQLITE_OK) return s.Failed(rc);
    ResetOnExit reset(insert);
    BindBlob(insert, 1, record, length);
    for (std::size_t k = 0; k < s.encoded.size(); ++k) {
      BindBlob(insert, static_cast<int>(k + 2), s.encoded[k]);
    }
    const int idParameter = static_cast<int>(s.encoded.size() + 2);
    if (top < std::numeric_limits<sqlite3_int64>::max()) {
      sqlite3_bind_int64(insert, idParameter, top + 1);
    } else {
      sqlite3_bind_null(insert, idParameter);
    }
    rc = sqlite3_step(insert);
    if (rc != SQLITE_DONE) return s.Failed(rc);
    id = sqlite3_last_insert_rowid(s.connection.db());
    file.highestId = std::max(file.highestId, std::int64_t{id});
    return status::kOk;
  });
  if (st != status::kOk) return st;
  file.highestGiven = std::max(file.highestGiven, std::int64_t{id});

  Inserted(b->position, key, id, record, length, s.encoded);
  return status::kOk;
}

Status Engine::Update(Block& block, const char* record, std::uint16_t length) {
  State& s = *state_;
  BlockState* b = s.blocks.Lookup(block);
  if (Status st = CheckWrite(b, s.readTransaction); st != status::kOk) return st;
  Position& p = b->position;
  OpenFile& file = *b->file;
  const Layout& layout = file.layout;
  if (Status st = CheckUpdate(layout, p, record, length, s.raw, s.encoded, s.oldEncoded);
      st != status::kOk) {
    return st;
  }
  if (Status st = s.Enter(file, *b); st != status::kOk) return st;

  const Status st = s.Write(file, [&] {
    sqlite3_stmt* update = nullptr;
    int rc = s.connection.Prepare(file, Sql::kUpdate, 0, update);
    if (rc != SQLITE_OK) return s.Failed(rc);
    const int keys = static_cast<int>(layout.keys.size());
    ResetOnExit reset(update);
    BindBlob(update, 1, record, length);
    for (int k = 0; k < keys; ++k) {
      BindBlob(update, k + 2, s.encoded[static_cast<std::size_t>(k)]);
    }
    sqlite3_bind_int64(update, keys + 2, p.id);
    BindBlob(update, keys + 3, p.record);
    rc = sqlite3_step(update);
    if (rc != SQLITE_DONE) return s.Failed(rc);
    // The record is not there as this block read it.
    return sqlite3_changes(s.connection.db()) == 0 ? status::kConflict : status::kOk;
  });
  if (st != status::kOk) return st;
  Updated(p, record, length, s.encoded);
  return status::kOk;
}

Status Engine::Delete(Block& block) {
  State& s = *state_;
  BlockState* b = s.blocks.Lookup(block);
  if (Status st = CheckWrite(b, s.readTransaction); st != status::kOk) return st;
  Position& p = b->position;
  OpenFile& file = *b->file;
  if (Status st = s.Enter(file, *b); st != status::kOk) return st;

  const Status st = s.Write(file, [&] {
    sqlite3_stmt* erase = nullptr;
    int rc = s.connection.Prepare(file, Sql::kDelete, 0, erase);
    if (rc != SQLITE_OK) return s.Failed(rc);
    {
      ResetOnExit reset(erase);
      sqlite3_bind_int64(erase, 1, p.id);
      BindBlob(erase, 2, p.record);
      rc = sqlite3_step(erase);
      if (rc != SQLITE_DONE) return s.Failed(rc);
      if (sqlite3_changes(s.connection.db()) == 0) return status::kConflict;
    }
    // Under the write lock the ids read once serve every later delete, so
    // that emptying a file in key order raises the mark once, not per record.
    if (file.touched) {
      rc = ReadIds(s.connection, file);
      if (rc != SQLITE_OK) return s.Failed(rc);
    }
    // Below a higher record or the mark, the id cannot be given again.
    if (file.idsKnown && p.id < std::max(file.highestId, file.idMark)) return status::kOk;
    sqlite3_stmt* mark = nullptr;
    rc = s.connection.Prepare(file, Sql::kRaiseIdMark, 0, mark);
    if (rc == SQLITE_OK) {
      ResetOnExit reset(mark);
      sqlite3_bind_int64(mark, 1, p.id);
      rc = sqlite3_step(mark);
      // The mark moved to this id; when it did not (only past the last id
      // there is), the ids are read again.
      if (rc == SQLITE_DONE && file.idsKnown && sqlite3_changes(s.connection.db()) == 1) {
        file.idMark = p.id;
      } else {
        file.idsKnown = false;
      }
    }
    if (rc != SQLITE_DONE) {
      // SQLite gives the transaction up on most failures here; one that
      // undid only this statement would leave the delete done under a
      // failed call, and its id free to be given again.
      if (s.connection.InTransaction()) s.connection.Rollback();
      return s.Failed(rc);
    }
    return status::kOk;
  });
  if (st != status::kOk) return st;
  p.current = false;
  return status::kOk;
}

Status Engine::Get(Find how, Block& block, char* buffer, std::uint16_t& length,
                   std::string& keyBuffer, std::int8_t keyNumber) {
  State& s = *state_;
  BlockState* b = s.blocks.Lookup(block);
  if (Status st = CheckGet(b, how, keyNumber, length, keyBuffer); st != status::kOk) return st;
  OpenFile& file = *b->file;
  const Layout& layout = file.layout;
  const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
  Position& p = b->position;
  if (Status st = s.Enter(file, *b); st != status::kOk) return st;

  std::string& wanted = s.wanted;
  WantedValue(how, key, p, keyBuffer, wanted);

  bool found = false;
  bool same = false;  // found by the query of the position's own value
  sqlite3_int64 id = 0;
  std::string& record = s.record;
  std::string& value = s.value;
  auto run = [&](Sql which, bool withId) -> Status {
    sqlite3_stmt* statement = nullptr;
    const int rc = s.connection.Prepare(file, which, keyNumber, statement);
    if (rc != SQLITE_OK) return s.Failed(rc);
    if (which != Sql::kLast) BindBlob(statement, 1, wanted);
    if (withId) sqlite3_bind_int64(statement, 2, p.id);
    return s.Step(statement, file, keyNumber, found, id, record, value);
  };

  Status st = status::kOk;
  if (how != Find::kNext) {
    st = run(QueryOf(how), false);
  } else {
    // Among equal values of a key with duplicates, the later insertion;
    // only past the last of them the next greater value.
    if (key.duplicates()) {
      st = run(Sql::kNextSame, true);
      same = found;
    }
    if (st == status::kOk && !found) st = run(Sql::kGreater, false);
  }
  if (st != status::kOk) return st;
  if (!found) return NotFound(how, p);
  // What the index gave must be what was asked for: a damaged index must
  // not send a walk back or round in a circle.
  const int order = value.compare(wanted);
  bool inOrder = true;
  switch (how) {
    case Find::kEqual:
      inOrder = order == 0;
      break;
    case Find::kGreater:
      inOrder = order > 0;
      break;
    case Find::kGreaterOrEqual:
      inOrder = order >= 0;
      break;
    case Find::kLast:
      break;
    case Find::kNext:
      inOrder = same ? order == 0 && id > p.id : order > 0;
      break;
  }
  if (!inOrder) return status::kIoError;
  TakeFound(layout, keyNumber, id, record.data(), buffer, length, keyBuffer, s.raw, p);
  return status::kOk;
}

}  // namespace qw::engine

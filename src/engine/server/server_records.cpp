// The server engine's record operations: Insert, Update, Delete and Get,
// one prepared statement each (a Get Next inside a transaction reads ahead:
// server_read_ahead.cpp).
#include <cstring>

#include "engine/record_steps.h"
#include "engine/server/server_engine_state.h"

namespace qw::engine {

// The broken connection is dealt with first, so a call on a dead session answers with what Mend
// returned, even when the transaction is doomed as well.
Status ServerEngine::State::Enter() {
  if (session.broken()) {
    if (Status st = Mend(); st != status::kOk) return st;
  }
  if (doomed) return status::kTransactionError;
  if (shapeChanged) return status::kAccessDenied;
  return status::kOk;
}

// The local checks come before Enter, so a call they refuse never reaches the server or starts a
// reconnection.
Status ServerEngine::Insert(Block& block, const char* record, std::uint16_t length,
                            std::int8_t key) {
  State& s = *state_;
  ServerBlock* b = s.blocks.Lookup(block);
  if (Status st = CheckInsert(b, s.readTransaction, key, length); st != status::kOk) return st;
  if (Status st = s.Enter(); st != status::kOk) return st;
  ServerFile& file = *b->file;
  // Counted before the statement is sent, so an insert that fails or meets a duplicate also ends
  // the windows on this file: Follows then finds another count and NextAhead fetches again.
  ++file.writes;

  // The parameters are the record, then one value per key in the layout's order. They only point
  // into `record` and s.encoded, so neither may change until Prepared returns.
  EncodeKeys(file.layout, record, s.raw, s.encoded);
  s.params.clear();
  s.params.push_back({record, length});
  for (const std::string& e : s.encoded) s.params.push_back(Bytes(e));
  const ServerSql insert = s.inTransaction ? ServerSql::kInsertKeeping : ServerSql::kInsert;
  Result r = s.session.Prepared(file.Statement(insert, 0), s.params.data(),
                                static_cast<int>(s.params.size()));
  if (!Succeeded(r.get())) return s.Failed(r.get());
  // No row: a unique key's value is taken.
  if (PQntuples(r.get()) != 1) return status::kDuplicateKey;
  s.session.ClearMessage();
  // The id comes back as eight big-endian bytes: six zeros, then 01 02, reads as 1 * 256 + 2 =
  // 258.
  Inserted(b->position, key, BigEndian(PQgetvalue(r.get(), 0, 0), 8), record, length, s.encoded);
  return status::kOk;
}

Status ServerEngine::Update(Block& block, const char* record, std::uint16_t length) {
  State& s = *state_;
  ServerBlock* b = s.blocks.Lookup(block);
  if (Status st = CheckWrite(b, s.readTransaction); st != status::kOk) return st;
  Position& p = b->position;
  ServerFile& file = *b->file;
  // Besides checking, this leaves the new key values in s.encoded, which the parameters below are
  // built from.
  if (Status st = CheckUpdate(file.layout, p, record, length, s.raw, s.encoded, s.oldEncoded);
      st != status::kOk) {
    return st;
  }
  if (Status st = s.Enter(); st != status::kOk) return st;
  ++file.writes;

  char id[8];
  PutBigEndian(p.id, id);
  s.params.clear();
  s.params.push_back({record, length});
  for (const std::string& e : s.encoded) s.params.push_back(Bytes(e));
  s.params.push_back({id, 8});
  // The record as this block read it goes last, after the id. With three keys that makes 1 + 3 + 1
  // + 1 = 6 parameters.
  s.params.push_back(Bytes(p.record));
  Result r = s.session.Prepared(file.Statement(ServerSql::kUpdate, 0), s.params.data(),
                                static_cast<int>(s.params.size()));
  if (!Succeeded(r.get())) return s.Failed(r.get());
  // The statement answers with one row even when it updated nothing: the count of rows updated,
  // then two booleans, each a single byte of 0 or 1 in binary.
  if (PQntuples(r.get()) != 1) return status::kIoError;
  const bool updated = BigEndian(PQgetvalue(r.get(), 0, 0), 8) == 1;
  const bool taken = *PQgetvalue(r.get(), 0, 1) != 0;
  const bool present = *PQgetvalue(r.get(), 0, 2) != 0;
  s.session.ClearMessage();
  if (!updated) {
    // A taken value counts only for the row as this block read it; any
    // other row is a change since the read.
    return present && taken ? status::kDuplicateKey : status::kConflict;
  }
  // The position takes the new record only here, so after a refused update it still holds the
  // record as read.
  Updated(p, record, length, s.encoded);
  return status::kOk;
}

Status ServerEngine::Delete(Block& block) {
  State& s = *state_;
  ServerBlock* b = s.blocks.Lookup(block);
  if (Status st = CheckWrite(b, s.readTransaction); st != status::kOk) return st;
  if (Status st = s.Enter(); st != status::kOk) return st;
  ++b->file->writes;
  Position& p = b->position;
  char id[8];
  PutBigEndian(p.id, id);
  const Param params[] = {{id, 8}, Bytes(p.record)};
  Result r = s.session.Prepared(b->file->Statement(ServerSql::kDelete, 0), params, 2);
  if (!Succeeded(r.get())) return s.Failed(r.get());
  s.session.ClearMessage();
  // The count arrives as text. "0" means that no row matched both the id and the record as read,
  // and the position is then left as it was.
  if (std::strcmp(PQcmdTuples(r.get()), "1") != 0) return status::kConflict;
  // The id and key value stay in the position; they are what NextAhead sends to find the rows that
  // follow.
  p.current = false;
  return status::kOk;
}

Status ServerEngine::State::FoundRow(const Layout& layout, const PGresult* rows, int row) {
  // Column 0 is the id, 1 the record, and the key columns follow, so a layout of two keys needs
  // four fields. The length is settled before EncodeKeys reads the record's bytes.
  if (PQgetlength(rows, row, 1) != layout.recordLength || PQgetlength(rows, row, 0) != 8 ||
      PQnfields(rows) != 2 + static_cast<int>(layout.keys.size())) {
    return status::kNotRecordFile;
  }
  EncodeKeys(layout, PQgetvalue(rows, row, 1), raw, encoded);
  for (std::size_t k = 0; k < encoded.size(); ++k) {
    const int column = 2 + static_cast<int>(k);
    // Sizes are compared first, so the comparison of bytes never runs past the end of the column.
    if (encoded[k].size() != static_cast<std::size_t>(PQgetlength(rows, row, column)) ||
        encoded[k].compare(0, encoded[k].size(), PQgetvalue(rows, row, column), encoded[k].size()) != 0) {
      return status::kIoError;
    }
  }
  return status::kOk;
}

Status ServerEngine::Get(Find how, Block& block, char* buffer, std::uint16_t& length,
                         std::string& keyBuffer, std::int8_t keyNumber) {
  State& s = *state_;
  // Each run looks the block up again, so a second run after a reconnection uses no pointer from
  // the first.
  return s.Repeatable([&] { return s.Get(how, block, buffer, length, keyBuffer, keyNumber); });
}

Status ServerEngine::State::Get(Find how, Block& block, char* buffer, std::uint16_t& length,
                                std::string& keyBuffer, std::int8_t keyNumber) {
  State& s = *this;
  ServerBlock* b = s.blocks.Lookup(block);
  if (Status st = CheckGet(b, how, keyNumber, length, keyBuffer); st != status::kOk) return st;
  if (Status st = s.Enter(); st != status::kOk) return st;
  ServerFile& file = *b->file;
  const Layout& layout = file.layout;
  const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
  Position& p = b->position;
  // Outside a transaction other sessions may change the file between two calls, so there each Get
  // Next asks the server anew.
  if (how == Find::kNext && s.inTransaction) {
    return s.NextAhead(*b, buffer, length, keyBuffer, keyNumber);
  }

  // This is the shared scratch string, and params[0] points into it. FoundRow and TakeFound reuse
  // it, which works because the statement is over by then.
  std::string& wanted = s.raw;
  WantedValue(how, key, p, keyBuffer, wanted);
  ServerSql which = ServerSql::kEqual;
  switch (how) {
    case Find::kEqual: which = ServerSql::kEqual; break;
    case Find::kGreater: which = ServerSql::kGreater; break;
    case Find::kGreaterOrEqual: which = ServerSql::kGreaterOrEqual; break;
    case Find::kLast: which = ServerSql::kLast; break;
    case Find::kNext: which = ServerSql::kNext; break;
  }
  char id[8];
  PutBigEndian(p.id, id);
  const Param params[] = {Bytes(wanted), {id, 8}};
  // The count says how much of `params` is sent: nothing for kLast, the value alone for most
  // finds, and the id too for kNext on a key with duplicates. If rows 5 and 9 share a value, the
  // value alone could not tell that 9 still follows 5.
  const int count = which == ServerSql::kLast ? 0
                    : which == ServerSql::kNext && key.duplicates() ? 2
                                                                    : 1;
  Result r = s.session.Prepared(file.Statement(which, keyNumber), params, count);
  if (!Succeeded(r.get())) return s.Failed(r.get());
  s.session.ClearMessage();
  PGresult* row = r.get();
  if (PQntuples(row) == 0) return NotFound(how, p);
  // The row is checked before TakeFound fills the caller's buffers and moves the position, so a
  // bad row changes neither.
  if (Status st = s.FoundRow(layout, row, 0); st != status::kOk) return st;
  TakeFound(layout, keyNumber, BigEndian(PQgetvalue(row, 0, 0), 8), PQgetvalue(row, 0, 1), buffer,
            length, keyBuffer, s.raw, p);
  return status::kOk;
}

}  // namespace qw::engine

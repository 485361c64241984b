// The server engine's record operations: Insert, Update, Delete and Get,
// one prepared statement each.
#include <cstring>

#include "engine/server_engine_state.h"

namespace qw::engine {

// Update and Delete both pass through here before anything is sent to the server. The first check
// that fails names the status. After kNotOpen `b` is null, so callers may use it only on kOk.
Status ServerEngine::State::CurrentForWrite(const Block& block, ServerBlock*& b) const {
  b = blocks.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || readTransaction) return status::kAccessDenied;
  // Delete clears `current` but keeps the key, so a second Delete, or an Update after a Delete,
  // stops here until a Get or an Insert sets the position again.
  if (b->position.key < 0 || !b->position.current) return status::kNoCurrentRecord;
  return status::kOk;
}

// Stores the record together with one encoded value per key. The block's position is written last,
// so a call refused by one of the checks leaves it where it was and a later kNext goes on from
// there.
Status ServerEngine::Insert(Block& block, const char* record, std::uint16_t length,
                            std::int8_t key) {
  State& s = *state_;
  ServerBlock* b = s.blocks.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || s.readTransaction) return status::kAccessDenied;
  ServerFile& file = *b->file;
  const Layout& layout = file.layout;
  if (key < 0 || static_cast<std::size_t>(key) >= layout.keys.size()) {
    return status::kBadKeyNumber;
  }
  // The length must match exactly: EncodeKeys gets no length of its own and is handed `record` as
  // a full record of this layout.
  if (length != layout.recordLength) return status::kDataBuffer;
  if (s.session.broken()) return status::kServerError;
  if (s.doomed) return status::kTransactionError;

  EncodeKeys(layout, record, s.raw, s.encoded);
  // Parameter 1 is the record and parameter k + 2 is the encoded value of key k, so a table with
  // two keys sends three parameters.
  s.params.clear();
  s.params.push_back({record, length});
  for (const std::string& e : s.encoded) s.params.push_back(Bytes(e));
  const ServerSql insert = s.inTransaction ? ServerSql::kInsertKeeping : ServerSql::kInsert;
  Result r = s.session.Prepared(file.Statement(insert, 0), s.params.data(),
                                static_cast<int>(s.params.size()));
  // A taken value does not arrive as an error but as a successful statement without a row. It
  // therefore bypasses Failed, and a running transaction can go on.
  if (!Succeeded(r.get())) return s.Failed(r.get());
  // No row: a unique key's value is taken.
  if (PQntuples(r.get()) != 1) return status::kDuplicateKey;
  s.session.ClearMessage();

  Position& p = b->position;
  p.key = key;
  p.current = true;
  // The id comes back as eight big-endian bytes: 00 00 00 00 00 00 01 02 gives 258.
  p.id = BigEndian(PQgetvalue(r.get(), 0, 0), 8);
  p.value = s.encoded[static_cast<std::size_t>(key)];
  p.record.assign(record, length);
  return status::kOk;
}

// Replaces the current record on condition that the row is still the one this block read: the id
// and the old record travel along, and a row that differs by now ends in kConflict.
Status ServerEngine::Update(Block& block, const char* record, std::uint16_t length) {
  State& s = *state_;
  ServerBlock* b = nullptr;
  if (Status st = s.CurrentForWrite(block, b); st != status::kOk) return st;
  Position& p = b->position;
  ServerFile& file = *b->file;
  const Layout& layout = file.layout;
  if (length != layout.recordLength) return status::kDataBuffer;

  EncodeKeys(layout, record, s.raw, s.encoded);
  // The old key values are encoded afresh from the record as read, because the position keeps the
  // encoded value of its own key only. A changed key that is not modifiable is refused before the
  // server is asked.
  EncodeKeys(layout, p.record.data(), s.raw, s.oldEncoded);
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    if (!layout.keys[k].modifiable() && s.encoded[k] != s.oldEncoded[k]) {
      return status::kNotModifiable;
    }
  }
  if (s.session.broken()) return status::kServerError;
  if (s.doomed) return status::kTransactionError;

  char id[8];
  PutBigEndian(p.id, id);
  // The order is record, key values, id, old record. With two keys that makes five parameters, the
  // id being the fourth and the old record the fifth.
  s.params.clear();
  s.params.push_back({record, length});
  for (const std::string& e : s.encoded) s.params.push_back(Bytes(e));
  s.params.push_back({id, 8});
  s.params.push_back(Bytes(p.record));
  Result r = s.session.Prepared(file.Statement(ServerSql::kUpdate, 0), s.params.data(),
                                static_cast<int>(s.params.size()));
  if (!Succeeded(r.get())) return s.Failed(r.get());
  if (PQntuples(r.get()) != 1) return status::kIoError;
  // The answer is a single row: the number of updated rows in eight bytes, then two booleans.
  // These are binary too, so their byte is compared with 0 and not with a letter.
  const bool updated = BigEndian(PQgetvalue(r.get(), 0, 0), 8) == 1;
  const bool taken = *PQgetvalue(r.get(), 0, 1) != 0;
  const bool present = *PQgetvalue(r.get(), 0, 2) != 0;
  s.session.ClearMessage();
  if (!updated) {
    // A taken value counts only for the row as this block read it; any
    // other row is a change since the read.
    return present && taken ? status::kDuplicateKey : status::kConflict;
  }
  // The position moves with the record. If its key value goes from 5 to 9, a later kNext continues
  // after 9 and passes over what lies between.
  p.value = s.encoded[static_cast<std::size_t>(p.key)];
  p.record.assign(record, length);
  return status::kOk;
}

Status ServerEngine::Delete(Block& block) {
  State& s = *state_;
  ServerBlock* b = nullptr;
  if (Status st = s.CurrentForWrite(block, b); st != status::kOk) return st;
  Position& p = b->position;
  if (s.session.broken()) return status::kServerError;
  if (s.doomed) return status::kTransactionError;
  char id[8];
  PutBigEndian(p.id, id);
  const Param params[] = {{id, 8}, Bytes(p.record)};
  Result r = s.session.Prepared(b->file->Statement(ServerSql::kDelete, 0), params, 2);
  if (!Succeeded(r.get())) return s.Failed(r.get());
  s.session.ClearMessage();
  // libpq gives the count of affected rows as text. Anything but "1" means that no row matched
  // both the id and the record as read.
  if (std::strcmp(PQcmdTuples(r.get()), "1") != 0) return status::kConflict;
  // Key, id and value stay, so kNext can still continue from the place the deleted record held.
  p.current = false;
  return status::kOk;
}

// Reads one record by key and puts the position on it. `length` is the buffer's size on entry and
// the record's length on success; `keyBuffer` holds the value to search for, where the find uses
// one, and receives the found record's key.
Status ServerEngine::Get(Find how, Block& block, char* buffer, std::uint16_t& length,
                         std::string& keyBuffer, std::int8_t keyNumber) {
  State& s = *state_;
  ServerBlock* b = s.blocks.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  ServerFile& file = *b->file;
  const Layout& layout = file.layout;
  if (keyNumber < 0 || static_cast<std::size_t>(keyNumber) >= layout.keys.size()) {
    return status::kBadKeyNumber;
  }
  const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
  Position& p = b->position;
  // The stored value and id mark a place in the order of one key, so going on along another key is
  // refused.
  if (how == Find::kNext) {
    if (p.key < 0) return status::kNoCurrentRecord;
    if (p.key != keyNumber) return status::kDifferentKeyNumber;
  }
  if (length < layout.recordLength) return status::kDataBuffer;
  const std::size_t keyLength = static_cast<std::size_t>(key.length());
  if (keyBuffer.size() < keyLength) return status::kKeyBufferShort;
  if (s.session.broken()) return status::kServerError;
  if (s.doomed) return status::kTransactionError;

  // s.raw holds the search value now and the found key further down. That works because the
  // statement has finished by then. For kNext the stored value is already encoded and is copied
  // unchanged.
  std::string& wanted = s.raw;
  if (how == Find::kEqual || how == Find::kGreater || how == Find::kGreaterOrEqual) {
    wanted.clear();
    AppendEncodedKey(key, keyBuffer.data(), wanted);
  } else {
    wanted = p.value;
  }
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
  // The id is sent only where several rows can share a value: kNext on a key with duplicates needs
  // value and id to tell them apart, while on a unique key the value is enough.
  const int count = which == ServerSql::kLast ? 0
                    : which == ServerSql::kNext && key.duplicates() ? 2
                                                                    : 1;
  Result r = s.session.Prepared(file.Statement(which, keyNumber), params, count);
  if (!Succeeded(r.get())) return s.Failed(r.get());
  s.session.ClearMessage();
  PGresult* row = r.get();
  // kNext at the end keeps the position, so it can be tried again. Any other find without a result
  // clears it, and kNext, Update and Delete then answer kNoCurrentRecord.
  if (PQntuples(row) == 0) {
    if (how == Find::kNext) return status::kEndOfFile;
    p = Position{};
    return how == Find::kEqual ? status::kNotFound : status::kEndOfFile;
  }
  // Both lengths are checked before the copy, since the code below reads exactly recordLength and
  // 8 bytes from the row.
  if (PQgetlength(row, 0, 1) != layout.recordLength || PQgetlength(row, 0, 0) != 8) {
    return status::kNotRecordFile;
  }
  const char* data = PQgetvalue(row, 0, 1);
  std::memcpy(buffer, data, layout.recordLength);
  length = layout.recordLength;
  std::string& foundRaw = s.raw;
  foundRaw.clear();
  AppendRawKey(key, data, foundRaw);
  std::memcpy(keyBuffer.data(), foundRaw.data(), keyLength);
  p.key = keyNumber;
  p.current = true;
  p.id = BigEndian(PQgetvalue(row, 0, 0), 8);
  // The value is taken from the record found, not from the search: kGreater with 5 may find 8, and
  // the next kNext must start from 8.
  p.value.clear();
  AppendEncodedKey(key, foundRaw.data(), p.value);
  p.record.assign(data, layout.recordLength);
  return status::kOk;
}

}  // namespace qw::engine

/*
 * Holds the steps of the record operations that need no storage: the checks before a search or
 * write, the key value to search for, and the change to the block's position afterwards. A Get
 * passes CheckGet, then WantedValue, and after the search ends in TakeFound or NotFound. The later
 * steps rely on the sizes and key number the checks have tested. Nothing is kept here; position
 * and scratch strings belong to the caller.
 */
#include "engine/record_steps.h"

#include <cstring>

namespace qw::engine {

bool HasKey(const Layout& layout, int key) {
  return key >= 0 && static_cast<std::size_t>(key) < layout.keys.size();
}

Status CheckOpen(bool inTransaction, std::int8_t mode) {
  if (inTransaction) return status::kOpenCloseInTransaction;
  if (mode != kNormalMode && mode != kReadOnlyMode && mode != kExclusiveMode) {
    return status::kBadMode;
  }
  return status::kOk;
}

Status CheckUpdate(const Layout& layout, const Position& p, const char* record,
                   std::uint16_t length, std::string& raw, std::vector<std::string>& encoded,
                   std::vector<std::string>& old) {
  // Must come first, because EncodeKeys reads a whole record's length from `record`. On kOk,
  // `encoded` and `old` hold the new and old value of every key, ready for the caller.
  if (length != layout.recordLength) return status::kDataBuffer;
  EncodeKeys(layout, record, raw, encoded);
  EncodeKeys(layout, p.record.data(), raw, old);
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    if (!layout.keys[k].modifiable() && encoded[k] != old[k]) return status::kNotModifiable;
  }
  return status::kOk;
}

Status CheckGet(Find how, const Layout& layout, const Position& p, int keyNumber,
                std::uint16_t length, const std::string& keyBuffer) {
  if (!HasKey(layout, keyNumber)) return status::kBadKeyNumber;
  if (how == Find::kNext) {
    // Only the key is tested, not `current`, so kNext still works after the current record was
    // deleted.
    if (p.key < 0) return status::kNoCurrentRecord;
    if (p.key != keyNumber) return status::kDifferentKeyNumber;
  }
  if (length < layout.recordLength) return status::kDataBuffer;
  const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
  // Applies to kNext and kLast too, which take no value from the buffer, because TakeFound writes
  // the found key value into it.
  if (keyBuffer.size() < static_cast<std::size_t>(key.length())) return status::kKeyBufferShort;
  return status::kOk;
}

void WantedValue(Find how, const Key& key, const Position& p, const std::string& keyBuffer,
                 std::string& wanted) {
  if (how == Find::kEqual || how == Find::kGreater || how == Find::kGreaterOrEqual) {
    wanted.clear();
    AppendEncodedKey(key, keyBuffer.data(), wanted);
  } else {
    wanted = p.value;
  }
}

Status NotFound(Find how, Position& p) {
  if (how == Find::kNext) return status::kEndOfFile;
  // With the key back at -1, a following kNext answers kNoCurrentRecord.
  p = Position{};
  return how == Find::kEqual ? status::kNotFound : status::kEndOfFile;
}

void TakeFound(const Layout& layout, int keyNumber, std::int64_t id, const char* record,
               char* buffer, std::uint16_t& length, std::string& keyBuffer, std::string& raw,
               Position& p) {
  const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
  std::memcpy(buffer, record, layout.recordLength);
  length = layout.recordLength;
  raw.clear();
  AppendRawKey(key, record, raw);
  // Overwrites only the first key.length() bytes, without resizing, so the rest of the caller's
  // buffer stays.
  std::memcpy(keyBuffer.data(), raw.data(), static_cast<std::size_t>(key.length()));
  p.key = keyNumber;
  p.current = true;
  p.id = id;
  p.value.clear();
  AppendEncodedKey(key, raw.data(), p.value);
  p.record.assign(record, layout.recordLength);
}

void Inserted(Position& p, int key, std::int64_t id, const char* record, std::uint16_t length,
              const std::vector<std::string>& encoded) {
  p.key = key;
  p.current = true;
  p.id = id;
  p.value = encoded[static_cast<std::size_t>(key)];
  p.record.assign(record, length);
}

void Updated(Position& p, const char* record, std::uint16_t length,
             const std::vector<std::string>& encoded) {
  // The id and key number stay, but the position moves with the value: if the key goes from 5 to
  // 9, kNext goes on from 9. `p.key` must be a valid key number here.
  p.value = encoded[static_cast<std::size_t>(p.key)];
  p.record.assign(record, length);
}

}  // namespace qw::engine

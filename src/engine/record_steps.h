// The steps of the engines' operations that do not depend on where the
// records are kept: the checks of the caller's arguments before Open,
// Insert, Update, Delete and Get reach storage, and what the record
// operations do to the block's position and the caller's buffers after.
// Both engines run them in the same order, so that the same call answers
// the same status on both. Internal to the engines.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/block_table.h"
#include "engine/layout.h"
#include "engine/record_engine.h"
#include "engine/status.h"

namespace qw::engine {

// True when `layout` has a key number `key`.
inline bool HasKey(const Layout& layout, int key) {
  return key >= 0 && static_cast<std::size_t>(key) < layout.keys.size();
}

// The start of an Open: kOpenCloseInTransaction inside a transaction; kBadMode
// unknown mode.
inline Status CheckOpen(bool inTransaction, std::int8_t mode) {
  if (inTransaction) return status::kOpenCloseInTransaction;
  if (mode != kNormalMode && mode != kReadOnlyMode && mode != kExclusiveMode) {
    return status::kBadMode;
  }
  return status::kOk;
}

// An Insert of `length` bytes on key `key` through `b` (nullptr: the block is
// not open): kNotOpen not open; kAccessDenied read-only (the open or the
// transaction); kBadKeyNumber no such key; kDataBuffer wrong length.
template <class File>
Status CheckInsert(const OpenBlock<File>* b, bool readTransaction, int key,
                   std::uint16_t length) {
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || readTransaction) return status::kAccessDenied;
  if (!HasKey(b->file->layout, key)) return status::kBadKeyNumber;
  if (length != b->file->layout.recordLength) return status::kDataBuffer;
  return status::kOk;
}

// An Update or Delete through `b`: kNotOpen not open; kAccessDenied read-only;
// kNoCurrentRecord no current record.
template <class File>
Status CheckWrite(const OpenBlock<File>* b, bool readTransaction) {
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || readTransaction) return status::kAccessDenied;
  if (b->position.key < 0 || !b->position.current) return status::kNoCurrentRecord;
  return status::kOk;
}

// The record an Update writes over `p`'s current record: kDataBuffer wrong
// length; kNotModifiable it changes a key that is not modifiable. Then
// `encoded` holds its keys' encoded values; `raw` and `old` are scratch.
inline Status CheckUpdate(const Layout& layout, const Position& p, const char* record,
                          std::uint16_t length, std::string& raw,
                          std::vector<std::string>& encoded, std::vector<std::string>& old) {
  if (length != layout.recordLength) return status::kDataBuffer;
  EncodeKeys(layout, record, raw, encoded);
  EncodeKeys(layout, p.record.data(), raw, old);
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    if (!layout.keys[k].modifiable() && encoded[k] != old[k]) return status::kNotModifiable;
  }
  return status::kOk;
}

// A Get through `b` (the caller's arguments as RecordEngine::Get takes them):
// kNotOpen not open; kBadKeyNumber no such key; kNoCurrentRecord kNext without
// a position; kDifferentKeyNumber kNext on another key; kDataBuffer `length`
// shorter than the record; kKeyBufferShort `keyBuffer` shorter than the key.
template <class File>
Status CheckGet(const OpenBlock<File>* b, Find how, int keyNumber, std::uint16_t length,
                const std::string& keyBuffer) {
  if (b == nullptr) return status::kNotOpen;
  const Layout& layout = b->file->layout;
  const Position& p = b->position;
  if (!HasKey(layout, keyNumber)) return status::kBadKeyNumber;
  if (how == Find::kNext) {
    if (p.key < 0) return status::kNoCurrentRecord;
    if (p.key != keyNumber) return status::kDifferentKeyNumber;
  }
  if (length < layout.recordLength) return status::kDataBuffer;
  const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
  if (keyBuffer.size() < static_cast<std::size_t>(key.length())) return status::kKeyBufferShort;
  return status::kOk;
}

// The encoded value of `key` a Get looks for: kEqual, kGreater and
// kGreaterOrEqual the key buffer's, the others the position's.
inline void WantedValue(Find how, const Key& key, const Position& p,
                        const std::string& keyBuffer, std::string& wanted) {
  if (how == Find::kEqual || how == Find::kGreater || how == Find::kGreaterOrEqual) {
    wanted.clear();
    AppendEncodedKey(key, keyBuffer.data(), wanted);
  } else {
    wanted = p.value;
  }
}

// A Get that found nothing: kNext keeps its position and answers kEndOfFile;
// the others lose it, kEqual answering kNotFound, the rest kEndOfFile.
inline Status NotFound(Find how, Position& p) {
  if (how == Find::kNext) return status::kEndOfFile;
  p = Position{};
  return how == Find::kEqual ? status::kNotFound : status::kEndOfFile;
}

// Gives the caller the record a Get found on key `keyNumber` and makes it
// current: `record` (of the layout's length, row `id`) into `buffer` and
// `length`, its raw value of the key into the first bytes of `keyBuffer`,
// and the position onto it. `raw` is scratch.
inline void TakeFound(const Layout& layout, int keyNumber, std::int64_t id, const char* record,
                      char* buffer, std::uint16_t& length, std::string& keyBuffer,
                      std::string& raw, Position& p) {
  const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
  std::memcpy(buffer, record, layout.recordLength);
  length = layout.recordLength;
  raw.clear();
  AppendRawKey(key, record, raw);
  std::memcpy(keyBuffer.data(), raw.data(), static_cast<std::size_t>(key.length()));
  p.key = keyNumber;
  p.current = true;
  p.id = id;
  p.value.clear();
  AppendEncodedKey(key, raw.data(), p.value);
  p.record.assign(record, layout.recordLength);
}

// After an Update stored `record` over the current record: the position
// follows its key's new value.
inline void Updated(Position& p, const char* record, std::uint16_t length,
                    const std::vector<std::string>& encoded) {
  p.value = encoded[static_cast<std::size_t>(p.key)];
  p.record.assign(record, length);
}

// After an Insert stored `record` (`length` bytes, its keys' encoded values
// `encoded`) as row `id`: it is current, the position on it for key `key`.
inline void Inserted(Position& p, int key, std::int64_t id, const char* record,
                     std::uint16_t length, const std::vector<std::string>& encoded) {
  p.key = key;
  p.current = true;
  p.id = id;
  Updated(p, record, length, encoded);
}

}  // namespace qw::engine

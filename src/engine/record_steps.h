// The steps of the engines' operations that do not depend on where the
// records are kept: the checks of the caller's arguments before Open,
// Insert, Update, Delete and Get reach storage, and what the record
// operations do to the block's position and the caller's buffers after.
// Both engines run them in the same order, so that the same call answers
// the same status on both. Internal to the engines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/block_table.h"
#include "engine/layout.h"
#include "engine/record_engine.h"
#include "engine/status.h"

namespace qw::engine {

// True when `layout` has a key number `key`.
bool HasKey(const Layout& layout, int key);

// The start of an Open: 41 inside a transaction; 88 unknown mode.
Status CheckOpen(bool inTransaction, std::int8_t mode);

// An Insert of `length` bytes on key `key` through `b` (nullptr: the block
// is not open): 3 not open; 46 read-only (the open or the transaction); 6
// no such key; 22 wrong length.
template <class File>
Status CheckInsert(const OpenBlock<File>* b, bool readTransaction, int key,
                   std::uint16_t length) {
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || readTransaction) return status::kAccessDenied;
  if (!HasKey(b->file->layout, key)) return status::kBadKeyNumber;
  if (length != b->file->layout.recordLength) return status::kDataBuffer;
  return status::kOk;
}

// An Update or Delete through `b`: 3 not open; 46 read-only; 8 no current
// record.
template <class File>
Status CheckWrite(const OpenBlock<File>* b, bool readTransaction) {
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || readTransaction) return status::kAccessDenied;
  if (b->position.key < 0 || !b->position.current) return status::kNoCurrentRecord;
  return status::kOk;
}

// The record an Update writes over `p`'s current record: 22 wrong length;
// 10 it changes a key that is not modifiable. Then `encoded` holds its
// keys' encoded values; `raw` and `old` are scratch.
Status CheckUpdate(const Layout& layout, const Position& p, const char* record,
                   std::uint16_t length, std::string& raw, std::vector<std::string>& encoded,
                   std::vector<std::string>& old);

// A Get through `b` (the caller's arguments as RecordEngine::Get takes
// them): 3 not open; 6 no such key; 8 kNext without a position; 7 kNext on
// another key; 22 `length` shorter than the record; 21 `keyBuffer` shorter
// than the key.
Status CheckGet(Find how, const Layout& layout, const Position& p, int keyNumber,
                std::uint16_t length, const std::string& keyBuffer);
template <class File>
Status CheckGet(const OpenBlock<File>* b, Find how, int keyNumber, std::uint16_t length,
                const std::string& keyBuffer) {
  if (b == nullptr) return status::kNotOpen;
  return CheckGet(how, b->file->layout, b->position, keyNumber, length, keyBuffer);
}

// The encoded value of `key` a Get looks for: kEqual, kGreater and
// kGreaterOrEqual the key buffer's, the others the position's.
void WantedValue(Find how, const Key& key, const Position& p, const std::string& keyBuffer,
                 std::string& wanted);

// A Get that found nothing: kNext keeps its position and answers 9; the
// others lose it, kEqual answering 4, the rest 9.
Status NotFound(Find how, Position& p);

// Gives the caller the record a Get found on key `keyNumber` and makes it
// current: `record` (of the layout's length, row `id`) into `buffer` and
// `length`, its raw value of the key into the first bytes of `keyBuffer`,
// and the position onto it. `raw` is scratch.
void TakeFound(const Layout& layout, int keyNumber, std::int64_t id, const char* record,
               char* buffer, std::uint16_t& length, std::string& keyBuffer, std::string& raw,
               Position& p);

// After an Insert stored `record` (`length` bytes, its keys' encoded values
// `encoded`) as row `id`: it is current, the position on it for key `key`.
void Inserted(Position& p, int key, std::int64_t id, const char* record, std::uint16_t length,
              const std::vector<std::string>& encoded);

// After an Update stored `record` over the current record: the position
// follows its key's new value.
void Updated(Position& p, const char* record, std::uint16_t length,
             const std::vector<std::string>& encoded);

}  // namespace qw::engine

// What the engine contract test (on both engines) and the call layer's
// record-manager test (through CallRecordManager) both run: FIELD.DDF as
// the dictionary seeds it, the reads on it and the orders of its keys, and
// a file with one key per integer kind and width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/record_engine.h"
#include "test_files.h"

namespace qw::testing {

struct SeedField {
  std::uint16_t id;
  std::uint16_t file;
  const char* name;
};

// The dictionary's description of itself, as FIELD.DDF is seeded: ids 1 to
// 17 in order.
const std::vector<SeedField>& SeedFields();
std::string Field(const SeedField& f);
// The record of the seed field with id `id`.
std::string SeedRecord(int id);

// A FILE.DDF record with its location and flags set.
std::string LocatedFileRecord(std::uint16_t id, const std::string& name);

// The id in the first two bytes of a FILE.DDF or FIELD.DDF record; -1 when
// there is none.
int IdOf(const std::string& record);

// A Get on the seeded FIELD.DDF and what it finds.
struct ReadCase {
  const char* name;
  engine::Find how;
  std::int8_t key;
  std::string value;  // the key buffer passed in
  std::int16_t status;
  int id;             // of the record found
};
const std::vector<ReadCase>& SeedReads();
// Checks what the Get of `c` gave: its status, and on 0 the record, its key
// in the key buffer and the key buffer's bytes past the key as passed.
void ExpectRead(const ReadCase& c, const GetResult& r);

// A walk of the seeded FIELD.DDF on `key`: Get Greater or Equal on `low`,
// then Get Next to the end, meets the records `ids` in that order.
struct SeedWalk {
  const char* name;
  std::int8_t key;
  std::string low;
  std::vector<int> ids;
};
const std::vector<SeedWalk>& SeedWalks();

// NUMBERS.DAT: keys 0 to 3 unsigned integers of 1, 2, 4 and 8 bytes, keys 4
// to 7 signed ones, each with duplicates; one record per value of
// NumberValues, which holds each value in every key.
inline constexpr int kNumberKeys = 8;
std::string NumbersSpec();
std::vector<std::string> NumberRecords();
// The raw value below every other of key `key`.
std::string LowestNumber(int key);
// Checks that `records`, walked on key `key`, are every record of
// NumberRecords in the order of the key's values.
void ExpectNumberOrder(int key, const std::vector<std::string>& records);

}  // namespace qw::testing

// The large dictionary the benchmarks work on: 1,000 definitions of 20
// fields each (20,000 field records), with offsets running.
#pragma once

#include <cstdint>
#include <string>

#include "dictionary/records.h"

namespace qw::bench {

// Builds the packed file and field records in memory, in id order, and leaves inserting them to
// the caller.
inline constexpr int kDefinitions = 1000;
inline constexpr int kFieldsEach = 20;

// Keep definitions at or below 1638: field ids are 16-bit, and 1638 x 20 = 32760 fits while 1639 x
// 20 = 32780 does not.
inline DictionaryRecords LargeDictionary(int definitions = kDefinitions) {
  DictionaryRecords records;
  std::int16_t fieldId = 1;
  for (int file = 1; file <= definitions; ++file) {
    const FileRecordBuffer fileRecord = PackFileRecord(
        {static_cast<std::int16_t>(file), "FILE " + std::to_string(file), "data/file.dat", 0, "reserved__"});
    records.files.emplace_back(fileRecord.begin(), fileRecord.end());
    // The id runs on across definitions, so definition 2 holds fields 21 to 40; editor_bench
    // computes its key fields from this numbering.
    for (int i = 0; i < kFieldsEach; ++i, ++fieldId) {
      // Offsets restart in each definition, four apart: 0, 4, up to 76.
      const FieldRecordBuffer fieldRecord = PackFieldRecord({fieldId, static_cast<std::int16_t>(file),
                                                             "FIELD " + std::to_string(i), 0,
                                                             static_cast<std::int16_t>(i * 4), 4, 0, 0});
      records.fields.emplace_back(fieldRecord.begin(), fieldRecord.end());
    }
  }
  return records;
}

}  // namespace qw::bench

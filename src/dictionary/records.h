// The dictionary's record codec: the three record layouts, the moves
// between record buffers and working values, the seed records and the
// little-endian words they are made of. Pure: no screen, no record manager.
//
// FILE.DDF (table X$File, 97 bytes): Xf$Id 2 at 0 (key 0), Xf$Name 20 at 2
// (key 1), Xf$Loc 64 at 22, Xf$Flags 1 at 86, 10 reserved bytes at 87.
// FIELD.DDF (X$Field, 32 bytes): Xe$Id 2 at 0 (key 0), Xe$File 2 at 2 (key 1;
// with Xe$Name key 3), Xe$Name 20 at 4 (key 2), Xe$DataType 1 at 24,
// Xe$Offset 2 at 25, Xe$Size 2 at 27, Xe$Dec 1 at 29, Xe$Flags 2 at 30.
// INDEX.DDF (X$Index, 10 bytes): Xi$File, Xi$Field, Xi$Number, Xi$Part,
// Xi$Flags, 2 bytes each. The creation layouts are in creation_layout.h.
//
// Integers are little-endian. Unpacking gives a 2-byte field its signed
// value and a 1-byte field 0 to 255, and takes strings whole with their
// trailing blanks; packing keeps a number's low 16 bits (or low byte) and cuts
// or blank-pads a string to its width, and fills every byte of the record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/creation_layout.h"

namespace qw {

// DictionaryFile numbers: the index of a file in the program's file table.
inline constexpr std::int16_t kFileDdf = 1;
inline constexpr std::int16_t kFieldDdf = 2;
inline constexpr std::int16_t kIndexDdf = 3;

// The names of dictionary files 1 to 3 (slot 0 is empty).
inline const char* const kDictionaryFileNames[4] = {"", "FILE.DDF", "FIELD.DDF", "INDEX.DDF"};

// Record lengths of the three files, and of the shared work buffer
// (creation layouts, the record browser).
inline constexpr std::uint16_t kFileRecordLength = 97;
inline constexpr std::uint16_t kFieldRecordLength = 32;
inline constexpr std::uint16_t kIndexRecordLength = 10;
inline constexpr std::uint16_t kWorkBufferLength = 2048;

// The record length of dictionary file n (1 to 3).
inline constexpr std::uint16_t kRecordLengths[4] = {0, kFileRecordLength, kFieldRecordLength, kIndexRecordLength};

using FileRecordBuffer = std::array<char, kFileRecordLength>;
using FieldRecordBuffer = std::array<char, kFieldRecordLength>;
using IndexRecordBuffer = std::array<char, kIndexRecordLength>;

// The working values of a FILE.DDF record (the editor's header).
struct FileRecordValues {
  std::int16_t FileId = 0;      // Xf$Id
  std::string FileName;         // Xf$Name
  std::string FileLoc;          // Xf$Loc
  std::int16_t FileFlags = 0;   // Xf$Flags
  std::string FileReserved;     // the reserved bytes
  bool operator==(const FileRecordValues&) const = default;
};

// The working values of a FIELD.DDF record, one per field.
struct FieldRecordValues {
  std::int16_t Id = 0;        // Xe$Id
  std::int16_t File = 0;      // Xe$File
  std::string Name;           // Xe$Name
  std::int16_t DataType = 0;  // Xe$DataType
  std::int16_t Offset = 0;    // Xe$Offset
  std::int16_t Size = 0;      // Xe$Size
  std::int16_t Dec = 0;       // Xe$Dec
  std::int16_t Flags = 0;     // Xe$Flags
  bool operator==(const FieldRecordValues&) const = default;
};

// The working values of an INDEX.DDF record, one per key segment.
struct IndexRecordValues {
  std::int16_t File = 0;    // Xi$File
  std::int16_t Field = 0;   // Xi$Field
  std::int16_t Number = 0;  // Xi$Number
  std::int16_t Part = 0;    // Xi$Part
  std::int16_t Flags = 0;   // Xi$Flags, its 16 bits read signed
  bool operator==(const IndexRecordValues&) const = default;
};

FileRecordValues UnpackFileRecord(const FileRecordBuffer& record);
FileRecordBuffer PackFileRecord(const FileRecordValues& values);
FieldRecordValues UnpackFieldRecord(const FieldRecordBuffer& record);
FieldRecordBuffer PackFieldRecord(const FieldRecordValues& values);
IndexRecordValues UnpackIndexRecord(const IndexRecordBuffer& record);
IndexRecordBuffer PackIndexRecord(const IndexRecordValues& values);

// The buffer of a record that came as bytes: its first bytes, zeros past
// the end of a shorter one.
template <std::size_t N>
std::array<char, N> RecordBuffer(std::string_view bytes) {
  std::array<char, N> record{};
  bytes.copy(record.data(), N);
  return record;
}

// A little-endian 16-bit word at `at`, as records and key buffers hold it.
inline std::int16_t GetLe16(const char* at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(at[0]) | (static_cast<std::uint8_t>(at[1]) << 8));
}
inline void PutLe16(char* at, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  at[0] = static_cast<char>(bits & 0xFF);
  at[1] = static_cast<char>(bits >> 8);
}
// The two bytes of `value`, as a key buffer of a 2-byte key takes them.
inline std::string Le16Bytes(std::int16_t value) {
  std::string bytes(2, '\0');
  PutLe16(bytes.data(), value);
  return bytes;
}

// The seed records of dictionary file n (1 to 3), packed: the dictionary's
// description of itself (3, 17 and 9 records).
std::vector<std::string> SeedRecords(std::int16_t n);

// The number of seed records of file n (3, 17 or 9).
int SeedCount(std::int16_t n);

// The records of the three dictionary files, each file's in the order of
// its key 0.
struct DictionaryRecords {
  std::vector<std::string> files;     // FILE.DDF
  std::vector<std::string> fields;    // FIELD.DDF
  std::vector<std::string> segments;  // INDEX.DDF
};

}  // namespace qw

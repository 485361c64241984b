// The three dictionary record layouts, creation layouts and seed
// records, and the moves between record buffers and working values.
//
// FILE.DDF (table X$File, 97 bytes): Xf$Id 2 at 0 (key 0), Xf$Name 20 at 2
// (key 1), Xf$Loc 64 at 22, Xf$Flags 1 at 86, 10 reserved bytes at 87.
// FIELD.DDF (X$Field, 32 bytes): Xe$Id 2 at 0 (key 0), Xe$File 2 at 2 (key 1;
// with Xe$Name key 3), Xe$Name 20 at 4 (key 2), Xe$DataType 1 at 24,
// Xe$Offset 2 at 25, Xe$Size 2 at 27, Xe$Dec 1 at 29, Xe$Flags 2 at 30.
// INDEX.DDF (X$Index, 10 bytes): Xi$File, Xi$Field, Xi$Number, Xi$Part,
// Xi$Flags, 2 bytes each.
//
// Integers are little-endian. Unpacking gives a 2-byte field its signed
// value and a 1-byte field 0 to 255, and takes strings whole with their
// trailing blanks; packing keeps a number's low 16 bits (or low byte) and cuts
// or blank-pads a string to its width.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dictionary/access.h"
#include "dictionary/creation_layout.h"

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
};

void UnpackFileRecord(const FileRecordBuffer& record, FileRecordValues& values);
void PackFileRecord(const FileRecordValues& values, FileRecordBuffer& record);
void UnpackFieldRecord(const FieldRecordBuffer& record, FieldRecordValues& values);
void PackFieldRecord(const FieldRecordValues& values, FieldRecordBuffer& record);
void PackIndexRecord(std::int16_t file, std::int16_t field, std::int16_t number, std::int16_t part,
                     std::int16_t flags, IndexRecordBuffer& record);

// Creates dictionary file n through AccessDictionary (slot 0); a failure is
// reported there and ends the program.
void CreateDictionaryFile(std::int16_t n);

// Inserts the seed records of the open file n: the dictionary's description
// of itself. A record refused with a duplicate key shows the file's loading
// message and seeding goes on.
void SeedDictionaryFile(std::int16_t n);

// True when dictionary file n (1 to 3), open in its slot, has the record
// length and keys it is created with. Another shape (another dictionary
// file's, or no dictionary file's) would take records it cannot hold, so
// such a file is not used.
bool HasCreationLayout(std::int16_t n);

// Shows "WRONG RECORD LAYOUT IN <name> - PRESS ANY KEY" until a key is
// pressed and logs it. A log that cannot be written is a run-time error of
// the caller's step.
void ShowLayoutError(std::int16_t n);

namespace qw {

// The number of seed records of file n (3, 17 or 9).
int SeedCount(std::int16_t n);

}  // namespace qw

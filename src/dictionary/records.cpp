/*
 * Translates dictionary records between their stored bytes and working values, and builds the seed
 * records through the same packing functions. Each pack and unpack pair repeats the same byte
 * offsets, and the field seeds state them once more as data, so a change of layout has to be made
 * in all three places. The seed tables refer to each other by number: fields name their file's id,
 * and key segments name both a file's id and a field's id.
 */
#include "dictionary/records.h"

#include <algorithm>
#include <cstring>

namespace qw {

namespace {


// Only the low byte is kept: 300 is stored as 44, and -1 comes back from Get8 as 255.
void Put8(char* at, std::int16_t value) { at[0] = static_cast<char>(value & 0xFF); }

// The cast to unsigned comes first, since char may be signed and would turn a stored 200 into -56.
std::int16_t Get8(const char* at) { return static_cast<std::uint8_t>(at[0]); }

// Blanks the whole width first, so a short text needs no padding step; a longer one is cut without
// notice.
void PutText(char* at, std::size_t width, const std::string& text) {
  std::memset(at, ' ', width);
  std::memcpy(at, text.data(), std::min(width, text.size()));
}

// Padding stays: "X$File" packed to 20 bytes comes back as 20 characters and no longer equals the
// text that was packed.
std::string GetText(const char* at, std::size_t width) { return std::string(at, width); }

struct FileSeed {
  std::int16_t id;
  const char* name;
  const char* location;
};

constexpr FileSeed kFileSeeds[] = {
    {1, "X$File", "file.ddf"}, {2, "X$Field", "field.ddf"}, {3, "X$Index", "index.ddf"}};

// `offset` counts from 0 within the record of `file`. Decimals and flags have no member because
// SeedRecords gives 0 for both.
struct FieldSeed {
  std::int16_t id, file;
  const char* name;
  std::int16_t type, offset, size;
};

// Within a file each field starts where the one before it ends: Xe$Offset at 25 with size 2 is
// followed by Xe$Size at 27. The sizes for file 1 add up to 87 of its 97 bytes, as the reserved
// bytes have no field.
constexpr FieldSeed kFieldSeeds[] = {
    {1, 1, "Xf$Id", 1, 0, 2},        {2, 1, "Xf$Name", 0, 2, 20},      {3, 1, "Xf$Loc", 0, 22, 64},
    {4, 1, "Xf$Flags", 1, 86, 1},    {5, 2, "Xe$Id", 1, 0, 2},         {6, 2, "Xe$File", 1, 2, 2},
    {7, 2, "Xe$Name", 0, 4, 20},     {8, 2, "Xe$DataType", 1, 24, 1},  {9, 2, "Xe$Offset", 1, 25, 2},
    {10, 2, "Xe$Size", 1, 27, 2},    {11, 2, "Xe$Dec", 1, 29, 1},      {12, 2, "Xe$Flags", 1, 30, 2},
    {13, 3, "Xi$File", 1, 0, 2},     {14, 3, "Xi$Field", 1, 2, 2},     {15, 3, "Xi$Number", 1, 4, 2},
    {16, 3, "Xi$Part", 1, 6, 2},     {17, 3, "Xi$Flags", 1, 8, 2},
};

// Xi$File, Xi$Field, Xi$Number, Xi$Part, Xi$Flags: the dictionary's own
// description of its keys.
constexpr IndexRecordValues kIndexSeeds[] = {
    {1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 5, 0, 0, 4}, {2, 6, 1, 0, 5},  {2, 7, 2, 0, 35},
    {2, 6, 3, 0, 22}, {2, 7, 3, 1, 34}, {3, 13, 0, 0, 5}, {3, 14, 1, 0, 5},
};

}  // namespace

FileRecordValues UnpackFileRecord(const FileRecordBuffer& record) {
  // The braces fill the members in the order records.h declares them; two numbers swapped here
  // would still compile.
  return {GetLe16(&record[0]), GetText(&record[2], 20), GetText(&record[22], 64), Get8(&record[86]),
          GetText(&record[87], 10)};
}

FileRecordBuffer PackFileRecord(const FileRecordValues& values) {
  // Starts uninitialised, so the writes below must cover it without a gap: 2 + 20 + 64 + 1 + 10 =
  // 97 bytes.
  FileRecordBuffer record;
  PutLe16(&record[0], values.FileId);
  PutText(&record[2], 20, values.FileName);
  PutText(&record[22], 64, values.FileLoc);
  Put8(&record[86], values.FileFlags);
  PutText(&record[87], 10, values.FileReserved);
  return record;
}

FieldRecordValues UnpackFieldRecord(const FieldRecordBuffer& record) {
  return {GetLe16(&record[0]),  GetLe16(&record[2]),  GetText(&record[4], 20), Get8(&record[24]),
          GetLe16(&record[25]), GetLe16(&record[27]), Get8(&record[29]),       GetLe16(&record[30])};
}

FieldRecordBuffer PackFieldRecord(const FieldRecordValues& values) {
  FieldRecordBuffer record;
  PutLe16(&record[0], values.Id);
  PutLe16(&record[2], values.File);
  PutText(&record[4], 20, values.Name);
  Put8(&record[24], values.DataType);
  PutLe16(&record[25], values.Offset);
  PutLe16(&record[27], values.Size);
  Put8(&record[29], values.Dec);
  PutLe16(&record[30], values.Flags);
  return record;
}

IndexRecordValues UnpackIndexRecord(const IndexRecordBuffer& record) {
  return {GetLe16(&record[0]), GetLe16(&record[2]), GetLe16(&record[4]), GetLe16(&record[6]),
          GetLe16(&record[8])};
}

IndexRecordBuffer PackIndexRecord(const IndexRecordValues& values) {
  IndexRecordBuffer record;
  PutLe16(&record[0], values.File);
  PutLe16(&record[2], values.Field);
  PutLe16(&record[4], values.Number);
  PutLe16(&record[6], values.Part);
  PutLe16(&record[8], values.Flags);
  return record;
}

std::vector<std::string> SeedRecords(std::int16_t n) {
  std::vector<std::string> records;
  if (n == kFileDdf) {
    for (const FileSeed& seed : kFileSeeds) {
      const FileRecordBuffer record = PackFileRecord({seed.id, seed.name, seed.location, 16, "reserved__"});
      // Built from the full range, not as a C string, because packed numbers hold zero bytes: id 1
      // is stored as 1, 0.
      records.emplace_back(record.begin(), record.end());
    }
  } else if (n == kFieldDdf) {
    for (const FieldSeed& seed : kFieldSeeds) {
      const FieldRecordBuffer record =
          PackFieldRecord({seed.id, seed.file, seed.name, seed.type, seed.offset, seed.size, 0, 0});
      records.emplace_back(record.begin(), record.end());
    }
  } else {
    // Any number other than 1 or 2 ends up here. Key 3 of file 2 is the one seed key with two
    // segments: field 6 as part 0, field 7 as part 1.
    for (const IndexRecordValues& seed : kIndexSeeds) {
      const IndexRecordBuffer record = PackIndexRecord(seed);
      records.emplace_back(record.begin(), record.end());
    }
  }
  return records;
}

// Chooses its table by the same cases as SeedRecords, so that the count matches the records
// returned there.
int SeedCount(std::int16_t n) {
  return n == kFileDdf ? static_cast<int>(std::size(kFileSeeds))
         : n == kFieldDdf ? static_cast<int>(std::size(kFieldSeeds))
                          : static_cast<int>(std::size(kIndexSeeds));
}

}  // namespace qw

// The plans of the editor's update and removal, on the seeded dictionary
// (X$File fields 1-4, X$Field 5-12, X$Index 13-17) and variations of it:
// one row per case, the writes written as "-F5" (delete field 5), "+F4/2"
// (insert field 4 of file 2), "~D2" (update file record 2), "-D3", "+D2".
#include "editor/write_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/records.h"

namespace qw {
namespace {

// Puts a plan into one line of text, in plan order, so a case compares what is written and in
// which order. The id is taken from the first two bytes of a record and an insert's owning file
// from the next two.
std::string Summary(const WritePlan& plan) {
  std::string out;
  for (const PlannedWrite& w : plan.writes) {
    if (!out.empty()) out += ' ';
    // A delete is shown by the record it takes away, an insert or update by the bytes it writes.
    const std::string& bytes = w.write == BatchWrite::kDelete ? w.asRead : w.record;
    out += w.write == BatchWrite::kDelete ? '-' : w.write == BatchWrite::kInsert ? '+' : '~';
    out += w.file == kFileDdf ? 'D' : 'F';
    out += std::to_string(GetLe16(bytes.data()));
    if (w.file == kFieldDdf && w.write == BatchWrite::kInsert) out += "/" + std::to_string(GetLe16(&bytes[2]));
    // The text shows an update's new id only, so the id that names the record to change is held
    // against the record as read here.
    if (w.write != BatchWrite::kInsert) {
      EXPECT_EQ(w.id, GetLe16(w.asRead.data())) << "named by its id";
    }
  }
  return out;
}

// "-F<from> +F<to>/<file>" for `count` records, stepping by `step`.
std::string Moves(int from, int to, int count, int step, int file) {
  std::string out;
  for (int n = 0; n < count; ++n) {
    // A step of -1 walks downwards: Moves(17, 19, 5, -1, 3) starts " -F17 +F19/3 -F16 +F18/3" and
    // ends with " -F13 +F15/3".
    out += " -F" + std::to_string(from + n * step) + " +F" + std::to_string(to + n * step) + "/" + std::to_string(file);
  }
  return out;
}
// Each entry starts with a space, so ranges and moves can be joined as they are. An owner of 0
// leaves the "/file" part out, as deletes need it.
std::string Range(char sign, char file, int first, int last, int ownerFile = 0) {
  std::string out;
  for (int id = first; id <= last; ++id) {
    out += std::string(" ") + sign + file + std::to_string(id);
    if (ownerFile != 0) out += "/" + std::to_string(ownerFile);
  }
  return out;
}
// Takes off the leading space that the helpers put first. The text must hold something other than
// spaces, or substr throws.
std::string Trim(const std::string& text) { return text.substr(text.find_first_not_of(' ')); }

std::vector<std::string> SeedFields() { return SeedRecords(kFieldDdf); }
std::vector<std::string> SeedFiles() { return SeedRecords(kFileDdf); }
// Keeps the order of the records, so the result is what a read from that id upwards would give.
std::vector<std::string> From(const std::vector<std::string>& records, int id) {
  std::vector<std::string> out;
  for (const std::string& r : records) {
    if (GetLe16(r.data()) >= id) out.push_back(r);
  }
  return out;
}
// The seed's fields after another user removed X$File: X$Field is file 1
// with fields 1-8, X$Index file 2 with 9-13.
std::vector<std::string> Renumbered() {
  std::vector<std::string> fields;
  for (const std::string& r : SeedFields()) {
    const int id = GetLe16(r.data());
    if (id <= 4) continue;
    // Id and owner are changed in a copy and the rest stays: field 13 of file 3 becomes field 9 of
    // file 2.
    std::string moved = r;
    PutLe16(moved.data(), static_cast<std::int16_t>(id - 4));
    PutLe16(&moved[2], static_cast<std::int16_t>(GetLe16(&r[2]) - 1));
    fields.push_back(moved);
  }
  return fields;
}

std::vector<FieldLine> Lines(int count) {
  std::vector<FieldLine> lines;
  for (int i = 1; i <= count; ++i) lines.push_back({"L" + std::to_string(i), 0, 2, 0, 0});
  return lines;
}

// first and last bound the definition's block and are 0 when it has no fields. The block then
// starts at next, the first id of a later definition, or at max + 1 when next is 0 too: with max
// 17, at 18.
struct UpdateCase {
  const char* name;
  std::int16_t fileId, first, last, max, next;
  std::vector<std::string> fields;
  int lines;
  bool stored;
  std::string expected;
};

// The expected order is the file record, the deletes of the old block, the moves, then the new
// block. A growing block moves the highest id first: 17 goes to 19 before 15 goes to 17, so no
// record lands on an id still in use. A shrinking block starts at the lowest for the same reason.
TEST(WritePlanTest, AnUpdateMovesTheLaterFieldsByTheChangeOfItsBlock) {
  const std::vector<UpdateCase> cases = {
      {"the same number of lines: nothing moves", 2, 5, 12, 17, 0, From(SeedFields(), 5), 8, true,
       "~D2" + Range('-', 'F', 5, 12) + Range('+', 'F', 5, 12, 2)},
      {"a block that shrinks by two: the later fields move down, upwards", 2, 5, 12, 17, 0, From(SeedFields(), 5),
       6, true, "~D2" + Range('-', 'F', 5, 12) + Moves(13, 11, 5, 1, 3) + Range('+', 'F', 5, 10, 2)},
      {"a block that grows by two: the later fields move up, downwards", 2, 5, 12, 17, 0, From(SeedFields(), 5),
       10, true, "~D2" + Range('-', 'F', 5, 12) + Moves(17, 19, 5, -1, 3) + Range('+', 'F', 5, 14, 2)},
      {"the first definition grows: every later field moves", 1, 1, 4, 17, 0, SeedFields(), 5, true,
       "~D1" + Range('-', 'F', 1, 4) +
           [] {
             // Moves takes a single owner, but these records belong to two files: 13 to 17 to file
             // 3, 5 to 12 to file 2.
             std::string out;
             for (int id = 17; id >= 5; --id) {
               out += " -F" + std::to_string(id) + " +F" + std::to_string(id + 1) + "/" + (id >= 13 ? "3" : "2");
             }
             return out;
           }() +
           Range('+', 'F', 1, 5, 1)},
      {"the last definition: nothing follows its block", 3, 13, 17, 17, 0, From(SeedFields(), 13), 9, true,
       "~D3" + Range('-', 'F', 13, 17) + Range('+', 'F', 13, 21, 3)},
      {"a new definition: its block after the highest field id", 4, 0, 0, 17, 0, {}, 2, false,
       "+D4 +F18/4 +F19/4"},
      {"a stored definition without fields: its block before the later ones'", 2, 0, 0, 17, 13,
       From(SeedFields(), 13), 2, true, "~D2" + Moves(17, 19, 5, -1, 3) + Range('+', 'F', 13, 14, 2)},
      {"another user's renumbering: the block where it stands now", 1, 1, 8, 13, 0, Renumbered(), 7, true,
       "~D1" + Range('-', 'F', 1, 8) + Moves(9, 8, 5, 1, 2) + Range('+', 'F', 1, 7, 1)},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateReads reads;
    reads.fileId = c.fileId;
    // Only the id in the first two bytes matters to the summary; the filler tells the new record
    // ('n') from the one read ('o').
    reads.fileRecord = std::string(kFileRecordLength, 'n');
    PutLe16(reads.fileRecord.data(), c.fileId);
    // Without a record as read the definition counts as new, and the plan inserts it ("+D4") where
    // it would otherwise update ("~D2").
    if (c.stored) {
      reads.fileAsRead = std::string(kFileRecordLength, 'o');
      PutLe16(reads.fileAsRead.data(), c.fileId);
    }
    reads.firstFieldId = c.first;
    reads.lastFieldId = c.last;
    reads.maxFieldId = c.max;
    reads.nextFieldId = c.next;
    reads.fields = c.fields;
    reads.lines = Lines(c.lines);
    const WritePlan plan = PlanUpdate(reads);
    EXPECT_FALSE(plan.corrupt);
    EXPECT_EQ(Summary(plan), c.expected);
  }
}

// Three lines replace the eight fields 5 to 12, so they get ids 5 to 7. Each offset is the sum of
// the sizes before it: 0, 5, then 5 + 7 = 12.
TEST(WritePlanTest, TheLinesGetFreshIdsAndRunningOffsets) {
  UpdateReads reads;
  reads.fileId = 2;
  reads.fileRecord = std::string(kFileRecordLength, 'n');
  reads.firstFieldId = 5;
  reads.lastFieldId = 12;
  reads.maxFieldId = 17;
  reads.fields = From(SeedFields(), 5);
  reads.lines = {{"A", 1, 5, 0, 9}, {"B", 3, 7, 2, 4}, {"C", 0, 2, 0, 0}};
  const WritePlan plan = PlanUpdate(reads);
  // Stops here on a short plan, since size() - 3 below would wrap around.
  ASSERT_GE(plan.writes.size(), 3u);
  std::vector<FieldRecordValues> written;
  // The new block's inserts come last in the plan, one for each line.
  for (std::size_t i = plan.writes.size() - 3; i < plan.writes.size(); ++i) {
    written.push_back(UnpackFieldRecord(RecordBuffer<kFieldRecordLength>(plan.writes[i].record)));
  }
  EXPECT_EQ(written[0].Id, 5);
  EXPECT_EQ(written[2].Id, 7);
  EXPECT_EQ(written[0].Offset, 0);
  EXPECT_EQ(written[1].Offset, 5);
  EXPECT_EQ(written[2].Offset, 12);
  EXPECT_EQ(written[1].Dec, 2);
  EXPECT_EQ(written[1].Flags, 0);
  EXPECT_EQ(plan.firstFieldId, 5);
  // A moved record keeps everything but its id: X$Index's first field.
  const PlannedWrite& moved = plan.writes[1 + 8 + 1];
  // Before this insert stand the file record's write, eight deletes and the delete of field 13.
  // The block shrank by five, so 13 becomes 8.
  EXPECT_EQ(GetLe16(moved.record.data()), 8);
  EXPECT_EQ(moved.record.substr(2), From(SeedFields(), 13).front().substr(2));
}

// later lists the ids of the fields that follow, filled in only where the definition has no block
// of its own to measure the gap by.
struct RemovalCase {
  const char* name;
  std::int16_t fileId, first, last;
  std::vector<std::int16_t> later;
  std::vector<std::string> fields;
  std::string expected;
};

TEST(WritePlanTest, ARemovalClosesTheGapsInFieldAndFileIds) {
  auto fields = [](int from, int to, int count, int file) {
    std::string out;
    for (int n = 0; n < count; ++n) {
      const int id = from + n;
      // The owner comes from the seed's id ranges, less one because the removed file's number
      // closes up: field 13, of file 3, is written for file 2. A file other than 0 would override
      // this.
      const int owner = (id >= 13 ? 3 : id >= 5 ? 2 : 1) - 1;
      out += " -F" + std::to_string(id) + " +F" + std::to_string(to + n) + "/" + std::to_string(file ? file : owner);
    }
    return out;
  };
  auto files = [](int fileId) {
    std::string out = " -D" + std::to_string(fileId);
    // Each record is deleted under its old id and inserted one lower, after that id was freed:
    // removing 1 gives "-D1 -D2 +D1 -D3 +D2".
    for (int id = fileId + 1; id <= 3; ++id) out += " -D" + std::to_string(id) + " +D" + std::to_string(id - 1);
    return out;
  };
  std::vector<std::string> noFieldsOfTwo;
  for (const std::string& r : SeedFields()) {
    // The owner is in bytes 2 and 3; leaving out file 2's records makes it a definition without
    // fields.
    if (GetLe16(&r[2]) != 2) noFieldsOfTwo.push_back(r);
  }
  const std::vector<RemovalCase> cases = {
      {"at the start", 1, 1, 4, {}, SeedFields(), Trim(Range('-', 'F', 1, 4) + fields(5, 1, 13, 0) + files(1))},
      {"in the middle", 2, 5, 12, {}, From(SeedFields(), 5), Trim(Range('-', 'F', 5, 12) + fields(13, 5, 5, 0) + files(2))},
      {"at the end", 3, 13, 17, {}, From(SeedFields(), 13), Trim(Range('-', 'F', 13, 17) + files(3))},
      {"a definition without fields: the later fields keep their ids", 2, 0, 0, {13, 14, 15, 16, 17},
       From(noFieldsOfTwo, 13), Trim(fields(13, 13, 5, 0) + files(2))},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemovalReads reads;
    reads.fileId = c.fileId;
    reads.firstFieldId = c.first;
    reads.lastFieldId = c.last;
    reads.laterFieldIds = c.later;
    reads.fields = c.fields;
    // The removed file's own record comes first, then those that move down.
    reads.files = From(SeedFiles(), c.fileId);
    const WritePlan plan = PlanRemoval(reads);
    EXPECT_FALSE(plan.corrupt);
    EXPECT_EQ(Summary(plan), c.expected);
  }
}

TEST(WritePlanTest, EqualIdsAreTakenFirstStoredFirst) {
  // Two records of id 5 (a dictionary left untidy): the first moves onto
  // 4; the second is no longer above the gap once 5 is written, and stays.
  const std::string a = SeedFields()[4];
  std::string b = SeedFields()[5];
  PutLe16(b.data(), 5);
  RemovalReads reads;
  reads.fileId = 1;
  reads.firstFieldId = 4;
  reads.lastFieldId = 4;
  // The ids are 4, 5, 5 and 7. With 4 gone, the first 5 becomes 4, the second is not touched and 7
  // becomes 5, so the plan has no third move.
  reads.fields = {SeedFields()[3], a, b, SeedFields()[6]};
  reads.files = From(SeedFiles(), 1);
  EXPECT_EQ(Summary(PlanRemoval(reads)), "-F4 -F5 +F4/1 -F7 +F5/1 -D1 -D2 +D1 -D3 +D2");
}

}  // namespace
}  // namespace qw

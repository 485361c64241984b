// The dictionary's text: records to JSON and back byte for byte, a form that
// diffs well, and every text that cannot be stored refused with its place.
#include "dictionary/dictionary_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/records.h"
#include "terminal_text.h"

namespace qw {
namespace {

// Packs a definition record as the bytes a DictionaryRecords list holds. The defaults fill what a
// test does not care about; the reserved text is ten characters, the full width of its place in
// the record.
std::string FileRec(std::int16_t id, const std::string& description, const std::string& location = "x.dat",
                    std::int16_t flags = 0, const std::string& reserved = "reserved__") {
  const FileRecordBuffer record = PackFileRecord({id, description, location, flags, reserved});
  return std::string(record.begin(), record.end());
}

// The arguments follow the record's order, with the offset before the size. The text has another
// order (type, size, decimals, offset), so numbers copied from one to the other must be
// rearranged.
std::string FieldRec(std::int16_t id, std::int16_t file, const std::string& name, std::int16_t type,
                     std::int16_t offset, std::int16_t size, std::int16_t decimals = 0, std::int16_t flags = 0) {
  const FieldRecordBuffer record = PackFieldRecord({id, file, name, type, offset, size, decimals, flags});
  return std::string(record.begin(), record.end());
}

// Takes the ids of a definition and a field, then the key's number, the part within that key and
// the flags. The text adds the names that belong to the two ids.
std::string SegmentRec(std::int16_t file, std::int16_t field, std::int16_t number = 0, std::int16_t part = 0,
                       std::int16_t flags = 0) {
  const IndexRecordBuffer record = PackIndexRecord({file, field, number, part, flags});
  return std::string(record.begin(), record.end());
}

// The dictionary's description of itself, the base that most tests below edit: definitions X$File,
// X$Field and X$Index with ids 1 to 3, their fields with ids 1 to 17, and nine key segments.
DictionaryRecords Seeded() { return {SeedRecords(kFileDdf), SeedRecords(kFieldDdf), SeedRecords(kIndexDdf)}; }

// For records that should give a text with nothing to remark on. A test that expects faults or
// notes has to call DictionaryToText itself.
std::string TextOf(const DictionaryRecords& records) {
  const DictionaryText text = DictionaryToText(records);
  // The message is evaluated when the check fails, so faults[0] is not touched while the list is
  // empty.
  EXPECT_TRUE(text.faults.empty()) << text.faults[0];
  EXPECT_TRUE(text.notes.empty()) << text.notes[0];
  return text.text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // On a last line without a line end, `end` is npos and the count is huge; substr cuts it to
    // what is left. "a\nb" gives "a" and "b", and "a\n" gives "a" with no empty line after it.
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// `text` with the first `from` replaced by `to`; fails the test when there
// is none.
std::string Edited(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  // The edits run in turn, each on the text the one before left, and each changes the first match
  // from the top. A `from` must therefore be long enough to meet the intended place first.
  for (const auto& [from, to] : edits) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A missing text has already failed the check above; replacing at npos would throw and end the
    // test without the other results.
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// `noteEnds`: how each note the read back makes of the text ends.
void ExpectRoundTrip(const DictionaryRecords& records, const std::vector<std::string>& noteEnds = {}) {
  // Goes from records to text, back to records and to text again. The records must match byte for
  // byte and the second text must equal the first, so saving an unchanged dictionary changes
  // nothing.
  const std::string text = TextOf(records);
  const DictionaryFromTextResult back = DictionaryFromText(text);
  ASSERT_TRUE(back.problems.empty()) << back.problems[0] << "\n" << text;
  // The counts must agree before the loop indexes both lists. An ASSERT here returns from this
  // helper, while the test that called it goes on.
  ASSERT_EQ(back.notes.size(), noteEnds.size()) << (back.notes.empty() ? "" : back.notes[0]);
  for (std::size_t i = 0; i < noteEnds.size(); ++i) EXPECT_TRUE(back.notes[i].ends_with(noteEnds[i])) << back.notes[i];
  EXPECT_EQ(back.records.files, records.files);
  EXPECT_EQ(back.records.fields, records.fields);
  EXPECT_EQ(back.records.segments, records.segments);
  EXPECT_EQ(TextOf(back.records), text);
}

TEST(DictionaryText, TheSeededDictionaryComesBackRecordForRecord) { ExpectRoundTrip(Seeded()); }

// Every byte in every text of a record, the control positions, NUL and 255
// among them, and the extremes of every number (a key's parts run from 0,
// so a part's are refused: see the key rules below).
TEST(DictionaryText, EveryByteAndEveryNumberComesBack) {
  // Holds byte n at position n, so a substring is also a range of byte values.
  std::string all;
  for (int code = 0; code < 256; ++code) all += static_cast<char>(code);
  DictionaryRecords records;
  // The four locations of 64 bytes cover 0 to 255 between them. The descriptions take bytes 1 to
  // 80 in steps of 20, the reserved texts 200 to 239 in steps of 10, and the flags run 0, 85, 170,
  // 255.
  for (std::int16_t d = 0; d < 4; ++d) {
    records.files.push_back(FileRec(static_cast<std::int16_t>(d + 1),
                                    all.substr(static_cast<std::size_t>(d) * 20 + 1, 20),
                                    all.substr(static_cast<std::size_t>(d) * 64, 64), static_cast<std::int16_t>(d * 85),
                                    all.substr(static_cast<std::size_t>(d) * 10 + 200, 10)));
  }
  records.files.push_back(FileRec(5, "  leading blanks", "", 255, std::string(10, '\0')));
  records.files.push_back(FileRec(6, "no fields"));
  std::int16_t id = 1;
  // Two fields for each of five files, so the ids run from 1 to 10 in file order. The first has
  // size 9999, the largest allowed, which puts the second at offset 9999. The recomputed offsets
  // then agree with the stored ones and give no notes.
  for (std::int16_t file = 1; file <= 5; ++file) {
    records.fields.push_back(
        FieldRec(id++, file, all.substr(static_cast<std::size_t>(file) * 40, 20), 13, 0, 9999, 10, -1));
    // 0x8000 is -32768 in the record, while the text counts field flags from 0 to 65535; the sign
    // bit has to survive both ways.
    records.fields.push_back(FieldRec(id++, file, "  x\xE9\xFF", 0, 9999, 1, 0, static_cast<std::int16_t>(0x8000)));
  }
  // Field 10 is the second field of file 5. The three segments are part 0 of three different keys,
  // since a part 1 alone would be refused. Two key numbers lie outside 0 to 119 and account for
  // the two notes expected below.
  records.segments = {SegmentRec(1, 1, 0, 0, -1), SegmentRec(5, 10, 32767, 0, 0), SegmentRec(1, 2, -32768, 0, 5)};
  ExpectRoundTrip(records, {"): number 32767 is not 0 to 119, which the key screen enters: kept",
                            "): number -32768 is not 0 to 119, which the key screen enters: kept"});
}

TEST(DictionaryText, TheTextHasOneFormAndOrder) {
  // Bytes above 127 are code page 437: \x82 becomes é, and \xC9\xCD\xBB the box corner, bar and
  // corner. Trailing blanks go, but \xFF comes out as the no-break space U+00A0 and stays. The
  // explicit length 4 keeps the NUL from ending the literal early.
  const DictionaryRecords records = {
      {FileRec(1, "Caf\x82 ", "data/cafe.dat", 0, std::string("ab\0\xFF", 4) + "      "), FileRec(2, "EMPTY")},
      {FieldRec(1, 1, "ID", 1, 0, 4), FieldRec(2, 1, "\xC9\xCD\xBB", 0, 4, 12, 2, 3)},
      {SegmentRec(1, 2, 0, 0, 34)},
  };
  // The whole text is compared, since its layout is part of the promise: one line for each field
  // and each key segment, members in a fixed order, and an empty field list closed on its own
  // line.
  EXPECT_EQ(TextOf(records),
            "{\n"
            "  \"definitions\": [\n"
            "    {\n"
            "      \"description\": \"Café\",\n"
            "      \"location\": \"data/cafe.dat\",\n"
            "      \"flags\": 0,\n"
            "      \"reserved\": \"ab\\u0000\u00A0\",\n"
            "      \"fields\": [\n"
            "        {\"name\": \"ID\", \"type\": 1, \"size\": 4, \"decimals\": 0, \"offset\": 0, \"flags\": 0},\n"
            "        {\"name\": \"╔═╗\", \"type\": 0, \"size\": 12, \"decimals\": 2, \"offset\": 4, \"flags\": 3}\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"description\": \"EMPTY\",\n"
            "      \"location\": \"x.dat\",\n"
            "      \"flags\": 0,\n"
            "      \"reserved\": \"reserved__\",\n"
            "      \"fields\": []\n"
            "    }\n"
            "  ],\n"
            "  \"keys\": [\n"
            "    {\"file\": 1, \"definition\": \"Café\", \"field\": 2, \"name\": \"╔═╗\", \"number\": 0, \"part\": 0, "
            "\"flags\": 34}\n"
            "  ]\n"
            "}\n");
}

TEST(DictionaryText, AChangeToOneFieldIsAChangeToOneLine) {
  DictionaryRecords changed = Seeded();
  // Index 6 is the field with id 7. Its name, offset 4 and size 20 stay as seeded, because another
  // size would move the offsets of the fields after it and change their lines too.
  changed.fields[6] = FieldRec(7, 2, "Xe$Name", 11, 4, 20, 3, 1);  // type, decimals and flags
  const std::vector<std::string> before = Lines(TextOf(Seeded()));
  const std::vector<std::string> after = Lines(TextOf(changed));
  // Both lists must be equally long before the loop reads them side by side.
  ASSERT_EQ(before.size(), after.size());
  int differing = 0;
  for (std::size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
  EXPECT_EQ(differing, 1);
}

// Syntax errors are the library's, placed by line and column.
TEST(DictionaryText, ABrokenTextIsRefusedAtItsLineAndColumn) {
  // The lines and columns expected below are positions in this very text, so a change to the
  // seeded records or to the text's form moves them.
  const std::string seeded = TextOf(Seeded());
  const struct {
    const char* name;
    std::string text;
    std::string problem;  // how the one problem begins
  } cases[] = {
      {"a comma too many", Edited(seeded, {{"\"flags\": 16,", "\"flags\": 16,,"}}), "line 6, column 19: syntax error"},
      {"cut short", seeded.substr(0, seeded.size() / 2), "line 35, column 6: syntax error"},
      {"not UTF-8", Edited(seeded, {{"Xe$Size", "Xe\xE9Size"}}), "line 26, column 22: syntax error"},
      {"empty", "", "line 1, column 1: syntax error"},
      {"a number beyond any range", Edited(seeded, {{"\"size\": 2,", "\"size\": 1e999,"}}),
       "the text: number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DictionaryFromTextResult result = DictionaryFromText(c.text);
    // Reading stops at the first syntax error, so there is one problem and not a trail of errors
    // that follow from it.
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_TRUE(result.problems[0].starts_with(c.problem)) << result.problems[0];
    EXPECT_TRUE(result.records.files.empty());
  }
}

// Each text that cannot be stored, changed from the seeded dictionary's, and
// the lines it is refused with.
TEST(DictionaryText, EachTextThatCannotBeStoredIsRefusedWithItsPlace) {
  const std::string seeded = TextOf(Seeded());
  // Some edits replace the whole seeded text, others the first match in it. `"size": 1,
  // "decimals": 0` first occurs at Xf$Flags, which is why that problem names definition 1, while
  // the other size edits include the field's name to reach Xe$Dec. A key segment is reached by the
  // `"number"` after its name, as the name also stands in the field list.
  const struct {
    const char* name;
    // The record of 32768 bytes takes four edits: three sizes of 9999 make 29997, Xi$Part adds
    // 2769 for 32766, and the untouched Xi$Flags adds 2. That is one byte over the limit, although
    // each size alone is allowed.
    std::vector<std::pair<std::string, std::string>> edits;
    // A place counts from 1 within its own list, so "definition 2 (X$Field), field 7" is the field
    // with id 11; a blank name leaves the brackets out. One edit can break more than one rule:
    // renaming X$Index also leaves key segments 8 and 9 without their definition. An empty list
    // marks a text that loads: field names need to differ within one definition, and key numbers
    // are counted for each definition apart.
    std::vector<std::string> problems;
  } cases[] = {
      {"not an object", {{seeded, "[]"}}, {"the text: not an object"}},
      {"definitions not a list",
       {{seeded, R"({"definitions": {}, "keys": []})"}},
       {"the text: definitions is not a list"}},
      {"a definition not an object",
       {{seeded, R"({"definitions": [7], "keys": []})"}},
       {"definition 1: not an object"}},
      {"unknown member of the text",
       {{"\"keys\": [", "\"comment\": \"x\", \"keys\": ["}},
       {"the text: unknown member \"comment\""}},
      {"member of the text missing",
       {{"\"keys\"", "\"kees\""}},
       {"the text: member \"keys\" missing", "the text: unknown member \"kees\""}},
      {"unknown member of a definition",
       {{"\"location\": \"field.ddf\",", "\"location\": \"field.ddf\", \"colour\": 1,"}},
       {"definition 2 (X$Field): unknown member \"colour\""}},
      {"member of a field missing",
       {{"\"Xe$Size\", \"type\": 1, \"size\": 2, \"decimals\": 0,", "\"Xe$Size\", \"type\": 1, \"size\": 2,"}},
       {"definition 2 (X$Field), field 6 (Xe$Size): member \"decimals\" missing"}},
      {"member of a key segment missing",
       {{"\"number\": 1, \"part\": 0, \"flags\": 5}", "\"number\": 1, \"flags\": 5}"}},
       {"key segment 4 (X$Field, Xe$File): member \"part\" missing"}},
      {"member of the text twice", {{"{\n", "{\n  \"keys\": [],\n"}}, {"the text: member \"keys\" given twice"}},
      {"member of a definition twice",
       {{"\"description\": \"X$Index\",", "\"description\": \"X$Index\", \"description\": \"X$Index\","}},
       {"definition 3 (X$Index): member \"description\" given twice"}},
      {"member of a field twice",
       {{"\"Xe$Size\", \"type\": 1,", "\"Xe$Size\", \"type\": 1, \"type\": 2,"}},
       {"definition 2 (X$Field), field 6 (Xe$Size): member \"type\" given twice"}},
      {"member of a key segment twice",
       {{"\"number\": 3, \"part\": 1,", "\"number\": 3, \"part\": 1, \"part\": 1,"}},
       {"key segment 7 (X$Field, Xe$Name): member \"part\" given twice"}},
      {"two definitions of one description, but for blanks",
       {{"\"description\": \"X$Index\"", "\"description\": \"X$Field  \""}},
       {"definition 3 (X$Field  ): description already that of definition 2",
        "key segment 8 (X$Index, Xi$File): no definition is described as \"X$Index\"",
        "key segment 9 (X$Index, Xi$Field): no definition is described as \"X$Index\""}},
      {"two fields of one name",
       {{"\"Xe$Dec\"", "\"Xe$Size\""}},
       {"definition 2 (X$Field), field 7 (Xe$Size): name already that of field 6"}},
      {"one name in two definitions", {{"\"Xe$Dec\"", "\"Xf$Id\""}}, {}},
      {"a blank name", {{"\"Xe$Dec\"", "\"   \""}}, {"definition 2 (X$Field), field 7: blank name"}},
      {"a blank description",
       {{"\"description\": \"X$File\"", "\"description\": \"\""}},
       {"definition 1: blank description", "key segment 1 (X$File, Xf$Id): no definition is described as \"X$File\"",
        "key segment 2 (X$File, Xf$Name): no definition is described as \"X$File\""}},
      {"data type 14",
       {{"\"Xe$Dec\", \"type\": 1", "\"Xe$Dec\", \"type\": 14"}},
       {"definition 2 (X$Field), field 7 (Xe$Dec): type 14 is not 0 to 13"}},
      {"data type -1",
       {{"\"Xe$Dec\", \"type\": 1", "\"Xe$Dec\", \"type\": -1"}},
       {"definition 2 (X$Field), field 7 (Xe$Dec): type -1 is not 0 to 13"}},
      {"size 0",
       {{"\"Xe$Dec\", \"type\": 1, \"size\": 1", "\"Xe$Dec\", \"type\": 1, \"size\": 0"}},
       {"definition 2 (X$Field), field 7 (Xe$Dec): size 0 is not 1 to 9999"}},
      {"size 10000",
       {{"\"Xe$Dec\", \"type\": 1, \"size\": 1", "\"Xe$Dec\", \"type\": 1, \"size\": 10000"}},
       {"definition 2 (X$Field), field 7 (Xe$Dec): size 10000 is not 1 to 9999"}},
      {"decimals 11",
       {{"\"size\": 1, \"decimals\": 0", "\"size\": 1, \"decimals\": 11"}},
       {"definition 1 (X$File), field 4 (Xf$Flags): decimals 11 is not 0 to 10"}},
      {"a size in words",
       {{"\"Xe$Dec\", \"type\": 1, \"size\": 1", "\"Xe$Dec\", \"type\": 1, \"size\": \"1\""}},
       {"definition 2 (X$Field), field 7 (Xe$Dec): size is not a whole number"}},
      {"a size with a fraction",
       {{"\"Xe$Dec\", \"type\": 1, \"size\": 1", "\"Xe$Dec\", \"type\": 1, \"size\": 1.5"}},
       {"definition 2 (X$Field), field 7 (Xe$Dec): size is not a whole number"}},
      {"definition flags of two bytes",
       {{"\"flags\": 16", "\"flags\": 256"}},
       {"definition 1 (X$File): flags 256 is not 0 to 255"}},
      {"field flags past two bytes",
       {{"\"offset\": 29, \"flags\": 0", "\"offset\": 29, \"flags\": 65536"}},
       {"definition 2 (X$Field), field 7 (Xe$Dec): flags 65536 is not 0 to 65535"}},
      {"a key number past two bytes",
       {{"\"number\": 3, \"part\": 1", "\"number\": 32768, \"part\": 1"}},
       {"key segment 7 (X$Field, Xe$Name): number 32768 is not -32768 to 32767"}},
      {"a record of 32768 bytes",
       {{"\"Xi$File\", \"type\": 1, \"size\": 2", "\"Xi$File\", \"type\": 1, \"size\": 9999"},
        {"\"Xi$Field\", \"type\": 1, \"size\": 2", "\"Xi$Field\", \"type\": 1, \"size\": 9999"},
        {"\"Xi$Number\", \"type\": 1, \"size\": 2", "\"Xi$Number\", \"type\": 1, \"size\": 9999"},
        {"\"Xi$Part\", \"type\": 1, \"size\": 2", "\"Xi$Part\", \"type\": 1, \"size\": 2769"}},
       {"definition 3 (X$Index): record length 32768 is over 32767"}},
      {"a location of 65 characters",
       {{"\"location\": \"file.ddf\"", "\"location\": \"" + std::string(65, 'L') + "\""}},
       {"definition 1 (X$File): location is longer than 64 characters"}},
      {"a name of 21 characters",
       {{"\"Xe$Dec\"", "\"Xe$Decimals-of-a-numb\""}},
       {"definition 2 (X$Field), field 7 (Xe$Decimals-of-a-numb): name is longer than 20 characters"}},
      {"a character without a code",
       {{"\"Xe$Dec\"", "\"Xe€Dec\""}},
       {"definition 2 (X$Field), field 7 (Xe€Dec): name: character 3 (U+20AC) has no code page 437 code"}},
      {"a tab",
       {{"\"location\": \"index.ddf\"", "\"location\": \"index\\t.ddf\""}},
       {"definition 3 (X$Index): location: character 6 (U+0009) has no code page 437 code"}},
      {"a character past the first plane",
       {{"\"reserved\": \"reserved__\"", "\"reserved\": \"\U0001F600\""}},
       {"definition 1 (X$File): reserved: character 1 (U+1F600) has no code page 437 code"}},
      {"a key segment of a field that is not there",
       {{"\"name\": \"Xi$Field\", \"number\"", "\"name\": \"Xi$Nope\", \"number\""}},
       {"key segment 9 (X$Index, Xi$Nope): definition 3 (X$Index) has no field named \"Xi$Nope\""}},
      {"a key segment of a field of another definition",
       {{"\"name\": \"Xi$Field\", \"number\"", "\"name\": \"Xe$Name\", \"number\""}},
       {"key segment 9 (X$Index, Xe$Name): definition 3 (X$Index) has no field named \"Xe$Name\""}},
      {"a key segment of a definition that is not there",
       {{"\"definition\": \"X$Index\", \"field\": 14", "\"definition\": \"X$Nope\", \"field\": 14"}},
       {"key segment 9 (X$Nope, Xi$Field): no definition is described as \"X$Nope\""}},
      {"a key segment that names a field but no definition",
       {{"\"definition\": \"X$Index\", \"field\": 14", "\"definition\": null, \"field\": 14"}},
       {"key segment 9: names a field but no definition"}},
      // A definition's keys as U keeps them.
      {"a key with parts 0 and 2",
       {{"\"number\": 3, \"part\": 1,", "\"number\": 3, \"part\": 2,"}},
       {"key segment 7 (X$Field, Xe$Name): key 3 part 2: the key's parts do not run 0, 1, 2 ..."}},
      {"a key without part 0",
       {{"\"number\": 2, \"part\": 0,", "\"number\": 2, \"part\": 1,"}},
       {"key segment 5 (X$Field, Xe$Name): key 2 part 1: the key's parts do not run 0, 1, 2 ..."}},
      {"a part below 0",
       {{"\"number\": 1, \"part\": 0,", "\"number\": 1, \"part\": -1,"}},
       {"key segment 2 (X$File, Xf$Name): key 1 part -1: the key's parts do not run 0, 1, 2 ..."}},
      {"two segments of one key and part",
       {{"\"number\": 3, \"part\": 1,", "\"number\": 3, \"part\": 0,"}},
       {"key segment 7 (X$Field, Xe$Name): key 3 part 0 already that of key segment 6"}},
      {"two segments of one key and part, the parts after them run",
       {{"\"number\": 3, \"part\": 1,", "\"number\": 3, \"part\": 0,"},
        {"\"number\": 2, \"part\": 0,", "\"number\": 3, \"part\": 1,"}},
       {"key segment 7 (X$Field, Xe$Name): key 3 part 0 already that of key segment 6"}},
      {"one key number and part in two definitions (X$Index's key 2 as X$Field's)",
       {{"\"number\": 0, \"part\": 0, \"flags\": 5", "\"number\": 2, \"part\": 0, \"flags\": 5"}},
       {}},
  };
  // With two segments for key 3 part 0 and a third as part 1, the repeated part is the one
  // problem; the parts still run 0, 1, so no second line complains of a gap.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DictionaryFromTextResult result = DictionaryFromText(Edited(seeded, c.edits));
    // The whole list is compared, so a problem that is extra, missing or out of order fails the
    // case as well.
    EXPECT_EQ(result.problems, c.problems);
    if (!c.problems.empty()) {
      // A refused text hands back no records at all, so a caller cannot store the part that
      // happened to be readable.
      EXPECT_TRUE(result.records.files.empty() && result.records.fields.empty() && result.records.segments.empty());
    }
  }
}

// A key number or part that another tool stored past what the key screen
// enters is kept, as the screen keeps it, with a note.
TEST(DictionaryText, KeyNumbersTheScreenCannotEnterAreKeptWithANote) {
  const std::string seeded = TextOf(Seeded());
  const struct {
    const char* name;
    std::string from, to;
    std::string note;
  } cases[] = {
      {"key 1000", "\"number\": 3, \"part\": 0,", "\"number\": 1000, \"part\": 0,", ""},
      {"key -3", "\"number\": 3, \"part\": 0,", "\"number\": -3, \"part\": 0,", ""},
      {"key 120", "\"number\": 3, \"part\": 0,", "\"number\": 120, \"part\": 0,", ""},
  };
  // Key 3 has two parts, and both must get the new number. If part 1 stayed behind under 3, that
  // key would lack its part 0 and the text would be refused instead of noted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `"number": ` is 10 characters long, so the digits start at 10 and end before the first
    // comma: for 1000 the comma is at 14, which leaves 4 characters.
    const std::string number = c.to.substr(10, c.to.find(',') - 10);
    // Both parts of key 3 move to the new number.
    const DictionaryFromTextResult result =
        DictionaryFromText(Edited(seeded, {{c.from, c.to}, {"\"number\": 3, \"part\": 1,", "\"number\": " + number +
                                                                                              ", \"part\": 1,"}}));
    // A note is expected and a problem is not: the number fits the record's two bytes, so the
    // segment can be stored as it is.
    ASSERT_EQ(result.problems, std::vector<std::string>{});
    EXPECT_EQ(result.notes,
              (std::vector<std::string>{
                  "key segment 6 (X$Field, Xe$File): number " + number + " is not 0 to 119, which the key screen enters: kept",
                  "key segment 7 (X$Field, Xe$Name): number " + number + " is not 0 to 119, which the key screen enters: kept"}));
    // The count is checked first because the next two lines index segments 6 and 7 of the text as
    // 5 and 6.
    ASSERT_EQ(result.records.segments.size(), 9u);
    // Everything but the key number must be as seeded: file 2, field 6, part 0 and flags 22 here,
    // then field 7, part 1 and flags 34.
    EXPECT_EQ(result.records.segments[5], SegmentRec(2, 6, static_cast<std::int16_t>(std::stoi(number)), 0, 22));
    EXPECT_EQ(result.records.segments[6], SegmentRec(2, 7, static_cast<std::int16_t>(std::stoi(number)), 1, 34));
  }
  // The highest the screen enters is no news.
  const DictionaryFromTextResult highest = DictionaryFromText(
      Edited(seeded, {{"\"number\": 3, \"part\": 0,", "\"number\": 119, \"part\": 0,"},
                      {"\"number\": 3, \"part\": 1,", "\"number\": 119, \"part\": 1,"}}));
  // 119 is still inside the range, so it must load with neither a problem nor a note.
  EXPECT_EQ(highest.problems, std::vector<std::string>{});
  EXPECT_EQ(highest.notes, std::vector<std::string>{});
}

// Ids are two-byte keys of positive numbers: 32767 fields at most.
TEST(DictionaryText, MoreFieldsThanIdsCanNumberAreRefused) {
  std::string fields;
  // Two definitions of 16384 fields make 32768, one more than there are ids. Neither breaks
  // another rule: its record is 16384 bytes, within the limit, and the names F1, F2 and so on need
  // to differ within one definition alone.
  for (int f = 1; f <= 16384; ++f) {
    fields += std::string(f == 1 ? "" : ", ") + R"({"name": "F)" + std::to_string(f) +
              R"(", "type": 0, "size": 1, "decimals": 0, "offset": 0, "flags": 0})";
  }
  std::string text = R"({"definitions": [)";
  for (const char* description : {"ONE", "TWO"}) {
    // The separating comma is left out before the first description, told by its O. Both
    // definitions carry the same field list.
    text += std::string(description[0] == 'O' ? "" : ", ") + R"({"description": ")" + description +
            R"(", "location": "", "flags": 0, "reserved": "", "fields": [)" + fields + "]}";
  }
  text += R"(], "keys": []})";
  const DictionaryFromTextResult result = DictionaryFromText(text);
  // The fields sit at offset 0 although the recomputed offsets run on. That is a matter for notes,
  // so the count remains the one problem.
  EXPECT_EQ(result.problems, std::vector<std::string>{"the text: 32768 fields, more than 32767"});
}

// One definition "BIG" of `count` fields named by `name` (from the field's
// number), each of size 1 at offset 0.
std::string OneDefinitionOf(int count, const std::function<std::string(int)>& name) {
  // Since each field claims offset 0, the second and later ones disagree with the recomputed
  // offset: field 2 belongs at 1, field 3 at 2. A caller gets one note for each of those, or
  // problems if its names are bad.
  std::string text = R"({"definitions": [{"description": "BIG", "location": "", "flags": 0, "reserved": "", "fields": [)";
  for (int f = 1; f <= count; ++f) {
    text += std::string(f == 1 ? "" : ", ") + R"({"name": ")" + name(f) +
            R"(", "type": 0, "size": 1, "decimals": 0, "offset": 0, "flags": 0})";
  }
  return text + R"(]}], "keys": []})";
}

// Past a hundred problems (or notes) only their number is kept: a text of
// a million broken fields gives a hundred lines, not a million.
TEST(DictionaryText, AtMostAHundredProblemsAndNotesAreKeptAndTheRestCounted) {
  // Every name is blank, which gives one problem for each field and none for names that repeat:
  // 150 problems, of which 100 are kept and 50 counted.
  const DictionaryFromTextResult blank = DictionaryFromText(OneDefinitionOf(150, [](int) { return ""; }));
  ASSERT_EQ(blank.problems.size(), 100u);
  EXPECT_EQ(blank.moreProblems, 50u);
  // The first hundred are kept in the order of the text, so the last one kept belongs to field
  // 100.
  EXPECT_EQ(blank.problems[99], "definition 1 (BIG), field 100: blank name");

  // Every field but the first is at an offset other than the recomputed.
  const DictionaryFromTextResult moved =
      DictionaryFromText(OneDefinitionOf(150, [](int f) { return "F" + std::to_string(f); }));
  EXPECT_TRUE(moved.problems.empty()) << moved.problems[0];
  EXPECT_EQ(moved.moreProblems, 0u);
  // Of 150 fields 149 are at the wrong offset: 100 notes are kept and 49 counted.
  ASSERT_EQ(moved.notes.size(), 100u);
  EXPECT_EQ(moved.moreNotes, 49u);
  // The limit is on the lines reported, not on the records: all 150 fields load.
  EXPECT_EQ(moved.records.fields.size(), 150u);

  const DictionaryFromTextResult few = DictionaryFromText(OneDefinitionOf(3, [](int) { return ""; }));
  EXPECT_EQ(few.problems.size(), 3u);
  EXPECT_EQ(few.moreProblems, 0u);
}

// A text of the input quoted in a problem is cut to 40 characters, whole
// characters of UTF-8, so a description of megabytes is not repeated whole.
TEST(DictionaryText, TextsOfTheInputAreQuotedShortened) {
  const std::string seeded = TextOf(Seeded());
  const std::string a60(60, 'a'), a40(40, 'a');
  std::string e50, e40;  // "é" 50 and 40 times
  // The first 40 rounds fill e40 and the last 10 fill e50; the line below joins them to 50. An é
  // is two bytes, so 40 characters are 80 bytes, and a cut at 40 bytes would show just 20 of them.
  for (int i = 0; i < 50; ++i) (i < 40 ? e40 : e50) += "\xC3\xA9";
  e50 = e40 + e50;
  const struct {
    const char* name;
    std::string text;
    std::string problem;
  } cases[] = {
      {"a long description, in the place", Edited(seeded, {{"\"X$Index\"", "\"" + a60 + "\""}}),
       "definition 3 (" + a40 + "...): description is longer than 20 characters"},
      {"a long description of two-byte characters", Edited(seeded, {{"\"X$Index\"", "\"" + e50 + "\""}}),
       "definition 3 (" + e40 + "...): description is longer than 20 characters"},
      {"an unknown member of a long name",
       Edited(seeded, {{"\"location\": \"file.ddf\",", "\"location\": \"file.ddf\", \"" + a60 + "\": 1,"}}),
       "definition 1 (X$File): unknown member \"" + a40 + "...\""},
      {"a long member given twice",
       Edited(seeded, {{"\"location\": \"file.ddf\",", "\"" + a60 + "\": 1, \"" + a60 + "\": 2, \"location\": \"file.ddf\","}}),
       "definition 1 (X$File): member \"" + a40 + "...\" given twice"},
      {"a long string broken by a line end",
       Edited(seeded, {{"\"file.ddf\"", "\"" + a60 + "\n\""}}),
       "line 6, column 0: syntax error while parsing value - invalid string: control character U+000A (LF) must be "
       "escaped to \\u000A or \\n; last read: '\"" + std::string(39, 'a') + "...'"},
      {"a long number beyond any range", Edited(seeded, {{"\"size\": 2,", "\"size\": " + std::string(400, '9') + ","}}),
       "the text: number overflow parsing '" + std::string(40, '9') + "...'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DictionaryFromTextResult result = DictionaryFromText(c.text);
    // Looks for the problem anywhere in the list, as others may stand beside it: with X$Index
    // renamed, the key segments that name it fail too.
    EXPECT_NE(std::find(result.problems.begin(), result.problems.end(), c.problem), result.problems.end())
        << ::testing::PrintToString(result.problems);
  }
}

// The texts of the input in a problem, as a place's name or quoted, keep
// no control character as it is: a terminal that shows the problem obeys
// none of them.
TEST(DictionaryText, TextsOfTheInputShowTheirControlCharactersEscaped) {
  const std::string seeded = TextOf(Seeded());
  const struct {
    const char* name;
    std::string text;
    std::string problem;
  } cases[] = {
      {"a description", Edited(seeded, {{"\"X$Index\"", R"("\u001b]0;PWNED\u0007")"}}),
       R"(definition 3 (\u001b]0;PWNED\u0007): description: character 1 (U+001B) has no code page 437 code)"},
      {"a key's definition of a code that loads",
       Edited(seeded,
              {{"\"definition\": \"X$Index\", \"field\": 14", R"("definition": "X$Index\u0000", "field": 14)"}}),
       R"(key segment 9 (X$Index\u0000, Xi$Field): no definition is described as "X$Index\u0000")"},
      {"an unknown member with DEL",
       Edited(seeded, {{"\"location\": \"file.ddf\",", "\"location\": \"file.ddf\", \"a\x7f\": 1,"}}),
       R"(definition 1 (X$File): unknown member "a\u007f")"},
      {"a key's names with a C1 control",
       Edited(seeded, {{"\"definition\": \"X$Index\", \"field\": 14, \"name\": \"Xi$Field\"",
                        R"("definition": "X$Index\u009b", "field": 14, "name": "Xi$Field\u009b")"}}),
       R"(key segment 9 (X$Index\u009b, Xi$Field\u009b): name: character 9 (U+009B) has no code page 437 code)"},
      {"a syntax error after DEL", Edited(seeded, {{"\"file.ddf\"", "\"a\x7f\x1b\""}}),
       "line 5, column 22: syntax error while parsing value - invalid string: control character U+001B (ESC) must be "
       "escaped to \\u001B; last read: '\"a\\u007f<U+001B>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DictionaryFromTextResult result = DictionaryFromText(c.text);
    EXPECT_NE(std::find(result.problems.begin(), result.problems.end(), c.problem), result.problems.end())
        << ::testing::PrintToString(result.problems);
    // Checks each problem of the text, not just the expected one, since the same input may be
    // quoted in several.
    for (const std::string& problem : result.problems) EXPECT_EQ(qw::testing::ControlBytesIn(problem), "") << problem;
  }
}

// A field added by hand in the middle: the ids and offsets after it are
// the text's order, and where the text says otherwise a note tells.
TEST(DictionaryText, IdsAndOffsetsAreRecomputedAndTheDisagreementsNoted) {
  // The new field claims offset 22, where Xf$Loc was: 2 bytes of id and 20 of name come before it.
  // That is also the recomputed offset, so it gets no note. The second edit gives the last key
  // segment a wrong file number but leaves its names right.
  const std::string text = Edited(
      TextOf(Seeded()),
      {{"{\"name\": \"Xf$Loc\"", R"({"name": "Added", "type": 0, "size": 8, "decimals": 0, "offset": 22, "flags": 0},
        {"name": "Xf$Loc")"},
       {"\"file\": 3, \"definition\": \"X$Index\", \"field\": 14",
        "\"file\": 7, \"definition\": \"X$Index\", \"field\": 14"}});
  // The names and the order of the text decide; ids and offsets written in it are compared with
  // the outcome and noted when they differ.
  const DictionaryFromTextResult result = DictionaryFromText(text);
  ASSERT_TRUE(result.problems.empty()) << result.problems[0];
  DictionaryRecords expected = Seeded();
  expected.fields.insert(expected.fields.begin() + 2, FieldRec(3, 1, "Added", 0, 22, 8));
  // Builds the expected fields from the seeded ones. Each field after the new one gets the next
  // id, but just those of file 1 move by its 8 bytes: Xf$Loc from 22 to 30 and Xf$Flags from 86 to
  // 94. Offsets start again at 0 in each definition.
  for (std::size_t i = 3; i < expected.fields.size(); ++i) {
    FieldRecordValues values = UnpackFieldRecord(RecordBuffer<kFieldRecordLength>(expected.fields[i]));
    ++values.Id;
    if (values.File == 1) values.Offset = static_cast<std::int16_t>(values.Offset + 8);
    const FieldRecordBuffer record = PackFieldRecord(values);
    expected.fields[i].assign(record.begin(), record.end());
  }
  for (std::string& segment : expected.segments) {
    IndexRecordValues values = UnpackIndexRecord(RecordBuffer<kIndexRecordLength>(segment));
    // Fields 1 and 2 come before the new field 3 and keep their ids; a segment on field 5 must now
    // point to 6, or the key would move to another field.
    if (values.Field > 2) ++values.Field;
    const IndexRecordBuffer record = PackIndexRecord(values);
    segment.assign(record.begin(), record.end());
  }
  EXPECT_EQ(result.records.files, expected.files);
  EXPECT_EQ(result.records.fields, expected.fields);
  EXPECT_EQ(result.records.segments, expected.segments);
  // The notes follow the text: fields first, then key segments, and for a segment the file before
  // the field. Segments 1 and 2 give none, as fields 1 and 2 did not move.
  const std::vector<std::string> notes = {
      "definition 1 (X$File), field 4 (Xf$Loc): offset 22 in the text, 30 recomputed",
      "definition 1 (X$File), field 5 (Xf$Flags): offset 86 in the text, 94 recomputed",
      "key segment 3 (X$Field, Xe$Id): field 5 in the text, 6 recomputed",
      "key segment 4 (X$Field, Xe$File): field 6 in the text, 7 recomputed",
      "key segment 5 (X$Field, Xe$Name): field 7 in the text, 8 recomputed",
      "key segment 6 (X$Field, Xe$File): field 6 in the text, 7 recomputed",
      "key segment 7 (X$Field, Xe$Name): field 7 in the text, 8 recomputed",
      "key segment 8 (X$Index, Xi$File): field 13 in the text, 14 recomputed",
      "key segment 9 (X$Index, Xi$Field): file 7 in the text, 3 recomputed",
      "key segment 9 (X$Index, Xi$Field): field 14 in the text, 15 recomputed",
  };
  EXPECT_EQ(result.notes, notes);
}

TEST(DictionaryText, AFieldOfNoDefinitionKeepsTheDictionaryFromText) {
  DictionaryRecords records = Seeded();
  // Id 18 follows the seeded 17, so the number is in order; what is wrong is file 9, which no
  // definition has. The text lists fields inside their definitions and so cannot show it.
  records.fields.push_back(FieldRec(18, 9, "Lost", 0, 0, 2));
  const DictionaryText text = DictionaryToText(records);
  EXPECT_EQ(text.faults,
            std::vector<std::string>{"field 18 (file 9): belongs to no definition, so the text has no place for it"});
  // A fault leaves the text empty, so a dictionary that is short of a field is not written out as
  // if it were whole.
  EXPECT_EQ(text.text, "");
}

// Segments that another tool left pointing elsewhere are written as they
// are, without the names they do not have, and read back as they stand.
TEST(DictionaryText, SegmentsOfNoFieldOfTheirDefinitionAreWrittenWithoutNames) {
  DictionaryRecords records = Seeded();
  // File 2 exists but field 3 belongs to file 1, so the definition can be named and the field
  // cannot. Number 4 is the next free key of file 2, and part 0 keeps the rule that parts run from
  // 0.
  records.segments.push_back(SegmentRec(2, 3, 4, 0, 1));
  // File 9 has no definition, so both names are left null, although a field with id 1 does exist.
  records.segments.push_back(SegmentRec(9, 1, 0, 0, 1));
  // Called directly and not through TextOf, which would fail on the two notes expected here.
  const DictionaryText text = DictionaryToText(records);
  ASSERT_TRUE(text.faults.empty());
  EXPECT_EQ(text.notes,
            (std::vector<std::string>{
                "key segment 10 (file 2, field 3): field 3 is not a field of file 2: its field name is left null",
                "key segment 11 (file 9, field 1): no definition has file id 9: its definition and field "
                "name are left null"}));
  EXPECT_NE(
      text.text.find(
          R"({"file": 2, "definition": "X$Field", "field": 3, "name": null, "number": 4, "part": 0, "flags": 1})"),
      std::string::npos);
  EXPECT_NE(text.text.find(
                R"({"file": 9, "definition": null, "field": 1, "name": null, "number": 0, "part": 0, "flags": 1})"),
            std::string::npos);
  // Where the field name is null the numbers are taken as they stand, with a note. A name that is
  // given but matches nothing is a problem instead, as the refused texts above show.
  const DictionaryFromTextResult back = DictionaryFromText(text.text);
  EXPECT_TRUE(back.problems.empty()) << back.problems.front();
  EXPECT_EQ(back.notes, (std::vector<std::string>{
                            "key segment 10: names no field of its definition: kept as it stands (file 2, field 3)",
                            "key segment 11: names no field of its definition: kept as it stands (file 9, field 1)"}));
  EXPECT_EQ(back.records.segments, records.segments) << "the segments round-trip, stale ones included";
  // The text written from the records read back must be the same, nulls included, so these
  // segments do not change from one save to the next.
  EXPECT_EQ(DictionaryToText(back.records).text, text.text);
}

}  // namespace
}  // namespace qw

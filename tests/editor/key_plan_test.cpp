// How an update or a removal renumbers INDEX.DDF, on the seeded dictionary's
// segments and a few left stale by another tool.
#include "editor/key_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace qw {
namespace {

// A key segment in plain ints, so that the tables below can be short brace lists. The order is
// file id, field id, key number, part, flags: {2, 7, 3, 1, 34} is part 1 of key 3 of file 2, on
// field 7.
struct Seg {
  int file, field, number, part, flags;
  // Compares all five members; std::find in Applied and the comparisons of whole lists rest on it.
  bool operator==(const Seg&) const = default;
};

// Lets a failed expectation print a segment as (2,7,3,1,34).
std::ostream& operator<<(std::ostream& out, const Seg& s) {
  return out << "(" << s.file << "," << s.field << "," << s.number << "," << s.part << "," << s.flags << ")";
}

// The casts are needed because a braced list refuses to narrow an int to 16 bits. A value in the
// tables has to fit 16 bits to come back from SegOf unchanged.
IndexRecordBuffer Rec(const Seg& s) {
  return PackIndexRecord({static_cast<std::int16_t>(s.file), static_cast<std::int16_t>(s.field),
                          static_cast<std::int16_t>(s.number), static_cast<std::int16_t>(s.part),
                          static_cast<std::int16_t>(s.flags)});
}

Seg SegOf(const IndexRecordBuffer& r) {
  const IndexRecordValues s = UnpackIndexRecord(r);
  // The flags pass through an unsigned type, so a value with the top bit set reads as 32768 and
  // not as -32768, and equals the Seg it was packed from.
  return {s.File, s.Field, s.Number, s.Part, static_cast<std::uint16_t>(s.Flags)};
}

// The seeded segments. The seeded fields: 1-4 file 1, 5-12 file 2, 13-17
// file 3.
const std::vector<Seg> kSeeded = {{1, 1, 0, 0, 4},  {1, 2, 1, 0, 34}, {2, 5, 0, 0, 4},
                                  {2, 6, 1, 0, 5},  {2, 7, 2, 0, 35}, {2, 6, 3, 0, 22},
                                  {2, 7, 3, 1, 34}, {3, 13, 0, 0, 5}, {3, 14, 1, 0, 5}};

// The sort is stable and looks at the file id alone, so an added segment lands behind those
// already listed for its file: {2, 14, 9, 0, 1} added to kSeeded stands after {2, 7, 3, 1, 34} and
// before {3, 13, 0, 0, 5}. The list is taken by value, which leaves kSeeded as it was.
std::vector<Seg> With(std::vector<Seg> segments, const std::vector<Seg>& more) {
  segments.insert(segments.end(), more.begin(), more.end());
  std::stable_sort(segments.begin(), segments.end(), [](const Seg& a, const Seg& b) { return a.file < b.file; });
  return segments;
}

// The dictionary's segments after the plan, as the apply would leave them:
// each change where its record stood (in key 0 order of file id), the
// inserts after.
std::vector<Seg> Applied(std::vector<Seg> all, const KeyPlan& plan) {
  for (const SegmentChange& c : plan.changes) {
    // Looks for the whole old value in the list as the earlier changes have left it; of equal
    // segments the first is taken.
    const auto at = std::find(all.begin(), all.end(), SegOf(c.from));
    EXPECT_NE(at, all.end()) << "a change of a record that is not there: " << SegOf(c.from);
    // EXPECT_NE records the failure but does not stop, so the end iterator has to be kept from the
    // write and the erase below.
    if (at == all.end()) continue;
    // A new value overwrites the old one in place, which keeps its position among the segments of
    // its file. A change without one is a delete.
    if (c.to) {
      *at = SegOf(*c.to);
    } else {
      all.erase(at);
    }
  }
  for (const IndexRecordBuffer& r : plan.inserts) all.push_back(SegOf(r));
  // A change may carry another file id, as when file 3 becomes file 2, so the list is sorted
  // again. Being stable, the sort leaves the inserts behind the segments that stayed in the same
  // file.
  std::stable_sort(all.begin(), all.end(), [](const Seg& a, const Seg& b) { return a.file < b.file; });
  return all;
}

// INDEX.DDF as a walk of key 0 reads it.
std::vector<IndexRecordBuffer> Walked(const std::vector<Seg>& all) {
  std::vector<IndexRecordBuffer> out;
  for (const Seg& s : all) out.push_back(Rec(s));
  return out;
}

TEST(KeyPlanTest, SegmentsFollowTheirRecords) {
  // Lines kept by the id they were loaded from; ids not listed are deleted.
  struct Case {
    const char* name;
    std::vector<Seg> before;
    // first and last bound the field ids the definition holds before the write; newCount is how
    // many it holds afterwards.
    KeyedWrite write;
    std::map<int, int> kept;  // the edited definition's field id now -> new id
    std::vector<Seg> after;
  };
  const std::vector<Seg> withStale = With(kSeeded, {{2, 14, 9, 0, 1},    // file 2 naming a field of file 3
                                                    {3, 6, 9, 0, 1},     // file 3 naming a field of file 2
                                                    {7, 3, 9, 0, 1}});   // a file that is not there
  // P (file 1: p1, p2 = fields 1, 2) and Q (file 2: q1 to q4 = 3 to 6),
  // Q's key 0 on q1; stale: one filed under P naming q1, one under a file
  // and on a field that are not there yet.
  const std::vector<Seg> pq = {{1, 3, 9, 0, 0}, {2, 3, 0, 0, 0}, {3, 7, 8, 0, 0}};
  // Ids past last shift by newCount less the old count, last - first + 1. A line inserted into 5
  // to 12 gives 9 - 8 = 1, so field 13 becomes 14. Removing that block shifts by -8, so 13 becomes
  // 5, and file 3 becomes 2. A fresh definition has last = first - 1, an old count of 0: with one
  // line, field 7 becomes 8 and file 3 becomes 4.
  const Case cases[] = {
      {"X$Field removed: X$Index becomes file 2, its fields 5 and 6",
       kSeeded, {.removal = true, .file = 2, .first = 5, .last = 12}, {},
       {{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 5, 0, 0, 5}, {2, 6, 1, 0, 5}}},
      {"a line inserted at the top of X$Field",
       kSeeded, {.file = 2, .first = 5, .last = 12, .newCount = 9},
       {{5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11}, {11, 12}, {12, 13}},
       {{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 6, 0, 0, 4}, {2, 7, 1, 0, 5}, {2, 8, 2, 0, 35},
        {2, 7, 3, 0, 22}, {2, 8, 3, 1, 34}, {3, 14, 0, 0, 5}, {3, 15, 1, 0, 5}}},
      {"two lines of no key deleted from X$Field",
       kSeeded, {.file = 2, .first = 5, .last = 12, .newCount = 6},
       {{5, 5}, {6, 6}, {7, 7}, {10, 8}, {11, 9}, {12, 10}},
       {{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 5, 0, 0, 4}, {2, 6, 1, 0, 5}, {2, 7, 2, 0, 35},
        {2, 6, 3, 0, 22}, {2, 7, 3, 1, 34}, {3, 11, 0, 0, 5}, {3, 12, 1, 0, 5}}},
      {"X$File grown by one line at its end",
       kSeeded, {.file = 1, .first = 1, .last = 4, .newCount = 5}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}},
       {{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 6, 0, 0, 4}, {2, 7, 1, 0, 5}, {2, 8, 2, 0, 35},
        {2, 7, 3, 0, 22}, {2, 8, 3, 1, 34}, {3, 14, 0, 0, 5}, {3, 15, 1, 0, 5}}},
      {"the last definition changed: nothing before it moves",
       kSeeded, {.file = 3, .first = 13, .last = 17, .newCount = 4}, {{13, 13}, {14, 14}, {15, 15}, {16, 16}},
       kSeeded},
      {"X$File removed: everything moves down",
       kSeeded, {.removal = true, .file = 1, .first = 1, .last = 4}, {},
       {{1, 1, 0, 0, 4}, {1, 2, 1, 0, 5}, {1, 3, 2, 0, 35}, {1, 2, 3, 0, 22}, {1, 3, 3, 1, 34},
        {2, 9, 0, 0, 5}, {2, 10, 1, 0, 5}}},
      {"a removal takes every segment filed under its file id; the others follow the ids they name, one on a "
       "removed field names none",
       withStale, {.removal = true, .file = 2, .first = 5, .last = 12}, {},
       {{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 5, 0, 0, 5}, {2, 6, 1, 0, 5}, {2, 0, 9, 0, 1}, {6, 3, 9, 0, 1}}},
      {"X$Field grown by three: stale segments on X$Index's fields and past the last follow, whatever file "
       "they are filed under",
       With(kSeeded, {{1, 13, 9, 0, 1}, {2, 13, 9, 0, 1}, {2, 18, 9, 1, 1}, {9, 5, 9, 0, 1}}),
       {.file = 2, .first = 5, .last = 12, .newCount = 11},
       {{5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12}},
       {{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {1, 16, 9, 0, 1}, {2, 5, 0, 0, 4}, {2, 6, 1, 0, 5}, {2, 7, 2, 0, 35},
        {2, 6, 3, 0, 22}, {2, 7, 3, 1, 34}, {2, 16, 9, 0, 1}, {2, 21, 9, 1, 1}, {3, 16, 0, 0, 5},
        {3, 17, 1, 0, 5}, {9, 5, 9, 0, 1}}},
      {"a line of X$Field deleted: a stale segment on it names no field",
       With(kSeeded, {{3, 12, 9, 0, 1}, {3, 11, 9, 1, 1}}), {.file = 2, .first = 5, .last = 12, .newCount = 7},
       {{5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}},
       {{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 5, 0, 0, 4}, {2, 6, 1, 0, 5}, {2, 7, 2, 0, 35},
        {2, 6, 3, 0, 22}, {2, 7, 3, 1, 34}, {3, 12, 0, 0, 5}, {3, 13, 1, 0, 5}, {3, 0, 9, 0, 1},
        {3, 11, 9, 1, 1}}},
      {"NEW3 added with one line: the segment filed under file 3 on field 7 moves past both",
       pq, {.fresh = true, .file = 3, .first = 7, .last = 6, .newCount = 1}, {},
       {{1, 3, 9, 0, 0}, {2, 3, 0, 0, 0}, {4, 8, 8, 0, 0}}},
      {"P removed: its stale segment goes with it, Q's key follows q1",
       {{1, 3, 9, 0, 0}, {2, 3, 0, 0, 0}, {4, 8, 8, 0, 0}}, {.removal = true, .file = 1, .first = 1, .last = 2}, {},
       {{1, 1, 0, 0, 0}, {3, 6, 8, 0, 0}}},
  };
  // Taken by copy, because the lookup is set on the case's own write and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // Answers from the kept map: in the case with two lines deleted, 10 gives 8, while 8 gives
    // nullopt, which marks the field as deleted. The lambda refers to this iteration's copy of the
    // case, so the plan has to be made before the iteration ends.
    c.write.newIdOfOwnField = [&c](std::int16_t id) -> std::optional<std::int16_t> {
      const auto it = c.kept.find(id);
      if (it == c.kept.end()) return std::nullopt;
      return static_cast<std::int16_t>(it->second);
    };
    // The plan and Applied start from the same list, so each old value the plan names should be
    // found there.
    const KeyPlan plan = PlanKeySegments(c.write, Walked(c.before));
    // Order counts too: segments of one file must come out in the order they stood in before.
    EXPECT_EQ(Applied(c.before, plan), c.after);
  }
}

// With ownSegments set, the definition's segments come from that list instead of being renumbered.
// {2, 14, 9, 0, 1} is filed under file 2 but names a field outside 5 to 12, so it is not replaced.
TEST(KeyPlanTest, KeysChangedOnTheScreenReplaceTheDefinitionsOwnSegments) {
  KeyedWrite write{.file = 2, .first = 5, .last = 12, .newCount = 8};
  // Ids map to themselves and the count stays 8, so no difference can come from renumbering.
  write.newIdOfOwnField = [](std::int16_t id) { return std::optional<std::int16_t>(id); };
  write.ownSegments = std::vector<IndexRecordBuffer>{Rec({2, 5, 0, 0, 4}), Rec({2, 10, 1, 0, 3})};
  const std::vector<Seg> before = With(kSeeded, {{2, 14, 9, 0, 1}});  // stale: kept
  const std::vector<Seg> after = Applied(before, PlanKeySegments(write, Walked(before)));
  // The segment of key 0 has the same value before and after, yet it is expected behind the kept
  // one on field 14: it is deleted and inserted again, not left in place.
  EXPECT_EQ(after, (std::vector<Seg>{{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 14, 9, 0, 1}, {2, 5, 0, 0, 4},
                                     {2, 10, 1, 0, 3}, {3, 13, 0, 0, 5}, {3, 14, 1, 0, 5}}));
}

// Flag 16 on the parts of the keys the key screen changed: set on all parts
// but the last. Segments as (key number, part, line tag, flags).
TEST(KeyPlanTest, AChangedKeyHasAnotherSegmentFollowsOnAllItsPartsButTheLast) {
  // loaded holds the segments before the key screen, edited those after it, and written those
  // expected in the file.
  struct Case {
    const char* name;
    std::vector<KeySegment> loaded, edited, written;
  };
  // The segments of file 2 in kSeeded, with the field ids as line tags.
  const std::vector<KeySegment> fieldKeys = {{0, 0, 5, 4}, {1, 0, 6, 5}, {2, 0, 7, 35}, {3, 0, 6, 22}, {3, 1, 7, 34}};
  // Only the 16 is added or taken away; the other flags stay. Key 3 part 0 goes from 22 to 6 once
  // it is the last part, and a part with 2 becomes 18 once another follows. Keys that did not
  // change are left alone even where the flag does not fit the rule, as with the single part of
  // key 5, which keeps its 16.
  const Case cases[] = {
      {"X$Field's key 3 loses its last part: part 0 is the last now",
       fieldKeys, {{0, 0, 5, 4}, {1, 0, 6, 5}, {2, 0, 7, 35}, {3, 0, 6, 22}},
       {{0, 0, 5, 4}, {1, 0, 6, 5}, {2, 0, 7, 35}, {3, 0, 6, 6}}},
      {"a part 3 added: part 2 is followed, the new last part is not",
       {{1, 0, 1, 18}, {1, 1, 2, 16}, {1, 2, 3, 2}},
       {{1, 0, 1, 18}, {1, 1, 2, 16}, {1, 2, 3, 2}, {1, 3, 4, 19}},
       {{1, 0, 1, 18}, {1, 1, 2, 16}, {1, 2, 3, 18}, {1, 3, 4, 3}}},
      {"a key whose flags alone changed is put right; one not changed keeps what it had",
       {{4, 0, 1, 0}, {4, 1, 2, 0}, {5, 0, 3, 16}},
       {{4, 0, 1, 1}, {4, 1, 2, 0}, {5, 0, 3, 16}},
       {{4, 0, 1, 17}, {4, 1, 2, 0}, {5, 0, 3, 16}}},
      {"the same segments in another order are no change",
       {{4, 0, 1, 0}, {4, 1, 2, 16}}, {{4, 1, 2, 16}, {4, 0, 1, 0}}, {{4, 1, 2, 16}, {4, 0, 1, 0}}},
      {"a part moved to another field changes its key",
       {{6, 0, 1, 16}, {6, 1, 2, 16}}, {{6, 0, 9, 16}, {6, 1, 2, 16}}, {{6, 0, 9, 16}, {6, 1, 2, 0}}},
      {"a new definition: every key is new",
       {}, {{0, 0, 1, 16}, {1, 0, 2, 0}, {1, 1, 3, 0}}, {{0, 0, 1, 0}, {1, 0, 2, 16}, {1, 1, 3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edited list comes first, and the result keeps its order; the loaded list serves only to
    // tell which keys changed.
    EXPECT_EQ(WithFollowingParts(c.edited, c.loaded), c.written);
  }
}

}  // namespace
}  // namespace qw

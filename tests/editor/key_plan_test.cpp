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

struct Seg {
  int file, field, number, part, flags;
  bool operator==(const Seg&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seg& s) {
  return out << "(" << s.file << "," << s.field << "," << s.number << "," << s.part << "," << s.flags << ")";
}

IndexRecordBuffer Rec(const Seg& s) {
  return PackIndexRecord({static_cast<std::int16_t>(s.file), static_cast<std::int16_t>(s.field),
                          static_cast<std::int16_t>(s.number), static_cast<std::int16_t>(s.part),
                          static_cast<std::int16_t>(s.flags)});
}

Seg SegOf(const IndexRecordBuffer& r) {
  const IndexRecordValues s = UnpackIndexRecord(r);
  return {s.File, s.Field, s.Number, s.Part, static_cast<std::uint16_t>(s.Flags)};
}

// The seeded segments, and the owner of each seeded field: 1-4 file 1,
// 5-12 file 2, 13-17 file 3.
const std::vector<Seg> kSeeded = {{1, 1, 0, 0, 4},  {1, 2, 1, 0, 34}, {2, 5, 0, 0, 4},
                                  {2, 6, 1, 0, 5},  {2, 7, 2, 0, 35}, {2, 6, 3, 0, 22},
                                  {2, 7, 3, 1, 34}, {3, 13, 0, 0, 5}, {3, 14, 1, 0, 5}};

std::optional<std::int16_t> SeededOwner(std::int16_t field) {
  if (field >= 1 && field <= 4) return 1;
  if (field >= 5 && field <= 12) return 2;
  if (field >= 13 && field <= 17) return 3;
  return std::nullopt;
}

// The dictionary's segments after the plan, as the apply would leave them:
// each change where its record stood (in key 0 order of file id), the
// inserts after.
std::vector<Seg> Applied(std::vector<Seg> all, const KeyPlan& plan) {
  for (const SegmentChange& c : plan.changes) {
    const auto at = std::find(all.begin(), all.end(), SegOf(c.from));
    EXPECT_NE(at, all.end()) << "a change of a record that is not there: " << SegOf(c.from);
    if (at == all.end()) continue;
    if (c.to) {
      *at = SegOf(*c.to);
    } else {
      all.erase(at);
    }
  }
  for (const IndexRecordBuffer& r : plan.inserts) all.push_back(SegOf(r));
  std::stable_sort(all.begin(), all.end(), [](const Seg& a, const Seg& b) { return a.file < b.file; });
  return all;
}

std::vector<IndexRecordBuffer> From(int file, const std::vector<Seg>& all) {
  std::vector<IndexRecordBuffer> out;
  for (const Seg& s : all) {
    if (s.file >= file) out.push_back(Rec(s));
  }
  return out;
}

TEST(KeyPlanTest, SegmentsFollowTheirRecords) {
  // Lines kept by the id they were loaded from; ids not listed are deleted.
  struct Case {
    const char* name;
    std::vector<Seg> before;
    KeyedWrite write;
    std::map<int, int> kept;  // the edited definition's field id now -> new id
    std::vector<Seg> after;
  };
  std::vector<Seg> withStale = kSeeded;
  withStale.push_back({2, 14, 9, 0, 1});   // file 2 naming a field of file 3
  withStale.push_back({3, 6, 9, 0, 1});    // file 3 naming a field of file 2
  withStale.push_back({7, 3, 9, 0, 1});    // a file that is not there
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
      {"stale segments stay exactly as they are",
       withStale, {.removal = true, .file = 2, .first = 5, .last = 12}, {},
       {{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 5, 0, 0, 5}, {2, 6, 1, 0, 5}, {2, 14, 9, 0, 1},
        {3, 6, 9, 0, 1}, {7, 3, 9, 0, 1}}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.write.fileOfField = SeededOwner;
    c.write.newIdOfOwnField = [&c](std::int16_t id) -> std::optional<std::int16_t> {
      const auto it = c.kept.find(id);
      if (it == c.kept.end()) return std::nullopt;
      return static_cast<std::int16_t>(it->second);
    };
    const KeyPlan plan = PlanKeySegments(c.write, From(c.write.file, c.before));
    EXPECT_EQ(Applied(c.before, plan), c.after);
  }
}

TEST(KeyPlanTest, KeysChangedOnTheScreenReplaceTheDefinitionsOwnSegments) {
  KeyedWrite write{.file = 2, .first = 5, .last = 12, .newCount = 8};
  write.fileOfField = SeededOwner;
  write.newIdOfOwnField = [](std::int16_t id) { return std::optional<std::int16_t>(id); };
  write.ownSegments = std::vector<IndexRecordBuffer>{Rec({2, 5, 0, 0, 4}), Rec({2, 10, 1, 0, 3})};
  std::vector<Seg> before = kSeeded;
  before.push_back({2, 14, 9, 0, 1});  // stale: kept
  const std::vector<Seg> after = Applied(before, PlanKeySegments(write, From(2, before)));
  EXPECT_EQ(after, (std::vector<Seg>{{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 14, 9, 0, 1}, {2, 5, 0, 0, 4},
                                     {2, 10, 1, 0, 3}, {3, 13, 0, 0, 5}, {3, 14, 1, 0, 5}}));
}

}  // namespace
}  // namespace qw

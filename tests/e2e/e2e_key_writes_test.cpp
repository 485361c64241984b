// What U and R do to INDEX.DDF beyond the segments the key screen shows, in
// a real terminal on a dictionary loaded from a small text: stale segments
// left by another tool stay stale through every write and --check --keys
// goes on reporting them, and a key changed on the key screen is written
// with "another segment follows" (16) on every part but its last. On record
// files (Local) and on tables of the test server (Server).
#include <gtest/gtest.h>

#include "e2e_backend.h"
#include "e2e_dictionary.h"

namespace qw::e2e {
namespace {

const std::string kDate = "2025-06-02 10:20:05";
const std::string kUpdateQuestion = "UPDATE DDF ? (Y/N)";
const std::string kRemoveQuestion = "REMOVE DDF ENTRY ? (Y/N)";
const std::string kKeyPrompt = "KEYS: (A)MEND SEGMENT, <INS> INSERT, <DEL> DELETE or <ESC> TO RETURN";
const std::string kDel = "\x1b[3~";

// P (p1, p2) and Q (q1 to q4), Q's key 0 on q1, and two stale segments:
// one filed under P on Q's first field, one under a file that is not there
// yet on the field after the last.
const std::string kStaleText = R"({"definitions": [
 {"description": "P", "location": "p.dat", "flags": 0, "reserved": "reserved__", "fields": [
  {"name": "p1", "type": 0, "size": 2, "decimals": 0, "offset": 0, "flags": 0},
  {"name": "p2", "type": 0, "size": 2, "decimals": 0, "offset": 2, "flags": 0}]},
 {"description": "Q", "location": "q.dat", "flags": 0, "reserved": "reserved__", "fields": [
  {"name": "q1", "type": 0, "size": 2, "decimals": 0, "offset": 0, "flags": 0},
  {"name": "q2", "type": 0, "size": 2, "decimals": 0, "offset": 2, "flags": 0},
  {"name": "q3", "type": 0, "size": 2, "decimals": 0, "offset": 4, "flags": 0},
  {"name": "q4", "type": 0, "size": 2, "decimals": 0, "offset": 6, "flags": 0}]}],
 "keys": [
  {"file": 2, "definition": "Q", "field": 3, "name": "q1", "number": 0, "part": 0, "flags": 0},
  {"file": 1, "definition": "P", "field": 3, "name": null, "number": 9, "part": 0, "flags": 0},
  {"file": 3, "definition": null, "field": 7, "name": null, "number": 8, "part": 0, "flags": 0}]}
)";

class KeyWritesTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    QW_REQUIRE_BACKEND(GetParam());
    place_ = std::make_unique<DictionaryPlace>(GetParam());
  }

  // quillwork-load of `text` into the place's empty dictionary.
  void Load(const std::string& text) {
    qw::testing::TempDir texts;
    const std::string path = texts.File("dictionary.json");
    qw::testing::WriteBytes(path, text);
    const std::string target =
        place_->OnServer() ? "--server " + ShellQuoted(place_->Conninfo()) : ShellQuoted(place_->Directory());
    const CommandRun run = RunCommand(std::string(QW_LOAD) + " " + target + " " + ShellQuoted(path) + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
  }

  void Start() {
    session_ = place_->Start(kDate);
    ASSERT_TRUE(ReachFileSelection(*session_));
  }

  ::testing::AssertionResult Type(const std::string& keys, const std::string& status, int row, int column) {
    session_->Send(keys);
    return WaitForInput(*session_, status, row, column);
  }

  ::testing::AssertionResult Confirm(const std::string& command, const std::string& question) {
    session_->Send(command);
    if (auto r = WaitForStatus(*session_, question); !r) return r;
    session_->Send("Y");
    return WaitForStatus(*session_, kSelectionPrompt, kPatience);
  }

  void ExpectStale(const std::vector<std::string>& lines) {
    const CommandRun check = place_->CheckKeys();
    std::string want = "stale key segments:\n";
    for (const std::string& line : lines) want += line + "\n";
    EXPECT_EQ(check.status, 3) << check.out;
    EXPECT_EQ(check.out, want);
  }

  std::unique_ptr<DictionaryPlace> place_;
  std::unique_ptr<PtySession> session_;
};

TEST_P(KeyWritesTest, StaleSegmentsStayStaleThroughAnAddAndARemoval) {
  ASSERT_NO_FATAL_FAILURE(Load(kStaleText));
  ASSERT_NO_FATAL_FAILURE(Start());

  // NEW3 with one line: it takes file 3 and field 7, and the segment filed
  // there moves on past both.
  ASSERT_TRUE(OpenDescriptionEntry(*session_));
  ASSERT_TRUE(Type("NEW3" + kEnter, kLocationPrompt, 6, 12));
  ASSERT_TRUE(Type("new3.dat" + kEnter, kNamePrompt, 10, 5));
  ASSERT_TRUE(Type("n1" + kEnter, kTypePrompt, 10, 43));
  ASSERT_TRUE(Type(kEnter, kSizePrompt, 10, 59));
  ASSERT_TRUE(Type("2" + kEnter, kDecimalsPrompt, 10, 75));
  ASSERT_TRUE(Type(kEnter, kNamePrompt, 11, 5));
  session_->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  ASSERT_TRUE(Confirm("U", kUpdateQuestion));
  EXPECT_TRUE(place_->Shows("INDEX.DDF", kIndexLayout,
                            {IndexRecord({1, 3, 9, 0, 0}), IndexRecord({2, 3, 0, 0, 0}),
                             IndexRecord({4, 8, 8, 0, 0})}));
  ExpectStale({"INDEX.DDF segment 1: field 3 belongs to file 2, not file 1",
               "INDEX.DDF segment 3: file 4 does not exist"});

  // P removed (third in the list, after NEW3): the segment filed under it
  // goes with it; Q's key follows q1, the other stale one the ids.
  ASSERT_TRUE(OpenListed(*session_, 3));
  ASSERT_TRUE(Confirm("R", kRemoveQuestion));
  EXPECT_TRUE(place_->Shows("INDEX.DDF", kIndexLayout, {IndexRecord({1, 1, 0, 0, 0}), IndexRecord({3, 6, 8, 0, 0})}));
  ExpectStale({"INDEX.DDF segment 2: file 3 does not exist"});
}

// X$Field's key 3 is Xe$File then Xe$Name (flags 22 and 34): with its last
// part deleted on the key screen, U writes its part 0 without 16.
TEST_P(KeyWritesTest, AKeyThatLostItsLastPartOnTheScreenIsWrittenWithoutAnotherSegmentFollows) {
  place_->BuildSeeded();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(OpenListed(*session_, 2));  // X$Field
  session_->Send("K");
  ASSERT_TRUE(WaitForStatus(*session_, kKeyPrompt));
  session_->Send(kDown + kDown + kDown + kDown + kDel);  // key 3 part 1, the fifth segment
  session_->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  ASSERT_TRUE(Confirm("U", kUpdateQuestion));
  EXPECT_TRUE(place_->Shows("INDEX.DDF", kIndexLayout,
                            {IndexRecord({1, 1, 0, 0, 4}), IndexRecord({1, 2, 1, 0, 34}), IndexRecord({2, 5, 0, 0, 4}),
                             IndexRecord({2, 6, 1, 0, 5}), IndexRecord({2, 7, 2, 0, 35}), IndexRecord({2, 6, 3, 0, 6}),
                             IndexRecord({3, 13, 0, 0, 5}), IndexRecord({3, 14, 1, 0, 5})}));
  const CommandRun check = place_->CheckKeys();
  EXPECT_EQ(check.status, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Backends, KeyWritesTest, kBothBackends, BackendName);

}  // namespace
}  // namespace qw::e2e

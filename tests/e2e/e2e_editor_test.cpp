// The editor's whole cycle in a real terminal, as a new user goes through
// it in a fresh directory: a new definition with three fields, its update,
// reopening it, a changed size, the removal of another definition, and the
// records each step leaves in the dictionary's files; and a key number
// another tool stored, loaded from a text, kept through the key screen. Every case runs on
// record files in a directory (Local) and on tables in a fresh schema of
// the test server (Server, quillwork --server), with the same screens and
// the same records.
#include <gtest/gtest.h>

#include "e2e_backend.h"
#include "e2e_dictionary.h"

namespace qw::e2e {
namespace {

const std::string kDate = "2025-06-02 10:20:05";
const std::string kUpdateQuestion = "UPDATE DDF ? (Y/N)";
const std::string kRemoveQuestion = "REMOVE DDF ENTRY ? (Y/N)";
const std::string kLocation = "F:\\DATA\\CLIENTS.DAT";

class EditorCycleTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    QW_REQUIRE_BACKEND(GetParam());
    place_ = std::make_unique<DictionaryPlace>(GetParam());
    session_ = place_->Start(kDate);
    ASSERT_TRUE(ReachFileSelection(*session_));
  }

  // Sends `keys`, then waits for the field input under `status` at (row,
  // column).
  ::testing::AssertionResult Type(const std::string& keys, const std::string& status, int row, int column) {
    session_->Send(keys);
    return WaitForInput(*session_, status, row, column);
  }

  // Types the four inputs of the line on `row` (the name first) and waits
  // for the name input of the next line.
  ::testing::AssertionResult EnterLine(int row, const GridLine& line) {
    if (auto r = Type(line.name + kEnter, kTypePrompt, row, 43); !r) return r;
    if (auto r = Type(std::to_string(line.type) + kEnter, kSizePrompt, row, 59); !r) return r;
    if (auto r = Type(std::to_string(line.size) + kEnter, kDecimalsPrompt, row, 75); !r) return r;
    return Type(std::to_string(line.decimals) + kEnter, kNamePrompt, row + 1, 5);
  }

  // At the grid's prompt: `command` (U or R) and Y to its question, then
  // the new cycle's file selection.
  ::testing::AssertionResult Confirm(const std::string& command, const std::string& question) {
    session_->Send(command);
    if (auto r = WaitForStatus(*session_, question); !r) return r;
    session_->Send("Y");
    return WaitForStatus(*session_, kSelectionPrompt, kPatience);
  }

  ::testing::AssertionResult Open(int line) { return OpenListed(*session_, line); }

  void ExpectListed(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(session_->Text(6 + static_cast<int>(i), 58, 20), Padded(names[i], 20)) << session_->Dump();
    }
    EXPECT_EQ(session_->At(6 + static_cast<int>(names.size()), 56).code, CodeOf("└")) << "the frame ends after them";
  }

  std::unique_ptr<DictionaryPlace> place_;
  std::unique_ptr<PtySession> session_;
};

TEST_P(EditorCycleTest, AddUpdateReopenChangeAndRemoveKeepTheDictionaryNumbered) {
  std::vector<GridLine> lines = {{"CLIENT CODE", 1, 4, 0}, {"CLIENT NAME", 0, 30, 0}, {"BALANCE", 7, 8, 2}};

  // A new definition: description, location, then the entry of line 1.
  ASSERT_TRUE(OpenDescriptionEntry(*session_));
  ASSERT_TRUE(Type("CLIENT FILE" + kEnter, kLocationPrompt, 6, 12));
  ASSERT_TRUE(Type(kLocation + kEnter, kNamePrompt, 10, 5));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    ASSERT_TRUE(EnterLine(10 + static_cast<int>(i), lines[i]));
  }
  session_->Send(kEsc);  // at the name of line 4: back to the prompt
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  ExpectEditorScreen(*session_, "CLIENT FILE", kLocation, lines, 3, kGridPrompt);
  ASSERT_TRUE(Confirm("U", kUpdateQuestion));

  // File 4, its fields 18 to 20 after the seventeen of the dictionary's own.
  std::vector<std::string> files = SeedFileRecords(), fields = SeedFieldRecords();
  files.push_back(FileRecord(4, "CLIENT FILE", kLocation, 0));
  fields.push_back(FieldRecord(18, 4, "CLIENT CODE", 1, 0, 4));
  fields.push_back(FieldRecord(19, 4, "CLIENT NAME", 0, 4, 30));
  fields.push_back(FieldRecord(20, 4, "BALANCE", 7, 34, 8, 2));
  {
    SCOPED_TRACE("after the first update");
    EXPECT_TRUE(place_->Shows("FILE.DDF", kFileLayout, files));
    EXPECT_TRUE(place_->Shows("FIELD.DDF", kFieldLayout, fields));
    EXPECT_TRUE(place_->Shows("INDEX.DDF", kIndexLayout, SeedIndexRecords()));
    const CommandRun check = place_->Check();
    EXPECT_EQ(check.status, 0) << check.out;
  }

  // Reopened, it shows its lines; line 2 gets size 40.
  ExpectListed({"CLIENT FILE", "X$Field", "X$File", "X$Index"});
  ASSERT_TRUE(Open(2));
  ExpectEditorScreen(*session_, "CLIENT FILE", kLocation, lines, 1, kGridPrompt);
  session_->Send(kDown);
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->Text(4, 52, 4) == "   2"; }, kPatience));
  ASSERT_TRUE(Type("A", kNamePrompt, 11, 5));
  ASSERT_TRUE(Type(kEnter, kTypePrompt, 11, 43));
  ASSERT_TRUE(Type(kEnter, kSizePrompt, 11, 59));
  ASSERT_TRUE(Type("40" + kEnter, kDecimalsPrompt, 11, 75));
  ASSERT_TRUE(Type(kEnter, kNamePrompt, 12, 5));
  session_->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  lines[1].size = 40;
  ExpectEditorScreen(*session_, "CLIENT FILE", kLocation, lines, 3, kGridPrompt);
  ASSERT_TRUE(Confirm("U", kUpdateQuestion));
  fields[18] = FieldRecord(19, 4, "CLIENT NAME", 0, 4, 40);
  fields[19] = FieldRecord(20, 4, "BALANCE", 7, 44, 8, 2);
  {
    SCOPED_TRACE("after the second update");
    EXPECT_TRUE(place_->Shows("FILE.DDF", kFileLayout, files));
    EXPECT_TRUE(place_->Shows("FIELD.DDF", kFieldLayout, fields));
    const CommandRun check = place_->Check();
    EXPECT_EQ(check.status, 0) << check.out;
  }

  // X$Index (file 3, fields 13 to 17) removed: the client file becomes
  // file 3 and its fields 13 to 15.
  ASSERT_TRUE(Open(5));
  ExpectEditorScreen(*session_, "X$Index", "index.ddf", SeedLines(3), 1, kGridPrompt);
  ASSERT_TRUE(Confirm("R", kRemoveQuestion));
  ExpectListed({"CLIENT FILE", "X$Field", "X$File"});
  session_->Send(kEsc);
  const auto status = session_->WaitExit(kPatience);
  ASSERT_TRUE(status.has_value()) << session_->Dump();
  EXPECT_EQ(status->code, 0);

  files = SeedFileRecords();
  files[2] = FileRecord(3, "CLIENT FILE", kLocation, 0);
  fields = SeedFieldRecords();
  fields.resize(12);
  fields.push_back(FieldRecord(13, 3, "CLIENT CODE", 1, 0, 4));
  fields.push_back(FieldRecord(14, 3, "CLIENT NAME", 0, 4, 40));
  fields.push_back(FieldRecord(15, 3, "BALANCE", 7, 44, 8, 2));
  EXPECT_TRUE(place_->Shows("FILE.DDF", kFileLayout, files));
  EXPECT_TRUE(place_->Shows("FIELD.DDF", kFieldLayout, fields));
  std::vector<std::string> segments = SeedIndexRecords();
  segments.resize(7);
  EXPECT_TRUE(place_->Shows("INDEX.DDF", kIndexLayout, segments)) << "X$Index's keys went with it";
  const CommandRun check = place_->Check();
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_FALSE(qw::testing::Exists(place_->ErrorLog(*session_)));
}

// Two fields of one name cannot both be stored: the update is refused
// before anything is written, with the cursor on the second, and the edit
// stays for the user to mend.
TEST_P(EditorCycleTest, AnUpdateWithTwoFieldsOfOneNameWritesNothingAndKeepsTheEdit) {
  std::vector<GridLine> lines = SeedLines(2);
  ASSERT_TRUE(Open(2));  // X$Field
  session_->Send(kDown);
  ASSERT_TRUE(Type("A", kNamePrompt, 11, 5));
  ASSERT_TRUE(Type("Xe$Id" + kEnter, kTypePrompt, 11, 43));
  ASSERT_TRUE(Type(kEsc, kNamePrompt, 11, 5));
  session_->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  session_->Send(kUp);  // the cursor away from the line
  ASSERT_TRUE(session_->WaitUntil([&] { return session_->Text(4, 52, 4) == "   1"; }, kPatience));
  lines[1].name = "Xe$Id";

  session_->Send("U");
  ASSERT_TRUE(WaitForStatus(*session_, kUpdateQuestion));
  session_->Send("Y");
  EXPECT_TRUE(BoxShows(*session_, "DUPLICATE FIELD NAME")) << session_->Dump();
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  session_->Settle(kStill, kPatience);
  ExpectEditorScreen(*session_, "X$Field", "field.ddf", lines, 2, kGridPrompt);
  EXPECT_TRUE(place_->Shows("FILE.DDF", kFileLayout, SeedFileRecords()));
  EXPECT_TRUE(place_->Shows("FIELD.DDF", kFieldLayout, SeedFieldRecords()));

  // Renamed, the line is stored in its place.
  ASSERT_TRUE(Type("A", kNamePrompt, 11, 5));
  ASSERT_TRUE(Type("Xe$Other" + kEnter, kTypePrompt, 11, 43));
  ASSERT_TRUE(Type(kEsc, kNamePrompt, 11, 5));
  session_->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  ASSERT_TRUE(Confirm("U", kUpdateQuestion));
  std::vector<std::string> fields = SeedFieldRecords();
  fields[5] = FieldRecord(6, 2, "Xe$Other", 1, 2, 2);
  EXPECT_TRUE(place_->Shows("FILE.DDF", kFileLayout, SeedFileRecords()));
  EXPECT_TRUE(place_->Shows("FIELD.DDF", kFieldLayout, fields));
  const CommandRun check = place_->Check();
  EXPECT_EQ(check.status, 0) << check.out;
}

// The change-header command with the description of another definition:
// refused and asked again; Esc there leaves the description as it was, and
// the update that follows stores the definition under its own description.
TEST_P(EditorCycleTest, ADescriptionAnotherDefinitionHasIsAskedAgainAndNeverStored) {
  ASSERT_TRUE(Open(2));  // X$Field
  ASSERT_TRUE(Type("C", kDescriptionPrompt, 4, 12));
  session_->Send("X$File" + kEnter);
  EXPECT_TRUE(BoxShows(*session_, "FILE ALREADY EXISTS !!!")) << session_->Dump();
  ASSERT_TRUE(WaitForInput(*session_, kDescriptionPrompt, 4, 12));
  session_->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  ExpectEditorScreen(*session_, "X$Field", "field.ddf", SeedLines(2), 1, kGridPrompt);

  ASSERT_TRUE(Confirm("U", kUpdateQuestion));
  EXPECT_TRUE(place_->Shows("FILE.DDF", kFileLayout, SeedFileRecords()));
  EXPECT_TRUE(place_->Shows("FIELD.DDF", kFieldLayout, SeedFieldRecords()));
  session_->Send(kEsc);
  const auto status = session_->WaitExit(kPatience);
  ASSERT_TRUE(status.has_value()) << session_->Dump();
  EXPECT_EQ(status->code, 0);
}

// INDEX.DDF follows the edits: a line inserted at the top of X$Field moves
// its keys and X$Index's up by one, a key added on the key screen is
// written by U, and removing X$Field takes its keys and moves X$Index's
// down.
TEST_P(EditorCycleTest, TheKeysFollowTheirFields) {
  ASSERT_TRUE(Open(2));  // X$Field
  session_->Send(kIns);  // an empty line 1
  ASSERT_TRUE(Type("A", kNamePrompt, 10, 5));
  ASSERT_TRUE(EnterLine(10, {"Xe$First", 1, 2, 0}));
  session_->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  ASSERT_TRUE(Confirm("U", kUpdateQuestion));
  std::vector<std::string> segments = {IndexRecord({1, 1, 0, 0, 4}), IndexRecord({1, 2, 1, 0, 34}),
                                       IndexRecord({2, 6, 0, 0, 4}), IndexRecord({2, 7, 1, 0, 5}),
                                       IndexRecord({2, 8, 2, 0, 35}), IndexRecord({2, 7, 3, 0, 22}),
                                       IndexRecord({2, 8, 3, 1, 34}), IndexRecord({3, 14, 0, 0, 5}),
                                       IndexRecord({3, 15, 1, 0, 5})};
  EXPECT_TRUE(place_->Shows("INDEX.DDF", kIndexLayout, segments));

  // A key 4 on X$File's Xf$Loc (line 3), flags 2.
  ASSERT_TRUE(Open(3));
  session_->Send("K");
  ASSERT_TRUE(WaitForStatus(*session_, "KEYS: (A)MEND SEGMENT, <INS> INSERT, <DEL> DELETE or <ESC> TO RETURN"));
  session_->Send(kIns);  // after key 0, on row 11
  ASSERT_TRUE(WaitForInput(*session_, "ENTER KEY NUMBER (0-119)", 11, 8));
  ASSERT_TRUE(Type("4" + kEnter, "ENTER KEY PART (0-99)", 11, 17));
  session_->Send("0" + kEnter);
  ASSERT_TRUE(WaitForStatus(*session_, kFieldListStatus));
  session_->Send(kDown + kDown + kEnter);
  ASSERT_TRUE(WaitForInput(*session_, kFlagsPrompt, 11, 47));
  session_->Send("M" + kEnter);
  ASSERT_TRUE(WaitForStatus(*session_, "KEYS: (A)MEND SEGMENT, <INS> INSERT, <DEL> DELETE or <ESC> TO RETURN"));
  session_->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  ASSERT_TRUE(Confirm("U", kUpdateQuestion));
  segments.push_back(IndexRecord({1, 3, 4, 0, 2}));
  EXPECT_TRUE(place_->Shows("INDEX.DDF", kIndexLayout, segments));

  ASSERT_TRUE(Open(2));  // X$Field
  ASSERT_TRUE(Confirm("R", kRemoveQuestion));
  EXPECT_TRUE(place_->Shows("INDEX.DDF", kIndexLayout,
                            {IndexRecord({1, 1, 0, 0, 4}), IndexRecord({1, 2, 1, 0, 34}), IndexRecord({1, 3, 4, 0, 2}),
                             IndexRecord({2, 5, 0, 0, 5}), IndexRecord({2, 6, 1, 0, 5})}));
  const CommandRun check = place_->CheckKeys();
  EXPECT_EQ(check.status, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Backends, EditorCycleTest, kBothBackends, BackendName);

// A dictionary another tool left with a key number past what the key screen
// enters (1000), loaded from a text: the load notes it, and amending the
// key with Enter at every input but the flags keeps it through U.
class StoredKeyNumberTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    QW_REQUIRE_BACKEND(GetParam());
    place_ = std::make_unique<DictionaryPlace>(GetParam());
  }
  std::unique_ptr<DictionaryPlace> place_;
};

TEST_P(StoredKeyNumberTest, EnterOnTheKeyScreenKeepsKey1000) {
  qw::testing::TempDir texts;
  const std::string text = texts.File("dictionary.json");
  qw::testing::WriteBytes(text, R"({
  "definitions": [
    {"description": "ITEMS", "location": "items.dat", "flags": 0, "reserved": "reserved__", "fields": [
      {"name": "code", "type": 0, "size": 4, "decimals": 0, "offset": 0, "flags": 0}
    ]}
  ],
  "keys": [
    {"file": 1, "definition": "ITEMS", "field": 1, "name": "code", "number": 1000, "part": 0, "flags": 4}
  ]
}
)");
  const std::string target =
      place_->OnServer() ? "--server " + ShellQuoted(place_->Conninfo()) : ShellQuoted(place_->Directory());
  const CommandRun load = RunCommand(std::string(QW_LOAD) + " " + target + " " + ShellQuoted(text) + " 2>&1");
  ASSERT_EQ(load.status, 0) << load.out;
  EXPECT_NE(load.out.find("key segment 1 (ITEMS, code): number 1000 is not 0 to 119, which the key screen "
                          "enters: kept"),
            std::string::npos)
      << load.out;

  std::unique_ptr<PtySession> session = place_->Start(kDate);
  ASSERT_TRUE(ReachFileSelection(*session));
  ASSERT_TRUE(OpenListed(*session, 2));  // ITEMS
  session->Send("K");
  const std::string keysPrompt = "KEYS: (A)MEND SEGMENT, <INS> INSERT, <DEL> DELETE or <ESC> TO RETURN";
  ASSERT_TRUE(WaitForStatus(*session, keysPrompt));
  EXPECT_EQ(session->Text(10, 5, 6), "  1000") << session->Dump();
  session->Send("A");
  ASSERT_TRUE(WaitForInput(*session, "ENTER KEY NUMBER (0-119) - <ENTER> KEEPS 1000", 10, 8));
  session->Send(kEnter);
  ASSERT_TRUE(WaitForInput(*session, "ENTER KEY PART (0-99)", 10, 17));
  session->Send(kEnter);
  ASSERT_TRUE(WaitForStatus(*session, kFieldListStatus));
  session->Send(kEnter);
  ASSERT_TRUE(WaitForInput(*session, kFlagsPrompt, 10, 47));
  session->Send("d" + kEnter);
  ASSERT_TRUE(WaitForStatus(*session, keysPrompt));
  EXPECT_EQ(session->Text(10, 5, 6), "  1000") << session->Dump();
  session->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session, kGridPrompt));
  session->Send("U");
  ASSERT_TRUE(WaitForStatus(*session, kUpdateQuestion));
  session->Send("Y");
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt, kPatience));
  EXPECT_TRUE(place_->Shows("INDEX.DDF", kIndexLayout, {IndexRecord({1, 1, 1000, 0, 5})}));
  const CommandRun check = place_->CheckKeys();
  EXPECT_EQ(check.status, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Backends, StoredKeyNumberTest, kBothBackends, BackendName);

// The key flags on the key screen, as a user sets them in a terminal: X$Field's
// key 3 part 0 shows 22 as MOD SEG and the unnamed 4; D sets duplicates
// allowed, M clears modifiable, "?" changes nothing, and U stores the
// flags so set, the unnamed bit kept.
TEST(KeyFlagsOnFiles, ToggledByLetterAndStoredByUpdate) {
  DictionaryPlace place(Backend::kLocal);
  std::unique_ptr<PtySession> session = place.Start(kDate);
  ASSERT_TRUE(ReachFileSelection(*session));
  ASSERT_TRUE(OpenListed(*session, 2));  // X$Field
  session->Send("K");
  const std::string keysPrompt = "KEYS: (A)MEND SEGMENT, <INS> INSERT, <DEL> DELETE or <ESC> TO RETURN";
  ASSERT_TRUE(WaitForStatus(*session, keysPrompt));
  auto flagsShow = [&](const std::string& cells) {
    if (session->WaitUntil([&] { return session->Text(13, 47, 25) == cells; }, kPatience)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "flags not \"" << cells << "\":\n" << session->Dump();
  };
  EXPECT_TRUE(flagsShow("   22     MOD SEG      +4"));
  session->Send(kDown + kDown + kDown + "A");  // key 3 part 0, on Xe$File
  ASSERT_TRUE(WaitForInput(*session, "ENTER KEY NUMBER (0-119)", 13, 8));
  session->Send(kEnter);
  ASSERT_TRUE(WaitForInput(*session, "ENTER KEY PART (0-99)", 13, 17));
  session->Send(kEnter);
  ASSERT_TRUE(WaitForStatus(*session, kFieldListStatus));
  session->Send(kEnter);  // the list opens on the segment's field
  ASSERT_TRUE(WaitForInput(*session, kFlagsPrompt, 13, 47));
  session->Send("d");
  ASSERT_TRUE(flagsShow("   23 DUP MOD SEG      +4"));
  session->Send("M");
  ASSERT_TRUE(flagsShow("   21 DUP     SEG      +4"));
  session->Send("?");
  ASSERT_TRUE(WaitForInput(*session, kFlagsPrompt, 13, 47));
  EXPECT_TRUE(flagsShow("   21 DUP     SEG      +4")) << "? wipes nothing";
  session->Send(kEnter);
  ASSERT_TRUE(WaitForStatus(*session, keysPrompt));
  EXPECT_EQ(session->Text(13, 23, 7), "Xe$File") << session->Dump();
  session->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session, kGridPrompt));
  session->Send("U");
  ASSERT_TRUE(WaitForStatus(*session, kUpdateQuestion));
  session->Send("Y");
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt, kPatience));
  EXPECT_TRUE(place.Shows("INDEX.DDF", kIndexLayout,
                          {IndexRecord({1, 1, 0, 0, 4}), IndexRecord({1, 2, 1, 0, 34}), IndexRecord({2, 5, 0, 0, 4}),
                           IndexRecord({2, 6, 1, 0, 5}), IndexRecord({2, 7, 2, 0, 35}), IndexRecord({2, 6, 3, 0, 21}),
                           IndexRecord({2, 7, 3, 1, 34}), IndexRecord({3, 13, 0, 0, 5}),
                           IndexRecord({3, 14, 1, 0, 5})}));
}

}  // namespace
}  // namespace qw::e2e

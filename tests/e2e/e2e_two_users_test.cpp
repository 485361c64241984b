// Two quillwork programs on one dictionary, each in a terminal of its own,
// as two users in one directory meet it: one writes while the other edits.
// Renumbering by the other is no conflict: the edit is written where its
// definition stands now. A change of the definition itself, its removal, or
// a description taken meanwhile refuses the write with a message, keeps the
// edit, and leaves the files as the other user left them. A list drawn
// before the other's write opens the definition picked from it.
//
// Every case runs twice: both programs on record files in one directory
// (Local), and both with --server on one schema of the test server (Server),
// each program then in a directory of its own.
#include <gtest/gtest.h>

#include "e2e_backend.h"
#include "e2e_dictionary.h"

namespace qw::e2e {
namespace {

const std::string kDate = "2025-06-02 10:20:05";
const std::string kEnd = "\x1b[F";
const std::string kUpdateQuestion = "UPDATE DDF ? (Y/N)";
const std::string kRemoveQuestion = "REMOVE DDF ENTRY ? (Y/N)";
const std::string kWriteOver = "CHANGED BY ANOTHER USER - WRITE OVER IT ? (Y/N)";
const std::string kRemoveOver = "CHANGED BY ANOTHER USER - REMOVE IT ? (Y/N)";
const std::string kChanged = "DEFINITION CHANGED BY ANOTHER USER - NOTHING WRITTEN";
const std::string kRemoved = "DEFINITION REMOVED OR RENAMED BY ANOTHER USER - NOTHING WRITTEN";

// One user: quillwork on the shared dictionary, with the keys a user types.
class User {
 public:
  explicit User(const DictionaryPlace& place) : session_(place.Start(kDate)) {}

  ::testing::AssertionResult AtSelection() { return WaitForStatus(*session_, kSelectionPrompt, kPatience); }

  // In the file selection (Add, X$Field, X$File, X$Index while the seeded
  // dictionary stands): list line `line` opened, the prompt.
  ::testing::AssertionResult Open(int line) {
    if (auto r = AtSelection(); !r) return r;
    return OpenListed(*session_, line);
  }

  ::testing::AssertionResult Type(const std::string& keys, const std::string& status, int row, int column) {
    session_->Send(keys);
    return WaitForInput(*session_, status, row, column);
  }

  // At the prompt: a line appended after the last one, shown on `row`.
  ::testing::AssertionResult Append(int row, const GridLine& line) {
    if (auto r = Type(kEnd + kDown, kNamePrompt, row, 5); !r) return r;
    if (auto r = Type(line.name + kEnter, kTypePrompt, row, 43); !r) return r;
    if (auto r = Type(std::to_string(line.type) + kEnter, kSizePrompt, row, 59); !r) return r;
    if (auto r = Type(std::to_string(line.size) + kEnter, kDecimalsPrompt, row, 75); !r) return r;
    if (auto r = Type(std::to_string(line.decimals) + kEnter, kNamePrompt, row + 1, 5); !r) return r;
    session_->Send(kEsc);
    return WaitForStatus(*session_, kGridPrompt);
  }

  // At the prompt: the names of lines 1 to names.size() retyped, the rest
  // of each line kept.
  ::testing::AssertionResult Rename(const std::vector<std::string>& names) {
    if (auto r = Type("A", kNamePrompt, 10, 5); !r) return r;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int row = 10 + static_cast<int>(i);
      if (auto r = Type(names[i] + kEnter, kTypePrompt, row, 43); !r) return r;
      if (auto r = Type(kEnter, kSizePrompt, row, 59); !r) return r;
      if (auto r = Type(kEnter, kDecimalsPrompt, row, 75); !r) return r;
      if (auto r = Type(kEnter, kNamePrompt, row + 1, 5); !r) return r;
    }
    session_->Send(kEsc);
    return WaitForStatus(*session_, kGridPrompt);
  }

  // `command` at the prompt, `question` asked, `answer` given.
  ::testing::AssertionResult Answer(const std::string& command, const std::string& question,
                                    const std::string& answer = "Y") {
    session_->Send(command);
    if (auto r = WaitForStatus(*session_, question); !r) return r;
    session_->Send(answer);
    return ::testing::AssertionSuccess();
  }

  // The write went through: the selection of a new cycle.
  ::testing::AssertionResult Writes(const std::string& command, const std::string& question) {
    if (auto r = Answer(command, question); !r) return r;
    return AtSelection();
  }

  // The write was refused with `message` in the red box; the prompt again.
  ::testing::AssertionResult Refused(const std::string& command, const std::string& question,
                                     const std::string& message) {
    if (auto r = Answer(command, question); !r) return r;
    if (!BoxShows(*session_, message)) {
      return ::testing::AssertionFailure() << "no box \"" << message << "\":\n" << session_->Dump();
    }
    return WaitForStatus(*session_, kGridPrompt);
  }

  // Abandons the edit at the prompt and leaves the program.
  ::testing::AssertionResult Leave() {
    session_->Send(kEsc);
    if (auto r = WaitForStatus(*session_, "ABORT DDF EDIT ? (Y/N)"); !r) return r;
    session_->Send("Y");
    return Quit();
  }

  // Esc in the selection: the program ends with status 0.
  ::testing::AssertionResult Quit() {
    if (auto r = AtSelection(); !r) return r;
    session_->Send(kEsc);
    const auto status = session_->WaitExit(kPatience);
    if (!status || status->code != 0) return ::testing::AssertionFailure() << "no clean end:\n" << session_->Dump();
    return ::testing::AssertionSuccess();
  }

  PtySession& session() { return *session_; }

 private:
  std::unique_ptr<PtySession> session_;
};

class TwoUsersTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    QW_REQUIRE_BACKEND(GetParam());
    place_ = std::make_unique<DictionaryPlace>(GetParam());
    ASSERT_NO_FATAL_FAILURE(place_->BuildSeeded());
    a_ = std::make_unique<User>(*place_);
    b_ = std::make_unique<User>(*place_);
  }

  // The dictionary holds exactly these records and passes the check, its key
  // segments on their fields.
  void ExpectDictionary(const std::vector<std::string>& files, const std::vector<std::string>& fields) {
    EXPECT_TRUE(place_->Shows("FILE.DDF", kFileLayout, files));
    EXPECT_TRUE(place_->Shows("FIELD.DDF", kFieldLayout, fields));
    const CommandRun check = place_->CheckKeys();
    EXPECT_EQ(check.status, 0) << check.out;
    for (User* user : {a_.get(), b_.get()}) EXPECT_FALSE(qw::testing::Exists(place_->ErrorLog(user->session())));
  }

  std::unique_ptr<DictionaryPlace> place_;
  std::unique_ptr<User> a_, b_;
};

// The seeded field records of `file` with new ids from `firstId`, file
// number `fileNo` and the names `names` where given.
std::vector<std::string> SeedFields(int file, int firstId, int fileNo, const std::vector<std::string>& names = {}) {
  std::vector<std::string> records;
  std::size_t i = 0;
  for (const SeedField& f : kSeedFields) {
    if (f.file != file) continue;
    const std::string name = i < names.size() ? names[i] : f.name;
    records.push_back(FieldRecord(firstId++, fileNo, name, f.type, f.offset, f.size));
    ++i;
  }
  return records;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_P(TwoUsersTest, RenamesAfterTheOtherGrewAnEarlierDefinitionGoWhereTheFieldsStandNow) {
  ASSERT_TRUE(a_->Open(4));  // X$Index, fields 13 to 17
  ASSERT_TRUE(b_->Open(3));  // X$File
  ASSERT_TRUE(b_->Append(14, {"ADDED1", 0, 5, 0}));
  ASSERT_TRUE(b_->Append(15, {"ADDED2", 0, 6, 0}));
  ASSERT_TRUE(b_->Writes("U", kUpdateQuestion));
  ASSERT_TRUE(a_->Rename({"R1", "R2", "R3", "R4", "R5"}));
  ASSERT_TRUE(a_->Writes("U", kUpdateQuestion));
  ExpectDictionary(SeedFileRecords(),
                   Concat({SeedFields(1, 1, 1), {FieldRecord(5, 1, "ADDED1", 0, 87, 5), FieldRecord(6, 1, "ADDED2", 0, 92, 6)},
                           SeedFields(2, 7, 2), SeedFields(3, 15, 3, {"R1", "R2", "R3", "R4", "R5"})}));
  EXPECT_TRUE(a_->Quit());
  EXPECT_TRUE(b_->Quit());
}

TEST_P(TwoUsersTest, ANewDescriptionAfterTheOtherRemovedAnEarlierDefinitionGoesOntoItsOwnRecord) {
  ASSERT_TRUE(a_->Open(2));  // X$Field
  ASSERT_TRUE(a_->Type("C", kDescriptionPrompt, 4, 12));
  ASSERT_TRUE(a_->Type("FIELDS TABLE" + kEnter, kLocationPrompt, 6, 12));
  a_->session().Send(kEnter);
  ASSERT_TRUE(WaitForStatus(a_->session(), kGridPrompt));
  ASSERT_TRUE(b_->Open(3));  // X$File
  ASSERT_TRUE(b_->Writes("R", kRemoveQuestion));
  ASSERT_TRUE(a_->Writes("U", kUpdateQuestion));
  ExpectDictionary({FileRecord(1, "FIELDS TABLE", "field.ddf", 16), FileRecord(2, "X$Index", "index.ddf", 16)},
                   Concat({SeedFields(2, 1, 1), SeedFields(3, 9, 2)}));
  EXPECT_TRUE(a_->Quit());
  EXPECT_TRUE(b_->Quit());
}

TEST_P(TwoUsersTest, TheSecondOfTwoAppendsIsToldAndWritesNothingUntilItWritesOver) {
  ASSERT_TRUE(a_->Open(2));
  ASSERT_TRUE(b_->Open(2));
  ASSERT_TRUE(a_->Append(18, {"AAA", 0, 4, 0}));
  ASSERT_TRUE(a_->Writes("U", kUpdateQuestion));
  ASSERT_TRUE(b_->Append(18, {"BBB", 0, 3, 0}));
  ASSERT_TRUE(b_->Refused("U", kUpdateQuestion, kChanged));
  const std::vector<std::string> aWrote =
      Concat({SeedFields(1, 1, 1), SeedFields(2, 5, 2), {FieldRecord(13, 2, "AAA", 0, 32, 4)}, SeedFields(3, 14, 3)});
  ExpectDictionary(SeedFileRecords(), aWrote);

  // N keeps the edit at the prompt; Y writes it over the other's.
  ASSERT_TRUE(b_->Answer("U", kWriteOver, "N"));
  ASSERT_TRUE(WaitForStatus(b_->session(), kGridPrompt));
  ASSERT_TRUE(b_->Writes("U", kWriteOver));
  ExpectDictionary(SeedFileRecords(), Concat({SeedFields(1, 1, 1), SeedFields(2, 5, 2),
                                              {FieldRecord(13, 2, "BBB", 0, 32, 3)}, SeedFields(3, 14, 3)}));
  EXPECT_TRUE(a_->Quit());
  EXPECT_TRUE(b_->Quit());
}

TEST_P(TwoUsersTest, RenamesOfTwoLinesOfOneDefinitionLoseNeither) {
  ASSERT_TRUE(a_->Open(2));
  ASSERT_TRUE(b_->Open(2));
  ASSERT_TRUE(a_->Rename({"A ID"}));
  ASSERT_TRUE(a_->Writes("U", kUpdateQuestion));
  ASSERT_TRUE(b_->Type(kDown + "A", kNamePrompt, 11, 5));
  ASSERT_TRUE(b_->Type("B FILE" + kEnter, kTypePrompt, 11, 43));
  ASSERT_TRUE(b_->Type(kEsc, kNamePrompt, 11, 5));
  b_->session().Send(kEsc);
  ASSERT_TRUE(WaitForStatus(b_->session(), kGridPrompt));
  ASSERT_TRUE(b_->Refused("U", kUpdateQuestion, kChanged));
  ASSERT_TRUE(b_->Leave());
  ExpectDictionary(SeedFileRecords(), Concat({SeedFields(1, 1, 1), SeedFields(2, 5, 2, {"A ID"}), SeedFields(3, 13, 3)}));
  EXPECT_TRUE(a_->Quit());
}

TEST_P(TwoUsersTest, AnUpdateOfADefinitionTheOtherRemovedIsRefusedAtOnce) {
  ASSERT_TRUE(a_->Open(2));
  ASSERT_TRUE(a_->Append(18, {"AAA", 0, 4, 0}));
  ASSERT_TRUE(b_->Open(2));
  ASSERT_TRUE(b_->Writes("R", kRemoveQuestion));
  ASSERT_TRUE(a_->Refused("U", kUpdateQuestion, kRemoved));
  const std::vector<std::string> bLeft = Concat({SeedFields(1, 1, 1), SeedFields(3, 5, 2)});
  const std::vector<std::string> files = {FileRecord(1, "X$File", "file.ddf", 16), FileRecord(2, "X$Index", "index.ddf", 16)};
  ExpectDictionary(files, bLeft);
  // And the other user is not kept waiting meanwhile.
  ASSERT_TRUE(b_->Open(2));  // X$File
  ASSERT_TRUE(b_->Writes("U", kUpdateQuestion));
  ExpectDictionary(files, bLeft);
  ASSERT_TRUE(a_->Leave());
  EXPECT_TRUE(b_->Quit());
}

TEST_P(TwoUsersTest, AnUnchangedUpdateAfterTheOtherRemovedAnEarlierDefinitionKeepsTheEdit) {
  ASSERT_TRUE(a_->Open(2));  // X$Field, file 2
  ASSERT_TRUE(b_->Open(3));  // X$File, file 1
  ASSERT_TRUE(b_->Writes("R", kRemoveQuestion));
  ASSERT_TRUE(a_->Writes("U", kUpdateQuestion));
  ExpectDictionary({FileRecord(1, "X$Field", "field.ddf", 16), FileRecord(2, "X$Index", "index.ddf", 16)},
                   Concat({SeedFields(2, 1, 1), SeedFields(3, 9, 2)}));
  EXPECT_TRUE(a_->Quit());
  EXPECT_TRUE(b_->Quit());
}

// The list stays as it was drawn while the other removes a definition
// before the picked one: Enter opens the one picked, where it stands now.
TEST_P(TwoUsersTest, APickAfterTheOtherRemovedAnEarlierDefinitionOpensTheDefinitionPicked) {
  ASSERT_TRUE(a_->AtSelection());
  ASSERT_TRUE(b_->Open(3));  // X$File
  ASSERT_TRUE(b_->Writes("R", kRemoveQuestion));
  ASSERT_TRUE(OpenListed(a_->session(), 2));  // X$Field, as the list still shows
  EXPECT_EQ(a_->session().Text(4, 12, 20), "X$Field             ") << a_->session().Dump();
  EXPECT_EQ(a_->session().Text(10, 5, 5), "Xe$Id") << a_->session().Dump();
  ASSERT_TRUE(a_->Append(18, {"AAA", 0, 4, 0}));
  ASSERT_TRUE(a_->Writes("U", kUpdateQuestion));
  ExpectDictionary({FileRecord(1, "X$Field", "field.ddf", 16), FileRecord(2, "X$Index", "index.ddf", 16)},
                   Concat({SeedFields(2, 1, 1), {FieldRecord(9, 1, "AAA", 0, 32, 4)}, SeedFields(3, 10, 2)}));
  EXPECT_TRUE(a_->Quit());
  EXPECT_TRUE(b_->Quit());
}

// A pick of a definition the other removed meanwhile is told, and the list
// drawn again shows what stands now.
TEST_P(TwoUsersTest, APickOfADefinitionTheOtherRemovedIsToldAndListedAfresh) {
  ASSERT_TRUE(a_->AtSelection());
  ASSERT_TRUE(b_->Open(4));  // X$Index
  ASSERT_TRUE(b_->Writes("R", kRemoveQuestion));
  for (int i = 1; i < 4; ++i) a_->session().Send(kDown);
  ASSERT_TRUE(a_->session().WaitUntil([&] { return a_->session().At(8, 58).Attribute() == kWindowColour; }, kPatience))
      << a_->session().Dump();
  a_->session().Send(kEnter);
  EXPECT_TRUE(BoxShows(a_->session(), kRemoved)) << a_->session().Dump();
  ASSERT_TRUE(a_->AtSelection());
  EXPECT_EQ(a_->session().Text(7, 58, 7), "X$File ") << a_->session().Dump();
  EXPECT_EQ(a_->session().Text(8, 58, 7).find("X$Index"), std::string::npos) << a_->session().Dump();
  ExpectDictionary({FileRecord(1, "X$File", "file.ddf", 16), FileRecord(2, "X$Field", "field.ddf", 16)},
                   Concat({SeedFields(1, 1, 1), SeedFields(2, 5, 2)}));
  EXPECT_TRUE(a_->Quit());
  EXPECT_TRUE(b_->Quit());
}

// C with the description kept after the other removed an earlier
// definition: the description is the definition's own, the location comes.
TEST_P(TwoUsersTest, KeepingTheDescriptionWithCAfterTheOtherRemovedAnEarlierDefinitionAsksTheLocation) {
  ASSERT_TRUE(a_->Open(2));  // X$Field, file 2
  ASSERT_TRUE(b_->Open(3));  // X$File, file 1
  ASSERT_TRUE(b_->Writes("R", kRemoveQuestion));
  ASSERT_TRUE(a_->Type("C", kDescriptionPrompt, 4, 12));
  ASSERT_TRUE(a_->Type(kEnter, kLocationPrompt, 6, 12));
  a_->session().Send("moved.ddf" + kEnter);
  ASSERT_TRUE(WaitForStatus(a_->session(), kGridPrompt));
  ASSERT_TRUE(a_->Writes("U", kUpdateQuestion));
  ExpectDictionary({FileRecord(1, "X$Field", "moved.ddf", 16), FileRecord(2, "X$Index", "index.ddf", 16)},
                   Concat({SeedFields(2, 1, 1), SeedFields(3, 9, 2)}));
  EXPECT_TRUE(a_->Quit());
  EXPECT_TRUE(b_->Quit());
}

TEST_P(TwoUsersTest, ARemovalAfterTheOtherRenumberedRemovesTheDefinitionWhereItStands) {
  ASSERT_TRUE(a_->Open(4));  // X$Index
  ASSERT_TRUE(b_->Open(3));  // X$File
  ASSERT_TRUE(b_->Append(14, {"ADDED1", 0, 5, 0}));
  ASSERT_TRUE(b_->Writes("U", kUpdateQuestion));
  ASSERT_TRUE(a_->Writes("R", kRemoveQuestion));
  ExpectDictionary({FileRecord(1, "X$File", "file.ddf", 16), FileRecord(2, "X$Field", "field.ddf", 16)},
                   Concat({SeedFields(1, 1, 1), {FieldRecord(5, 1, "ADDED1", 0, 87, 5)}, SeedFields(2, 6, 2)}));
  EXPECT_TRUE(a_->Quit());
  EXPECT_TRUE(b_->Quit());
}

TEST_P(TwoUsersTest, ARemovalOfADefinitionTheOtherChangedIsRefused) {
  ASSERT_TRUE(a_->Open(4));  // X$Index
  ASSERT_TRUE(b_->Open(4));
  ASSERT_TRUE(b_->Rename({"B FILE"}));
  ASSERT_TRUE(b_->Writes("U", kUpdateQuestion));
  ASSERT_TRUE(a_->Refused("R", kRemoveQuestion, kChanged));
  ASSERT_TRUE(a_->Answer("R", kRemoveOver, "N"));
  ASSERT_TRUE(WaitForStatus(a_->session(), kGridPrompt));
  ASSERT_TRUE(a_->Leave());
  ExpectDictionary(SeedFileRecords(), Concat({SeedFields(1, 1, 1), SeedFields(2, 5, 2), SeedFields(3, 13, 3, {"B FILE"})}));
  EXPECT_TRUE(b_->Quit());
}

TEST_P(TwoUsersTest, TwoNewDefinitionsOfOneDescriptionOneWinsTheOtherIsTold) {
  for (User* user : {a_.get(), b_.get()}) {
    ASSERT_TRUE(user->AtSelection());
    ASSERT_TRUE(OpenDescriptionEntry(user->session()));
    ASSERT_TRUE(user->Type("CLIENTS" + kEnter, kLocationPrompt, 6, 12));
    ASSERT_TRUE(user->Type((user == a_.get() ? "a.dat" : "b.dat") + kEnter, kNamePrompt, 10, 5));
    ASSERT_TRUE(user->Type("CODE" + kEnter, kTypePrompt, 10, 43));
    ASSERT_TRUE(user->Type("1" + kEnter, kSizePrompt, 10, 59));
    ASSERT_TRUE(user->Type((user == a_.get() ? "4" : "6") + kEnter, kDecimalsPrompt, 10, 75));
    ASSERT_TRUE(user->Type(kEnter, kNamePrompt, 11, 5));
    user->session().Send(kEsc);
    ASSERT_TRUE(WaitForStatus(user->session(), kGridPrompt));
  }
  ASSERT_TRUE(a_->Writes("U", kUpdateQuestion));
  ASSERT_TRUE(b_->Refused("U", kUpdateQuestion, "FILE ALREADY EXISTS !!!"));
  ASSERT_TRUE(b_->Leave());
  ExpectDictionary(Concat({SeedFileRecords(), {FileRecord(4, "CLIENTS", "a.dat", 0)}}),
                   Concat({SeedFieldRecords(), {FieldRecord(18, 4, "CODE", 1, 0, 4)}}));
  EXPECT_TRUE(a_->Quit());
}

// A and C edit X$Index and B removes it; A and C are told, and both write
// over the removal, A first. A's edit is stored anew, and C's, which never
// loaded that definition, leaves it alone: stored beside it under a
// description of its own, or refused as a new definition is when it kept
// the description A's now has.
TEST_P(TwoUsersTest, TwoWritesOverOneRemovalKeepTheFirstAndStoreTheSecondBesideIt) {
  struct Case {
    const char* name;
    std::string description;  // C's, typed with C; empty: C appends a line instead
  };
  const Case cases[] = {{"C's description its own", "Y$Index"}, {"C's description kept", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) {
      place_ = std::make_unique<DictionaryPlace>(GetParam());
      ASSERT_NO_FATAL_FAILURE(place_->BuildSeeded());
      a_ = std::make_unique<User>(*place_);
      b_ = std::make_unique<User>(*place_);
    }
    User third(*place_);
    ASSERT_TRUE(a_->Open(4));  // X$Index, fields 13 to 17
    ASSERT_TRUE(a_->Append(15, {"ANEW", 0, 4, 0}));
    ASSERT_TRUE(third.Open(4));
    if (c.description.empty()) {
      ASSERT_TRUE(third.Append(15, {"CNEW", 0, 3, 0}));
    } else {
      ASSERT_TRUE(third.Type("C", kDescriptionPrompt, 4, 12));
      ASSERT_TRUE(third.Type(c.description + kEnter, kLocationPrompt, 6, 12));
      third.session().Send(kEnter);
      ASSERT_TRUE(WaitForStatus(third.session(), kGridPrompt));
    }
    ASSERT_TRUE(b_->Open(4));
    ASSERT_TRUE(b_->Writes("R", kRemoveQuestion));
    ASSERT_TRUE(a_->Refused("U", kUpdateQuestion, kRemoved));
    ASSERT_TRUE(third.Refused("U", kUpdateQuestion, kRemoved));
    ASSERT_TRUE(a_->Writes("U", kWriteOver));

    std::vector<std::string> files = SeedFileRecords();
    std::vector<std::string> fields =
        Concat({SeedFieldRecords(), {FieldRecord(18, 3, "ANEW", 0, 10, 4)}});
    if (c.description.empty()) {
      ASSERT_TRUE(third.Refused("U", kWriteOver, "FILE ALREADY EXISTS !!!"));
      ASSERT_TRUE(third.Leave());
    } else {
      ASSERT_TRUE(third.Writes("U", kWriteOver));
      files.push_back(FileRecord(4, c.description, "index.ddf", 16));
      fields = Concat({fields, SeedFields(3, 19, 4)});
      ASSERT_TRUE(third.Quit());
    }
    ExpectDictionary(files, fields);
    EXPECT_FALSE(qw::testing::Exists(place_->ErrorLog(third.session())));
    ASSERT_TRUE(a_->Quit());
    ASSERT_TRUE(b_->Quit());
  }
}

// A grow of X$File, whose later fields then walk down, and a removal of
// X$Field, whose later fields walk up, answered at one moment, round after
// round on a fresh dictionary: one write goes first, the other goes where
// the dictionary stands then, and both land every round.
TEST_P(TwoUsersTest, AGrowAndARemovalAnsweredAtOnceBothLandEveryRound) {
  constexpr int kRounds = 6;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 1) {
      place_ = std::make_unique<DictionaryPlace>(GetParam());
      ASSERT_NO_FATAL_FAILURE(place_->BuildSeeded());
      a_ = std::make_unique<User>(*place_);
      b_ = std::make_unique<User>(*place_);
    }
    ASSERT_TRUE(a_->Open(3));  // X$File
    ASSERT_TRUE(a_->Append(14, {"ADDED", 0, 5, 0}));
    ASSERT_TRUE(b_->Open(2));  // X$Field
    a_->session().Send("U");
    ASSERT_TRUE(WaitForStatus(a_->session(), kUpdateQuestion));
    b_->session().Send("R");
    ASSERT_TRUE(WaitForStatus(b_->session(), kRemoveQuestion));
    a_->session().Send("Y");
    b_->session().Send("Y");
    // Neither write ever waits for a row the other holds; looked at while
    // the writes run.
    int rowWaits = 0;
    for (User* user : {a_.get(), b_.get()}) {
      user->session().WaitUntil(
          [&] {
            rowWaits += place_->RowWaiters();
            return StatusIs(user->session(), kSelectionPrompt);
          },
          kPatience);
    }
    EXPECT_EQ(rowWaits, 0) << "a write waited for a row of the other";
    ASSERT_TRUE(a_->AtSelection());
    ASSERT_TRUE(b_->AtSelection());
    ExpectDictionary({FileRecord(1, "X$File", "file.ddf", 16), FileRecord(2, "X$Index", "index.ddf", 16)},
                     Concat({SeedFields(1, 1, 1), {FieldRecord(5, 1, "ADDED", 0, 87, 5)}, SeedFields(3, 6, 2)}));
    ASSERT_TRUE(a_->Quit());
    ASSERT_TRUE(b_->Quit());
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, TwoUsersTest, kBothBackends, BackendName);

}  // namespace
}  // namespace qw::e2e

// Another user writing the dictionary while this one edits a definition.
// Renumbering is no conflict: the edit goes where the definition stands
// now, as if it had been made after the other change. A change of the
// definition itself refuses the write, keeps the edit, and lets the next U
// or R write over it. The other user's write happens between two keys of
// the script, through opens of its own.
#include <sys/stat.h>

#include "dictionary/dictionary_check.h"
#include "dictionary_model.h"
#include "editor/writes.h"
#include "editor_fixture.h"

namespace qw::testing {
namespace {

const std::string kChanged = "DEFINITION CHANGED BY ANOTHER USER - NOTHING WRITTEN";
const std::string kRemoved = "DEFINITION REMOVED OR RENAMED BY ANOTHER USER - NOTHING WRITTEN";
const std::string kWriteOver = "CHANGED BY ANOTHER USER - WRITE OVER IT ? (Y/N)";
const std::string kRemoveOver = "CHANGED BY ANOTHER USER - REMOVE IT ? (Y/N)";
const std::string kUpdateQuestion = "UPDATE DDF ? (Y/N)";
const std::string kRemoveQuestion = "REMOVE DDF ENTRY ? (Y/N)";

// The selection lists Add, X$Field, X$File, X$Index.
const std::vector<std::string> kOpenField = {kDown, kEnterKey};
const std::vector<std::string> kOpenIndex = {kDown, kDown, kDown, kEnterKey};

using Change = std::function<void(DictionaryModel&)>;

// The definition `name` of the model with `edit` applied to its header and
// lines, stored back as an update loaded under `name` would store it.
void Edit(DictionaryModel& model, const std::string& name,
          const std::function<void(FileRecordValues&, std::vector<FieldLine>&)>& edit) {
  FileRecordValues header;
  std::vector<FieldLine> lines;
  ModelDefinition* definition = model.Find(name);
  ASSERT_NE(definition, nullptr) << name;
  Unpack(*definition, header, lines);
  edit(header, lines);
  model.Update(name, header, lines);
}

void AddLine(DictionaryModel& model, const std::string& name, const std::string& field, std::int16_t size) {
  Edit(model, name, [&](FileRecordValues&, std::vector<FieldLine>& lines) { lines.push_back({field, 0, size, 0, 0}); });
}

void Rename(DictionaryModel& model, const std::string& name, std::size_t line, const std::string& to) {
  Edit(model, name, [&](FileRecordValues&, std::vector<FieldLine>& lines) { lines[line].Name = to; });
}

// Keys that append a line of type 0 at the end of the grid and return to
// the prompt.
std::vector<std::string> AppendLine(const std::string& name, const std::string& size) {
  return {kEnd, kDown, name, kEnterKey, kEnterKey, size, kEnterKey, kEnterKey, kEscKey};
}

class TwoUsersTest : public EditorTest {
 protected:
  TwoUsersTest() {
    keys.OnWait([this] {
      RecordBox();
      RecordQuestion();
      if (pending && clock.MonotonicMillis() >= changeAtMs) {
        pending = false;
        otherUser();
      }
    });
  }

  // Types `keys`, each key a separate step.
  void Type(const std::vector<std::string>& script) {
    for (const std::string& key : script) Keys({key});
  }

  // After the keys scripted so far: the other user's change, applied to
  // `model` and written to the files.
  void OtherUser(const Change& change) {
    changeAtMs = keys.LastDueMs() + 25;
    pending = true;
    otherUser = [this, change] {
      change(model);
      model.Write();
    };
  }

  // Notes each question the status line asks, once for each time it asks.
  void RecordQuestion() {
    const std::string status = Trim(RowText(24));
    if (status != lastStatus && status.find("(Y/N)") != std::string::npos) questions.push_back(status);
    lastStatus = status;
  }

  // Runs the editor and checks that the dictionary holds its numbering.
  void Run() {
    RunEditor();
    EXPECT_FALSE(pending) << "the other user's change never came";
    EXPECT_EQ(DictionaryFaults(), std::vector<std::string>{}) << "every key segment follows its field";
  }

  // Back to the seeded dictionary, for the next case of a table.
  void SeedAgain() {
    OpenAll();
    seed.Write();
    model = seed;
  }

  // A definition of the seeded dictionary.
  ModelDefinition SeedDefinition(const std::string& name) {
    DictionaryModel copy = seed;
    return *copy.Find(name);
  }

  const DictionaryModel seed = DictionaryModel::Read();
  DictionaryModel model = seed;
  std::vector<std::string> questions;
  std::string lastStatus;
  bool pending = false;
  std::int64_t changeAtMs = 0;
  std::function<void()> otherUser;
};

TEST_F(TwoUsersTest, RenumberingByAnotherUserIsNoConflict) {
  struct Case {
    const char* name;
    std::vector<std::string> open;  // this user, up to the prompt
    Change other;                   // the other user's write
    std::vector<std::string> edit;  // this user, ending with U or R and Y
    Change mine;                    // what this user's write does
  };
  const Case cases[] = {
      {"the fields after grow; all of X$Index renamed",
       kOpenIndex,
       [](DictionaryModel& m) {
         AddLine(m, "X$File", "FILE EXTRA 1", 4);
         AddLine(m, "X$File", "FILE EXTRA 2", 6);
       },
       {"A", "R1", kEnterKey, kEnterKey, kEnterKey, kEnterKey, "R2", kEnterKey, kEnterKey, kEnterKey, kEnterKey, "R3", kEnterKey,
        kEnterKey, kEnterKey, kEnterKey, "R4", kEnterKey, kEnterKey, kEnterKey, kEnterKey, "R5", kEnterKey, kEnterKey, kEnterKey,
        kEnterKey, kEscKey, "U", "y"},
       [](DictionaryModel& m) {
         Edit(m, "X$Index", [](FileRecordValues&, std::vector<FieldLine>& lines) {
           for (std::size_t i = 0; i < lines.size(); ++i) lines[i].Name = "R" + std::to_string(i + 1);
         });
       }},
      {"the file before removed; a description changed with C",
       kOpenField,
       [](DictionaryModel& m) { m.Remove("X$File"); },
       {"C", "FIELDS TABLE", kEnterKey, kEnterKey, "U", "y"},
       [](DictionaryModel& m) {
         Edit(m, "X$Field", [](FileRecordValues& header, std::vector<FieldLine>&) { header.FileName = "FIELDS TABLE"; });
       }},
      {"the file before removed; C keeps the description, changes the location",
       kOpenField,
       [](DictionaryModel& m) { m.Remove("X$File"); },
       {"C", kEnterKey, "moved.ddf", kEnterKey, "U", "y"},
       [](DictionaryModel& m) {
         Edit(m, "X$Field", [](FileRecordValues& header, std::vector<FieldLine>&) { header.FileLoc = "moved.ddf"; });
       }},
      {"the file before removed; an update without changes",
       kOpenField,
       [](DictionaryModel& m) { m.Remove("X$File"); },
       {"U", "y"},
       [](DictionaryModel& m) { Edit(m, "X$Field", [](FileRecordValues&, std::vector<FieldLine>&) {}); }},
      {"a new definition after; a line appended",
       kOpenField,
       [](DictionaryModel& m) {
         m.Update("", {0, "CLIENTS", "c.dat", 0, "reserved__"}, {{"CODE", 1, 2, 0, 0}, {"NAME", 0, 30, 0, 0}});
       },
       {kEnd, kDown, "AAA", kEnterKey, kEnterKey, "4", kEnterKey, kEnterKey, kEscKey, "U", "y"},
       [](DictionaryModel& m) { AddLine(m, "X$Field", "AAA", 4); }},
      {"the fields before shrink; X$Index removed",
       kOpenIndex,
       [](DictionaryModel& m) {
         Edit(m, "X$File", [](FileRecordValues&, std::vector<FieldLine>& lines) { lines.pop_back(); });
       },
       {"R", "y"},
       [](DictionaryModel& m) { m.Remove("X$Index"); }},
      {"the file before removed; X$Index removed",
       kOpenIndex,
       [](DictionaryModel& m) { m.Remove("X$File"); },
       {"R", "y"},
       [](DictionaryModel& m) { m.Remove("X$Index"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) SeedAgain();
    const std::string flow = c.edit.back() == "y" && c.edit[c.edit.size() - 2] == "R" ? kRemoveQuestion : kUpdateQuestion;
    boxes.clear();
    questions.clear();
    Type(c.open);
    OtherUser(c.other);
    Type(c.edit);
    Keys({kEscKey});
    Run();
    EXPECT_EQ(boxes, std::vector<std::string>{}) << "the user sees nothing special";
    EXPECT_EQ(questions, std::vector<std::string>{flow});
    c.mine(model);
    EXPECT_TRUE(model.Matches());
    EXPECT_EQ(CheckDictionary(DictionaryPlace::Directory(".")), std::vector<std::string>{});
  }
}

// The list stays as it was drawn while another user writes: Enter opens
// the definition whose description was picked, where it stands now, or
// says it is gone and lists afresh.
TEST_F(TwoUsersTest, TheListOpensTheDefinitionPickedWhereItStandsNow) {
  struct Case {
    const char* name;
    Change other;                      // while this user is at the list
    std::vector<std::string> pick;     // from the list as drawn, up to the prompt
    std::vector<std::string> boxes;
    const char* edited;                // the definition a line is appended to
  };
  const Case cases[] = {
      {"the file before removed; X$Field picked", [](DictionaryModel& m) { m.Remove("X$File"); }, kOpenField, {},
       "X$Field"},
      {"the file before removed; the last picked", [](DictionaryModel& m) { m.Remove("X$File"); }, kOpenIndex, {},
       "X$Index"},
      {"the picked one removed; the fresh list without it",
       [](DictionaryModel& m) { m.Remove("X$Index"); },
       {kDown, kDown, kDown, kEnterKey, kAfterBox, kDown, kDown, kEnterKey},
       {kRemoved},
       "X$File"},
      {"the picked one renamed; the fresh list shows its new description",
       [](DictionaryModel& m) {
         Edit(m, "X$Field", [](FileRecordValues& header, std::vector<FieldLine>&) { header.FileName = "RENAMED"; });
       },
       {kDown, kEnterKey, kAfterBox, kDown, kEnterKey},
       {kRemoved},
       "RENAMED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) SeedAgain();
    boxes.clear();
    questions.clear();
    OtherUser(c.other);
    Type(c.pick);
    Type(AppendLine("AAA", "4"));
    Keys({"U", "y", kEscKey});
    Run();
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(questions, std::vector<std::string>{kUpdateQuestion});
    AddLine(model, c.edited, "AAA", 4);
    EXPECT_TRUE(model.Matches()) << "the line is in " << c.edited;
  }
}

TEST_F(TwoUsersTest, AChangeOfTheDefinitionItselfIsRefusedAndCanBeWrittenOver) {
  struct Case {
    const char* name;
    Change other;
    std::vector<std::string> edit;  // at the prompt of X$Field
    const std::string& box;
  };
  const Case cases[] = {
      {"both append a line", [](DictionaryModel& m) { AddLine(m, "X$Field", "BBB", 3); }, AppendLine("AAA", "4"),
       kChanged},
      {"each renames another line", [](DictionaryModel& m) { Rename(m, "X$Field", 1, "B FILE"); },
       {"A", "A ID", kEnterKey, kEscKey, kEscKey}, kChanged},
      {"the other changes the location",
       [](DictionaryModel& m) {
         Edit(m, "X$Field", [](FileRecordValues& header, std::vector<FieldLine>&) { header.FileLoc = "moved.ddf"; });
       },
       AppendLine("AAA", "4"), kChanged},
      {"the other changes the reserved bytes",
       [](DictionaryModel& m) {
         Edit(m, "X$Field",
              [](FileRecordValues& header, std::vector<FieldLine>&) { header.FileReserved = "changed___"; });
       },
       AppendLine("AAA", "4"), kChanged},
      {"the other changes the decimals of a line",
       [](DictionaryModel& m) {
         Edit(m, "X$Field", [](FileRecordValues&, std::vector<FieldLine>& lines) { lines[1].Decimals = 2; });
       },
       AppendLine("AAA", "4"), kChanged},
      {"the other changes the flags of one of its keys",
       [](DictionaryModel& m) { m.Find("X$Field")->keys.at(0).segment.Flags ^= 1; }, AppendLine("AAA", "4"), kChanged},
      {"the other removes it", [](DictionaryModel& m) { m.Remove("X$Field"); }, AppendLine("AAA", "4"), kRemoved},
      {"the other renames it",
       [](DictionaryModel& m) {
         Edit(m, "X$Field", [](FileRecordValues& header, std::vector<FieldLine>&) { header.FileName = "RENAMED"; });
       },
       AppendLine("AAA", "4"), kRemoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) SeedAgain();
    boxes.clear();
    questions.clear();
    Type(kOpenField);
    OtherUser(c.other);
    Type(c.edit);
    Keys({"U", "y", kAfterBox});
    // Esc at the write-over question keeps the edit; Y writes it.
    Keys({"U", kEscKey, "U", "y", kEscKey});
    Run();
    EXPECT_EQ(boxes, std::vector<std::string>{c.box});
    EXPECT_EQ(questions, (std::vector<std::string>{kUpdateQuestion, kWriteOver, kWriteOver}));

    // What this user wrote over the other's change: the seeded X$Field with
    // this user's edit, where X$Field stands now, or anew after the last.
    FileRecordValues header;
    std::vector<FieldLine> lines;
    Unpack(SeedDefinition("X$Field"), header, lines);
    if (c.edit.front() == "A") {
      lines[0].Name = "A ID";
    } else {
      lines.push_back({"AAA", 0, 4, 0, 0});
    }
    model.Update("X$Field", header, lines);
    EXPECT_TRUE(model.Matches());
    EXPECT_EQ(CheckDictionary(DictionaryPlace::Directory(".")), std::vector<std::string>{});
  }
}

TEST_F(TwoUsersTest, ARemovalOfAChangedDefinitionIsRefusedUntilConfirmed) {
  Type(kOpenIndex);
  OtherUser([](DictionaryModel& m) { Rename(m, "X$Index", 4, "Xi$Bits"); });
  Keys({"R", "y", kAfterBox});
  Keys({"R", "n", "R", "y", kEscKey});
  Run();
  EXPECT_EQ(boxes, std::vector<std::string>{kChanged});
  EXPECT_EQ(questions, (std::vector<std::string>{kRemoveQuestion, kRemoveOver, kRemoveOver}));
  model.Remove("X$Index");
  EXPECT_TRUE(model.Matches());
}

TEST_F(TwoUsersTest, TwoNewDefinitionsOfOneDescriptionOneWins) {
  Keys({kEnterKey, "CLIENTS", kEnterKey, "mine.dat", kEnterKey, "ID", kEnterKey, kEnterKey, "2", kEnterKey, kEnterKey, kEscKey});
  OtherUser([](DictionaryModel& m) { m.Update("", {0, "CLIENTS", "theirs.dat", 0, "reserved__"}, {{"NO", 1, 4, 0, 0}}); });
  Keys({"U", "y", kAfterBox});
  // The edit is kept: a description of its own, and it is stored.
  Keys({"C", "CLIENTS 2", kEnterKey, kEnterKey, "U", "y", kEscKey});
  Run();
  EXPECT_EQ(boxes, std::vector<std::string>{"FILE ALREADY EXISTS !!!"});
  EXPECT_EQ(questions, (std::vector<std::string>{kUpdateQuestion, kUpdateQuestion}));
  model.Update("", {0, "CLIENTS 2", "mine.dat", 0, "reserved__"}, {{"ID", 0, 2, 0, 0}});
  EXPECT_TRUE(model.Matches());
}

// The writes on their own, without the dialogs: a refusal says why, leaves
// the edit as it was and notes the other user's change; written over, the
// edit goes where the definition stands now.
TEST_F(TwoUsersTest, TheWritesSayWhatTheyCameTo) {
  editor.DrawEditorScreen();
  ASSERT_EQ(editor.LoadDefinition("X$Field"), EditorStep::kEnterHeader);
  Editor.Line(1).Name = "MINE";
  Rename(model, "X$Field", 2, "THEIRS");
  model.Remove("X$File");
  model.Write();
  const EditorState before = Editor;

  WriteResult result = editor.writes.WriteUpdate();
  EXPECT_FALSE(result.written);
  EXPECT_EQ(result.message, kChanged);
  EXPECT_EQ(result.next, EditorStep::kCommandPrompt);
  EXPECT_TRUE(model.Matches()) << "nothing written";
  EXPECT_TRUE(Editor.ChangedElsewhere);
  EXPECT_EQ(Editor.FileId, before.FileId) << "the edit is as it was";
  EXPECT_EQ(Editor.FirstFieldId, before.FirstFieldId);
  EXPECT_EQ(Editor.Line(1).Name, "MINE");

  result = editor.writes.WriteUpdate();
  EXPECT_TRUE(result.written);
  EXPECT_EQ(result.next, EditorStep::kStartEditor);
  EXPECT_EQ(Editor.FileId, 1) << "where X$Field stands now";
  EXPECT_EQ(Editor.FirstFieldId, 1);
  FileRecordValues header;
  std::vector<FieldLine> lines;
  Unpack(SeedDefinition("X$Field"), header, lines);
  lines[0].Name = "MINE";
  model.Update("X$Field", header, lines);
  EXPECT_TRUE(model.Matches());
}

// Two users told that X$Index was removed both write over it: the first
// stores it anew, and the second, who never loaded that definition, does
// not touch it. Its edit is stored beside it when its description is its
// own, refused as any new definition's is when the description is taken;
// its removal has nothing left to remove.
TEST_F(TwoUsersTest, AWriteOverARemovalLeavesTheDefinitionAnotherStoredAnew) {
  struct Case {
    const char* name;
    std::string description;  // this user's, typed with C
    bool removal;             // R rather than U
    std::string message;      // of the write over; empty when written
  };
  const Case cases[] = {
      {"a description of its own", "Y$Index", false, ""},
      {"the description kept", "X$Index", false, "FILE ALREADY EXISTS !!!"},
      {"a removal", "X$Index", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) {
      CloseAll();  // no shut-down closed them
      SeedAgain();
    }
    Editor = {};
    editor.DrawEditorScreen();
    ASSERT_EQ(editor.LoadDefinition("X$Index"), EditorStep::kEnterHeader);
    Editor.FileName = c.description;
    Editor.Line(1).Name = "MINE";
    model.Remove("X$Index");
    model.Write();

    WriteResult result = c.removal ? editor.writes.WriteRemoval() : editor.writes.WriteUpdate();
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.message, kRemoved);
    EXPECT_TRUE(Editor.ChangedElsewhere);
    EXPECT_TRUE(Editor.RemovedElsewhere);

    // The other user's write over the same removal: X$Index anew, with a
    // field of its own.
    FileRecordValues header;
    std::vector<FieldLine> theirs;
    Unpack(SeedDefinition("X$Index"), header, theirs);
    theirs.push_back({"THEIRS", 0, 4, 0, 0});
    model.Update("", header, theirs);
    model.Write();

    result = c.removal ? editor.writes.WriteRemoval() : editor.writes.WriteUpdate();
    EXPECT_EQ(result.written, c.message.empty());
    EXPECT_EQ(result.message, c.message);
    if (result.written && !c.removal) {
      std::vector<FieldLine> mine;
      Unpack(SeedDefinition("X$Index"), header, mine);
      header.FileName = c.description;
      mine[0].Name = "MINE";
      model.Update("", header, mine);
    }
    EXPECT_TRUE(model.Matches());
    EXPECT_EQ(CheckDictionary(DictionaryPlace::Directory(".")), std::vector<std::string>{});
  }
}

// A write over a change that finds the definition removed meanwhile, and is
// refused for another reason, still knows it is gone: the next one does
// not take a definition stored since under the loaded description for it.
TEST_F(TwoUsersTest, ADefinitionFoundRemovedDuringAWriteOverStaysRemoved) {
  editor.DrawEditorScreen();
  ASSERT_EQ(editor.LoadDefinition("X$Index"), EditorStep::kEnterHeader);
  Editor.FileName = "CLIENTS";
  Rename(model, "X$Index", 1, "THEIRS");
  model.Write();
  WriteResult result = editor.writes.WriteUpdate();
  EXPECT_EQ(result.message, kChanged);
  EXPECT_FALSE(Editor.RemovedElsewhere);

  // Removed, and its new description taken: the write over is refused.
  model.Remove("X$Index");
  model.Update("", {0, "CLIENTS", "c.dat", 0, "reserved__"}, {{"CODE", 1, 2, 0, 0}});
  model.Write();
  result = editor.writes.WriteUpdate();
  EXPECT_EQ(result.message, "FILE ALREADY EXISTS !!!");
  EXPECT_TRUE(Editor.RemovedElsewhere);

  // Another user stores X$Index anew; this edit, under a description of its
  // own, goes beside it.
  FileRecordValues header;
  std::vector<FieldLine> lines;
  Unpack(SeedDefinition("X$Index"), header, lines);
  model.Update("", header, lines);
  model.Write();
  Editor.FileName = "MINE";
  result = editor.writes.WriteUpdate();
  EXPECT_TRUE(result.written) << result.message;
  header.FileName = "MINE";
  model.Update("", header, lines);
  EXPECT_TRUE(model.Matches());
  EXPECT_EQ(CheckDictionary(DictionaryPlace::Directory(".")), std::vector<std::string>{});
}

// A quit that arrives while the spinner turns ends the program at the next
// record-manager call: the transaction is undone, no box, no log line.
TEST_F(TwoUsersTest, AQuitDuringAWriteUndoesItAndEndsAtOnce) {
  const std::string files = ReadBytes("FILE.DDF"), fields = ReadBytes("FIELD.DDF");
  int calls = 0;
  keys.OnCheckForEnd([&] {
    if (++calls == 12) throw ProgramEnd{128 + 15};
  });
  Keys({kDown, kEnterKey, kEnd, kUp, kDel, "U", "y"});
  int status = -1;
  try {
    editor.Run();
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  EXPECT_EQ(status, 143);
  EXPECT_EQ(calls, 12);
  EXPECT_EQ(boxes, std::vector<std::string>{});
  EXPECT_EQ(ReadBytes("FILE.DDF"), files);
  EXPECT_EQ(ReadBytes("FIELD.DDF"), fields);
  struct stat st;
  EXPECT_NE(stat("ERRORS.ERR", &st), 0) << "nothing logged";
}

}  // namespace
}  // namespace qw::testing

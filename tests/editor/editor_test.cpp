// The dictionary editor over real dictionary files made in each test: the
// grid's moves and line entry, loading, update and removal with their
// renumbering, and the faults the editor refuses to write.
#include "editor_fixture.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qw::testing {
namespace {

TEST_F(EditorTest, PromptMovesOnThirtyLines) {
  struct Case {
    int start;
    std::string key;
    int expected;
    int bells;
  };
  const Case cases[] = {
      {1, kPgDn, 14, 0}, {14, kPgDn, 27, 0}, {27, kPgDn, 30, 0}, {30, kPgDn, 30, 1},
      {1, kPgUp, 1, 1},  {20, kPgUp, 7, 0},  {5, kPgUp, 1, 0},   {1, kHome, 1, 1},
      {7, kHome, 1, 0},  {7, kEnd, 30, 0},   {30, kEnd, 30, 1},  {1, kUp, 1, 1},
      {2, kUp, 1, 0},    {12, kDown, 13, 0}, {5, "x", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.start) + " key " + Printable(c.key));
    GridOf(30, c.start);
    speaker.bells = 0;
    Keys({c.key, "R"});
    EXPECT_EQ(editor.CommandPrompt(true), EditorStep::kRemoveDefinition);
    EXPECT_EQ(Editor.CurLine, c.expected);
    EXPECT_EQ(speaker.bells, c.bells);
    const int top = (c.expected - 1) / 12 * 12 + 1;
    EXPECT_EQ(Text(10, 5, 7), "F" + std::string(top < 10 ? "0" : "") + std::to_string(top)) << "the page of the cursor line";
    EXPECT_EQ(CellChar(tk, static_cast<std::int16_t>(c.expected - top + 10), 4), '>');
    EXPECT_EQ(CellChar(tk, static_cast<std::int16_t>(c.expected - top + 10), 77), '<');
    EXPECT_EQ(CursorRow(tk), c.expected - top + 10) << "the hidden cursor waits on the cursor line";
    EXPECT_EQ(CursorColumn(tk), 5);
    EXPECT_EQ(Text(4, 52, 55), std::string(c.expected < 10 ? "   " : "  ") + std::to_string(c.expected));
    EXPECT_EQ(Text(4, 73, 76), "  30");
  }
}

// The moves at the ends of an empty, a one-line and a full list, and keys
// the prompt does not answer.
TEST_F(EditorTest, PromptMovesAtTheEndsOfTheList) {
  struct Case {
    int lines, start;
    std::string key;
    int expected, bells;
  };
  const Case cases[] = {
      {0, 1, kHome, 1, 1},     {0, 1, kEnd, 1, 0},      {0, 1, kPgUp, 1, 1},     {0, 1, kPgDn, 1, 0},
      {0, 1, kUp, 1, 1},       {1, 1, kEnd, 1, 1},      {1, 1, kPgDn, 1, 1},     {1, 1, kHome, 1, 1},
      {200, 200, kDown, 200, 1}, {200, 199, kPgDn, 200, 0}, {200, 200, kEnd, 200, 1}, {200, 193, kPgDn, 200, 0},
      {30, 5, kLeft, 5, 0},    {30, 5, kF5, 5, 0},      {30, 5, "Z", 5, 0},      {30, 5, kEnterKey, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines, from " + std::to_string(c.start) + " key " + Printable(c.key));
    GridOf(c.lines, c.start);
    speaker.bells = 0;
    Keys({c.key, "R"});
    EXPECT_EQ(editor.CommandPrompt(true), EditorStep::kRemoveDefinition);
    EXPECT_EQ(Editor.CurLine, c.expected);
    EXPECT_EQ(Editor.NumLines, c.lines);
    EXPECT_EQ(speaker.bells, c.bells);
  }
}

// The keys that leave the prompt, in either case, and the step each names.
TEST_F(EditorTest, PromptLettersNameTheirSteps) {
  const std::pair<std::string, EditorStep> cases[] = {
      {"U", EditorStep::kUpdateDefinition}, {"u", EditorStep::kUpdateDefinition}, {"C", EditorStep::kChangeHeader},
      {"c", EditorStep::kChangeHeader},     {"R", EditorStep::kRemoveDefinition}, {"A", EditorStep::kEnterLineFirst},
      {"a", EditorStep::kEnterLineFirst},   {"K", EditorStep::kKeyScreen},        {"k", EditorStep::kKeyScreen},
  };
  for (const auto& [key, step] : cases) {
    SCOPED_TRACE("key " + key);
    GridOf(3, 2);
    Keys({key});
    EXPECT_EQ(editor.CommandPrompt(true), step);
    EXPECT_EQ(Editor.CurLine, 2);
    EXPECT_TRUE(keys.Empty());
  }
}

TEST_F(EditorTest, EmptyListShowsCountersAndDownStartsLineOne) {
  // The current line is 1 though the list holds none. Down therefore has no line to go to, and the
  // prompt returns the entry step instead of ringing the bell.
  GridOf(0, 1);
  Keys({kDown});
  EXPECT_EQ(editor.CommandPrompt(true), EditorStep::kEnterLineContinue);
  EXPECT_EQ(Text(4, 52, 55), "   1");
  EXPECT_EQ(Text(4, 73, 76), "   0");
  EXPECT_EQ(CellChar(tk, 10, 4), '>');
  EXPECT_EQ(Text(11, 4, 77), std::string(74, ' '));
}

TEST_F(EditorTest, DownPastTheEndEntersANewLineUntilEscAtTheName) {
  GridOf(2, 2);
  Keys({kDown, "NEW", kEnterKey, kEnterKey, "4", kEnterKey, kEnterKey,  // line 3
        kEscKey,                                                   // at the name of line 4
        "R"});
  EditorStep step = EditorStep::kCommandPrompt;
  while (step != EditorStep::kRemoveDefinition) step = editor.RunEditorStep(step);
  EXPECT_EQ(Editor.NumLines, 3);
  EXPECT_EQ(Editor.CurLine, 3);
  const FieldLine& line = Editor.Line(3);
  EXPECT_EQ(line.Name, "NEW" + std::string(17, ' '));
  EXPECT_EQ(line.DataType, 0);
  EXPECT_EQ(line.Size, 4);
  EXPECT_EQ(line.Decimals, 0);
  EXPECT_EQ(Text(12, 5, 7), "NEW");
  EXPECT_EQ(Text(13, 4, 77), std::string(74, ' ')) << "the unfinished line 4 is gone";
}

TEST_F(EditorTest, EscBackThroughTheInputsDropsTheNewLine) {
  GridOf(2, 2);
  Keys({kDown, "NEW", kEnterKey, "7", kEnterKey, kEscKey /* size */, kEscKey /* type */, kEscKey /* name */, "R"});
  EditorStep step = EditorStep::kCommandPrompt;
  while (step != EditorStep::kRemoveDefinition) step = editor.RunEditorStep(step);
  EXPECT_EQ(Editor.NumLines, 2);
  EXPECT_EQ(Editor.CurLine, 2);
  EXPECT_EQ(Editor.Line(3).Name, "");
  EXPECT_EQ(Text(12, 5, 76), std::string(72, ' '));
}

TEST_F(EditorTest, AmendGoesOnToTheNextLineAndABlankNameBeeps) {
  GridOf(8, 5);
  Keys({"A", kEnterKey, kEnterKey, kEnterKey, kEnterKey,  // line 5 accepted as it is
        std::string(20, ' ').substr(0, 1), kEnterKey,  // a blank typed over line 6's name... replaced by blanks
        kEscKey, "R"});
  EditorStep step = EditorStep::kCommandPrompt;
  speaker.bells = 0;
  while (step != EditorStep::kRemoveDefinition) step = editor.RunEditorStep(step);
  EXPECT_EQ(Editor.CurLine, 6);
  EXPECT_EQ(Trim(Editor.Line(6).Name), "F06") << "line 6 unchanged";
  EXPECT_EQ(speaker.bells, 1) << "the blank name was refused";
}

TEST_F(EditorTest, InsertAndDeleteLines) {
  GridOf(3, 2);
  editor.InsertLine();
  EXPECT_EQ(Editor.NumLines, 4);
  EXPECT_EQ(Editor.Line(2).Name, "");
  EXPECT_EQ(Trim(Editor.Line(3).Name), "F02");
  editor.DeleteLine();
  EXPECT_EQ(Editor.NumLines, 3);
  EXPECT_EQ(Trim(Editor.Line(2).Name), "F02");

  GridOf(200, 1);
  editor.InsertLine();
  EXPECT_EQ(Editor.NumLines, 200);
  EXPECT_EQ(Trim(Editor.Line(200).Name), "F199") << "the former line 200 fell off";

  // Deleting the last line opens the entry of a replacement.
  GridOf(3, 3);
  Keys({kDel, "REPL", kEnterKey, kEnterKey, "9", kEnterKey, kEnterKey, kEscKey, "R"});
  EditorStep step = EditorStep::kCommandPrompt;
  while (step != EditorStep::kRemoveDefinition) step = editor.RunEditorStep(step);
  EXPECT_EQ(Editor.NumLines, 3);
  EXPECT_EQ(Trim(Editor.Line(3).Name), "REPL");

  // Del on an empty list beeps and removes nothing.
  GridOf(0, 1);
  speaker.bells = 0;
  Keys({kDel, "R"});
  EXPECT_EQ(editor.CommandPrompt(true), EditorStep::kRemoveDefinition);
  EXPECT_EQ(Editor.NumLines, 0);
  EXPECT_EQ(speaker.bells, 1);
}

TEST_F(EditorTest, AbortQuestion) {
  GridOf(3, 1);
  Keys({kEscKey, "n", kEscKey, kEnterKey, kEscKey /* Esc answers too */, "R"});
  EXPECT_EQ(editor.CommandPrompt(true), EditorStep::kRemoveDefinition);
  // None of the answers in the script above ends the prompt, which returned only at "R". With "y"
  // it returns kStartEditor, the step that begins a new cycle.
  Keys({kEscKey, "y"});
  EXPECT_EQ(editor.CommandPrompt(true), EditorStep::kStartEditor);
}

TEST_F(EditorTest, LoadedLinesStandInFieldIdOrder) {
  editor.DrawEditorScreen();
  EXPECT_EQ(editor.LoadDefinition("X$Field"), EditorStep::kEnterHeader);
  ASSERT_EQ(Editor.NumLines, 8);
  const char* expected[] = {"Xe$Id", "Xe$File", "Xe$Name", "Xe$DataType", "Xe$Offset", "Xe$Size", "Xe$Dec", "Xe$Flags"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Trim(Editor.Line(i + 1).Name), expected[i]);
  EXPECT_EQ(Editor.FirstFieldId, 5);
  EXPECT_EQ(Editor.LastFieldId, 12);
  EXPECT_EQ(Text(4, 12, 18), "X$Field");
  EXPECT_EQ(Text(6, 12, 20), "field.ddf");
}

// The file selection lists: Add, X$Field, X$File, X$Index (description order).
TEST_F(EditorTest, ShrinkingBlockMovesLaterFieldsDown) {
  Keys({kDown, kEnterKey,             // X$Field, fields 5 to 12
        kDown, kDown, kDown, kDel, kDel,  // Xe$DataType and Xe$Offset, in no key
        "U", "y", kEscKey});
  RunEditor();
  const std::vector<Field> fields = Fields();
  ASSERT_EQ(fields.size(), 15u);
  // The ids must stay dense after the update. Two fields fewer in file 2 bring file 3's block from
  // 13 to 17 down to 11 to 15.
  for (int id = 1; id <= 15; ++id) EXPECT_EQ(fields[static_cast<std::size_t>(id - 1)].id, id);
  EXPECT_EQ(fields[6], (Field{7, 2, "Xe$Name", 0, 4, 20, 0, 0}));
  EXPECT_EQ(fields[7], (Field{8, 2, "Xe$Size", 1, 24, 2, 0, 0})) << "offsets run afresh";
  EXPECT_EQ(fields[9], (Field{10, 2, "Xe$Flags", 1, 27, 2, 0, 0}));
  EXPECT_EQ(fields[10], (Field{11, 3, "Xi$File", 1, 0, 2, 0, 0}));
  EXPECT_EQ(fields[14], (Field{15, 3, "Xi$Flags", 1, 8, 2, 0, 0}));
  EXPECT_EQ(Segments(), (std::vector<Segment>{{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 5, 0, 0, 4}, {2, 6, 1, 0, 5},
                                              {2, 6, 3, 0, 22}, {2, 7, 2, 0, 35}, {2, 7, 3, 1, 34}, {3, 11, 0, 0, 5},
                                              {3, 12, 1, 0, 5}}))
      << "X$Index's keys follow its fields down";
}

TEST_F(EditorTest, GrowingBlockMovesLaterFieldsUpFromTheTop) {
  Keys({kDown, kEnterKey, kEnd, kDown, "NEW1", kEnterKey, kEnterKey, "3", kEnterKey, kEnterKey,
        "NEW2", kEnterKey, kEnterKey, "5", kEnterKey, kEnterKey, kEscKey, "U", "y", kEscKey});
  RunEditor();
  const std::vector<Field> fields = Fields();
  ASSERT_EQ(fields.size(), 19u);
  EXPECT_EQ(fields[12], (Field{13, 2, "NEW1", 0, 32, 3, 0, 0}));
  EXPECT_EQ(fields[13], (Field{14, 2, "NEW2", 0, 35, 5, 0, 0}));
  // File 3's ids 13 to 17 become 15 to 19, and the two ranges overlap. Id 15 is still taken until
  // the old 15 has moved to 17, so the move has to start at the highest id.
  EXPECT_EQ(fields[14], (Field{15, 3, "Xi$File", 1, 0, 2, 0, 0}));
  EXPECT_EQ(fields[18], (Field{19, 3, "Xi$Flags", 1, 8, 2, 0, 0}));
  EXPECT_EQ(fields[0], (Field{1, 1, "Xf$Id", 1, 0, 2, 0, 0}));
}

TEST_F(EditorTest, LastBlockRewritesOnlyItsOwnFields) {
  Keys({kDown, kDown, kDown, kEnterKey,  // X$Index, fields 13 to 17, the last block
        "A", kEnterKey, kEnterKey, "4", kEnterKey, kEnterKey, kEscKey, "U", "y", kEscKey});
  RunEditor();
  const std::vector<Field> fields = Fields();
  ASSERT_EQ(fields.size(), 17u);
  // The size of Xi$File goes from 2 to 4, which shifts the offset of Xi$Field from 2 to 4. The
  // number of fields is unchanged, so no id has to move.
  EXPECT_EQ(fields[12], (Field{13, 3, "Xi$File", 1, 0, 4, 0, 0}));
  EXPECT_EQ(fields[13], (Field{14, 3, "Xi$Field", 1, 4, 2, 0, 0}));
  EXPECT_EQ(fields[11], (Field{12, 2, "Xe$Flags", 1, 30, 2, 0, 0}));
}

TEST_F(EditorTest, NewDefinitionGetsTheNextIdsAndRunningOffsets) {
  // The first Enter picks the entry at the top of the selection, which adds a definition. An Enter
  // without typing accepts the value offered, so Name gets type 0 and decimals 0.
  Keys({kEnterKey, "CLIENT FILE", kEnterKey, "/data/clients.dat", kEnterKey,
        "Id", kEnterKey, "1", kEnterKey, "2", kEnterKey, kEnterKey,
        "Name", kEnterKey, kEnterKey, "20", kEnterKey, kEnterKey,
        "Notes", kEnterKey, kEnterKey, "64", kEnterKey, "2", kEnterKey, kEscKey,
        "U", "y", kEscKey});
  RunEditor();
  EXPECT_EQ(Files().back(), (std::pair<int, std::string>{4, "CLIENT FILE"}));
  const std::vector<Field> fields = Fields();
  ASSERT_EQ(fields.size(), 20u);
  // The seeded fields end at id 17, so the new block starts at 18. The offsets add up the sizes
  // before them: 0, then 2, then 2 + 20 = 22.
  EXPECT_EQ(fields[17], (Field{18, 4, "Id", 1, 0, 2, 0, 0}));
  EXPECT_EQ(fields[18], (Field{19, 4, "Name", 0, 2, 20, 0, 0}));
  EXPECT_EQ(fields[19], (Field{20, 4, "Notes", 0, 22, 64, 2, 0}));
  const std::string record = Walk("FILE.DDF").back();
  // A file record is 2 bytes of id, 20 of description, 64 of path, one byte at 86 and 10 more, 97
  // in all.
  EXPECT_EQ(Trim(record.substr(22, 64)), "/data/clients.dat");
  EXPECT_EQ(record[86], 0);
  EXPECT_EQ(record.substr(87), "reserved__");
}

TEST_F(EditorTest, RemovingTheMiddleDefinitionClosesBothGaps) {
  // Removing X$Field takes ids 5 to 12 away. X$Index becomes file 2, and its fields move down by
  // 8, from 13 to 17 to 5 to 9.
  Keys({kDown, kEnterKey, "R", "y", kEscKey});
  RunEditor();
  EXPECT_EQ(Files(), (std::vector<std::pair<int, std::string>>{{1, "X$File"}, {2, "X$Index"}}));
  const std::vector<Field> fields = Fields();
  ASSERT_EQ(fields.size(), 9u);
  EXPECT_EQ(fields[3], (Field{4, 1, "Xf$Flags", 1, 86, 1, 0, 0}));
  EXPECT_EQ(fields[4], (Field{5, 2, "Xi$File", 1, 0, 2, 0, 0}));
  EXPECT_EQ(fields[8], (Field{9, 2, "Xi$Flags", 1, 8, 2, 0, 0}));
  EXPECT_EQ(Segments(), (std::vector<Segment>{{1, 1, 0, 0, 4}, {1, 2, 1, 0, 34}, {2, 5, 0, 0, 5}, {2, 6, 1, 0, 5}}))
      << "X$Field's keys went with it, X$Index's follow its fields";
}

TEST_F(EditorTest, RemovingADefinitionNeverStoredWritesNothing) {
  const std::string files = ReadBytes("FILE.DDF"), fields = ReadBytes("FIELD.DDF");
  Keys({kEnterKey, "NEW ONE", kEnterKey, "x.dat", kEnterKey, "F", kEnterKey, kEnterKey, "1", kEnterKey, kEnterKey, kEscKey,
        "R", "y", kEscKey});
  RunEditor();
  EXPECT_EQ(Files().size(), 3u);
  EXPECT_EQ(Fields().size(), 17u);
}

TEST_F(EditorTest, UpdateNoDropsTheEditAndEscKeepsIt) {
  // Esc at the first question returns to the prompt with the line still deleted, while "n" at the
  // second drops the edit and goes back to the selection. A single Esc then ends the editor, with
  // no abort question in between.
  Keys({kDown, kEnterKey, kEnd, kUp, kDel, "U", kEscKey, "U", "n", kEscKey});
  RunEditor();
  EXPECT_EQ(Fields().size(), 17u);
}

TEST_F(EditorTest, LinesThatCannotBeStoredAreRefusedBeforeAnyWrite) {
  struct Case {
    std::string name;
    std::vector<std::string> edit;  // keys at the prompt of X$Index, fields 13 to 17
    std::string message;
    int line;
  };
  const Case cases[] = {
      {"duplicate name", {kDown, "A", "Xi$File", kEnterKey, kEnterKey, kEnterKey, kEnterKey, kEscKey}, "DUPLICATE FIELD NAME", 2},
      {"blank name", {kDown, kDown, kIns}, "FIELD NAME MISSING", 3},
      {"record too long",
       {kEnd, kDown, "BIG1", kEnterKey, kEnterKey, "9999", kEnterKey, kEnterKey, "BIG2", kEnterKey, kEnterKey, "9999", kEnterKey,
        kEnterKey, "BIG3", kEnterKey, kEnterKey, "9999", kEnterKey, kEnterKey, "BIG4", kEnterKey, kEnterKey, "9999", kEnterKey, kEnterKey,
        kEscKey},
       "RECORD TOO LONG", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The editor closes the dictionary files when it ends, so each case after the first has to
    // open them again. The fixture opened them for the first.
    if (&c != &cases[0]) OpenAll();
    const std::string before = ReadBytes("FIELD.DDF");
    boxes.clear();
    WatchBoxes();
    keys.TypeAfter(50, kDown);
    keys.TypeAfter(50, kDown);
    keys.TypeAfter(50, kDown);
    keys.TypeAfter(50, kEnterKey);
    for (const std::string& key : c.edit) Keys({key});
    // kAfterBox holds back "R" until the message is gone, as keys typed while it shows are
    // dropped. Answering "n" to the removal leads back to the selection, where Esc ends the run.
    Keys({"U", "y", kAfterBox, "R", "n", kEscKey});
    RunEditor();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), c.message), boxes.end()) << ::testing::PrintToString(boxes);
    EXPECT_EQ(cursorAtBox, c.line) << "the cursor goes to the line";
    EXPECT_EQ(ReadBytes("FIELD.DDF"), before) << "nothing written";
  }
}

TEST_F(EditorTest, ChangedDescriptionThatAnotherDefinitionHasIsAskedAgain) {
  WatchBoxes();
  // X$File belongs to another definition, so the description is asked for again and X$Field2 is
  // taken. The second Enter accepts the path as it is. The definition keeps its id 2, as a change
  // of description renames it in place.
  Keys({kDown, kEnterKey, "C", "X$File", kEnterKey, kAfterBox, "X$Field2", kEnterKey, kEnterKey, "U", "y", kEscKey});
  RunEditor();
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), "FILE ALREADY EXISTS !!!"), boxes.end());
  EXPECT_EQ(Files(), (std::vector<std::pair<int, std::string>>{{1, "X$File"}, {2, "X$Field2"}, {3, "X$Index"}}));

  // Refused and then left with Esc: the description stays as it was.
  OpenAll();
  boxes.clear();
  // The first run left the definition named X$Field2, still the first one below the add entry. Esc
  // gives up the refused name, and the update that follows must store X$Field2 again, not X$File.
  Keys({kDown, kEnterKey, "C", "X$File", kEnterKey, kAfterBox, kEscKey, "U", "y", kEscKey});
  RunEditor();
  EXPECT_EQ(boxes, std::vector<std::string>{"FILE ALREADY EXISTS !!!"});
  EXPECT_EQ(Files(), (std::vector<std::pair<int, std::string>>{{1, "X$File"}, {2, "X$Field2"}, {3, "X$Index"}}));
}

// An edit abandoned after a header change left with Esc and a deleted line
// that a key uses: the next cycle's new definition gets none of it (not the
// header mode, nor the lines, nor the keys that would refuse the write).
TEST_F(EditorTest, AnAbandonedEditLeavesNothingToTheNextDefinition) {
  const std::vector<Segment> segments = Segments();
  WatchBoxes();
  Keys({kDown, kEnterKey,                 // X$Field
        "C", kEscKey,                     // the header change, left at once
        kDel, kEscKey, "y",               // Xe$Id (in key 0) deleted, the edit abandoned
        kEnterKey,                        // * Add Indexed File *
        "NEWFILE", kEnterKey, "new.dat", kEnterKey,
        "ONLY", kEnterKey, kEnterKey, "4", kEnterKey, kEnterKey, kEscKey,  // line 1, Esc at line 2
        "U", "y", kEscKey});
  RunEditor();
  EXPECT_EQ(boxes, std::vector<std::string>{});
  EXPECT_EQ(Files(), (std::vector<std::pair<int, std::string>>{{1, "X$File"}, {2, "X$Field"}, {3, "X$Index"}, {4, "NEWFILE"}}));
  const std::vector<Field> fields = Fields();
  ASSERT_EQ(fields.size(), 18u) << "the seeded 17 and the new line";
  EXPECT_EQ(fields[4], (Field{5, 2, "Xe$Id", 1, 0, 2, 0, 0})) << "the abandoned delete wrote nothing";
  EXPECT_EQ(fields[17], (Field{18, 4, "ONLY", 0, 0, 4, 0, 0}));
  EXPECT_EQ(Segments(), segments);
}

// A dictionary another tool left untidy: a record of file 3 inside file 2's
// block of ids must survive file 2's removal.
TEST_F(EditorTest, BlockDeleteLeavesOtherDefinitionsFields) {
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FIELD.DDF"), 0);
  GetResult eight = Get(kOpGetEqual, block, 0, std::string("\x08\x00", 2));
  ASSERT_EQ(eight.status, 0);
  // Delete acts on the record the Get before it found. It has to go first, because the changed
  // copy is inserted under the same id 8.
  ASSERT_EQ(Delete(block), 0);
  std::string moved = eight.record.substr(0, 32);
  moved[2] = 3;  // now belongs to file 3
  ASSERT_EQ(Insert(block, moved), 0);
  ASSERT_EQ(CloseFile(block), 0);

  Keys({kDown, kEnterKey, "R", "y", kEscKey});
  RunEditor();
  bool kept = false;
  // The field is looked for by name, since the renumbering after the removal may give it another
  // id.
  for (const Field& f : Fields()) kept = kept || f.name == "Xe$DataType";
  EXPECT_TRUE(kept);
}

// Rewrites FIELD.DDF records through a second open, as another tool would.
void EditFields(const std::function<void(PositionBlock&)>& edit) {
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FIELD.DDF"), 0);
  // A failed ASSERT inside `edit` leaves only the lambda, so the file is closed here in that case
  // too.
  edit(block);
  ASSERT_EQ(CloseFile(block), 0);
}

TEST_F(EditorTest, AStoredFieldOfSizeZeroIsRefused) {
  EditFields([](PositionBlock& block) {
    ASSERT_EQ(Get(kOpGetEqual, block, 0, std::string("\x0e\x00", 2)).status, 0);
    ASSERT_EQ(Delete(block), 0);
    ASSERT_EQ(Insert(block, FieldRecord(14, 3, "Xi$Field", 1, 2, 0)), 0);
  });
  WatchBoxes();
  // The refused update stays at the prompt with the definition loaded. Leaving it takes Esc and
  // "y", and one more Esc at the selection ends the editor.
  Keys({kDown, kDown, kDown, kEnterKey, "U", "y", kAfterBox, kEscKey, "y", kEscKey});
  RunEditor();
  EXPECT_EQ(boxes, std::vector<std::string>{"FIELD SIZE MISSING"});
  EXPECT_EQ(cursorAtBox, 2);
}

// A stored definition whose fields another tool removed: its new fields go
// where its file id puts them, and its removal renumbers the files after it.
TEST_F(EditorTest, StoredDefinitionWithoutFields) {
  EditFields([](PositionBlock& block) {
    // Fields 5 to 12 are all those of file 2. Its FILE.DDF record stays, and FIELD.DDF is left
    // with ids 1 to 4 and 13 to 17.
    for (int id = 5; id <= 12; ++id) {
      ASSERT_EQ(Get(kOpGetEqual, block, 0, std::string{static_cast<char>(id), '\0'}).status, 0);
      ASSERT_EQ(Delete(block), 0);
    }
  });
  // An empty list goes straight to the entry of line 1.
  Keys({kDown, kEnterKey, "One", kEnterKey, kEnterKey, "2", kEnterKey, kEnterKey, "Two", kEnterKey, kEnterKey, "3", kEnterKey,
        kEnterKey, kEscKey, "U", "y", kEscKey});
  RunEditor();
  std::vector<Field> fields = Fields();
  ASSERT_EQ(fields.size(), 11u);
  // Before the fields of file 3, which move up to make room; the gap that
  // other tool left below stays as it was.
  EXPECT_EQ(fields[4], (Field{13, 2, "One", 0, 0, 2, 0, 0}));
  EXPECT_EQ(fields[5], (Field{14, 2, "Two", 0, 2, 3, 0, 0}));
  EXPECT_EQ(fields[6], (Field{15, 3, "Xi$File", 1, 0, 2, 0, 0}));

  // Without fields once more, then removed.
  EditFields([](PositionBlock& block) {
    // The update gave the new fields ids 13 and 14 and moved file 3 to 15 to 19. Deleting the two
    // leaves file 2 without fields a second time, with file 3's ids starting at 15.
    for (int id = 13; id <= 14; ++id) {
      ASSERT_EQ(Get(kOpGetEqual, block, 0, std::string{static_cast<char>(id), '\0'}).status, 0);
      ASSERT_EQ(Delete(block), 0);
    }
  });
  OpenAll();
  Keys({kDown, kEnterKey, kEscKey /* the entry of line 1 */, "R", "y", kEscKey});
  RunEditor();
  EXPECT_EQ(Files(), (std::vector<std::pair<int, std::string>>{{1, "X$File"}, {2, "X$Index"}}));
  fields = Fields();
  ASSERT_EQ(fields.size(), 9u);
  EXPECT_EQ(fields[4], (Field{15, 2, "Xi$File", 1, 0, 2, 0, 0})) << "ids kept, file number follows";
}

TEST_F(EditorTest, MoreThan200FieldsAreShownInPartAndNeverWrittenBack) {
  PositionBlock files = FreshBlock();
  ASSERT_EQ(OpenFile(files, "FILE.DDF"), 0);
  ASSERT_EQ(Insert(files, std::string("\x04\x00", 2) + Padded("BIG", 20) + Padded("big.dat", 64) + '\0' + "reserved__"), 0);
  ASSERT_EQ(CloseFile(files), 0);
  EditFields([](PositionBlock& block) {
    // The fields get ids 18 to 222, right after the seeded 17, and are five more than the list can
    // hold. Each is one byte long, so the offset equals i and the record stays short.
    for (int i = 0; i < 205; ++i) {
      ASSERT_EQ(Insert(block, FieldRecord(static_cast<std::uint16_t>(18 + i), 4, "F" + std::to_string(1000 + i), 0,
                                          static_cast<std::uint16_t>(i), 1)),
                0);
    }
  });
  const std::string before = ReadBytes("FIELD.DDF");
  WatchBoxes();
  // The list: Add, BIG, X$Field, X$File, X$Index.
  Keys({kDown, kEnterKey, kAfterBox, "U", "y", kAfterBox, kEscKey, "y", kEscKey});
  RunEditor();
  EXPECT_EQ(boxes, (std::vector<std::string>{"ONLY THE FIRST 200 FIELDS ARE SHOWN",
                                             "MORE THAN 200 FIELDS - THIS ENTRY CANNOT BE UPDATED"}));
  EXPECT_EQ(Editor.NumLines, 0) << "a new cycle";
  EXPECT_EQ(ReadBytes("FIELD.DDF"), before);

  OpenAll();
  // Only the update is barred for a definition shown in part. The removal must go by the stored
  // fields and not by the 200 lines on the screen, or five would be left behind.
  Keys({kDown, kEnterKey, kAfterBox, "R", "y", kEscKey});
  RunEditor();
  EXPECT_EQ(Fields().size(), 17u) << "all 205 removed";
}

// Each cycle waits for keys at the same places; a cycle that began inside
// the one before would wait deeper each time. The frame of the wait hook
// (the real one, also where a sanitizer moves locals to the heap) gives the
// depth.
TEST_F(EditorTest, AThousandCyclesKeepAFlatStack) {
  constexpr int kCycles = 1000;
  // One cycle selects a definition, loads it, and aborts with Esc and "y", which leads back to the
  // selection. It waits for at least four keys, which gives the lower bound on the frames noted.
  for (int i = 0; i < kCycles; ++i) Keys({kDown, kEnterKey, kEscKey, "y"});
  Keys({kEscKey});
  std::vector<std::uintptr_t> frames;
  keys.OnWait([&] { frames.push_back(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))); });
  RunEditor();
  // The deepest wait of the first cycles and of the last ones: every place
  // a cycle waits at is among each.
  ASSERT_GE(frames.size(), std::size_t{4 * kCycles});
  // A twentieth of at least 4000 waits is 200 or more, some 50 cycles at either end. That is
  // enough for each sample to hold every place a cycle waits at.
  const std::size_t span = frames.size() / 20;
  // The stack grows towards lower addresses, so the smallest frame address is the deepest wait.
  const std::uintptr_t firstDeepest = *std::min_element(frames.begin(), frames.begin() + span);
  const std::uintptr_t lastDeepest = *std::min_element(frames.end() - span, frames.end());
  // The addresses are unsigned, and a plain difference would wrap to a huge number if the last
  // cycles were less deep than the first.
  const std::uintptr_t grown = firstDeepest > lastDeepest ? firstDeepest - lastDeepest : 0;
  // The limit allows for small differences between waits but not for nesting: even 8 bytes more
  // per cycle would come to over 7000 between the two samples.
  EXPECT_LT(grown, 1024u) << "the stack grew by " << grown << " bytes over " << kCycles << " cycles";
}

}  // namespace
}  // namespace qw::testing

// The key screen on the seeded dictionary: what it shows, its edits, and the
// checks U makes of keys before it writes.
#include "editor_fixture.h"

#include <algorithm>
#include <vector>

#include "screen/keyboard.h"

namespace qw::testing {
namespace {

class KeyScreenTest : public EditorTest {
 protected:
  // X$Field loaded (file 2: fields 5 to 12, five segments).
  void LoadFieldDefinition() {
    Editor = EditorState{};  // a new cycle's, as StartEditor leaves it
    editor.DrawEditorScreen();
    ASSERT_EQ(editor.LoadDefinition("X$Field"), EditorStep::kEnterHeader);
    Editor.PrevTop = Editor.PrevCursor = -1;
  }
  // The key number, part, name and flags of each shown segment, as text.
  std::vector<std::string> Shown() const {
    std::vector<std::string> rows;
    for (int row = 10; row <= 21 && Text(row, 5, 10) != std::string(6, ' '); ++row) {
      rows.push_back(Trim(Text(row, 5, 76)));
    }
    return rows;
  }
};

TEST_F(KeyScreenTest, ShowsTheDefinitionsSegmentsByKeyAndPartAndGoesBack) {
  LoadFieldDefinition();
  std::vector<std::string> shown;
  std::vector<std::pair<int, int>> cursor;
  SetEventHandler(tk, Event::kF9HotKey, [&] {
    shown = Shown();
    cursor.push_back({CursorRow(tk), CursorColumn(tk)});
  });
  ArmHotKeys(tk);
  Keys({kF9, kDown, kDown, kF9, kEscKey});
  EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
  EXPECT_EQ(cursor, (std::vector<std::pair<int, int>>{{10, 5}, {12, 5}})) << "the hidden cursor on the cursor segment";
  // The flags by name in their own places, the bits without one as a number.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "     0       0    Xe$Id                       4                  +4",
                       "     1       0    Xe$File                     5 DUP              +4",
                       "     2       0    Xe$Name                    35 DUP MOD          +32",
                       "     3       0    Xe$File                    22     MOD SEG      +4",
                       "     3       1    Xe$Name                    34     MOD          +32",
                   }));
  EXPECT_EQ(Text(8, 5, 14), "Field Name") << "the field grid's headings are back";
  EXPECT_EQ(Text(4, 41, 48), "Field No");
  EXPECT_FALSE(Editor.KeysChanged);
}

// The bottom of the window's frame names the key of the key screen on the
// field grid, and on the key screen every key it takes; the frame is whole
// around each.
TEST_F(KeyScreenTest, TheWindowsFrameNamesTheKeysOfTheGridAndOfTheKeyScreen) {
  // Columns 3 to 78, the bracketed hint ending in column 76.
  auto frameWith = [](const std::string& hint) {
    return "\xC8" + std::string(76 - (hint.size() + 2) - 3, '\xCD') + "[" + hint + "]" + "\xCD\xBC";
  };
  auto colours = [&](const std::string& hint) {
    return std::string(1, '\x1F') + std::string(hint.size(), '\x1E') + std::string(1, '\x1F');
  };
  const std::string grid = "(K)EYS", keyScreen = "A INS DEL ESC UP DOWN PGUP PGDN HOME END";
  LoadFieldDefinition();
  editor.ShowGrid();
  EXPECT_EQ(Text(22, 3, 78), frameWith(grid));
  EXPECT_EQ(RowAttrs(22).substr(68, 8), colours(grid));

  std::string shown, shownColours;
  SetEventHandler(tk, Event::kF9HotKey, [&] {
    shown = Text(22, 3, 78);
    shownColours = RowAttrs(22).substr(34, keyScreen.size() + 2);
  });
  ArmHotKeys(tk);
  Keys({kF9, kEscKey});
  EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
  EXPECT_EQ(shown, frameWith(keyScreen));
  EXPECT_EQ(shownColours, colours(keyScreen));

  editor.ShowGrid();
  EXPECT_EQ(Text(22, 3, 78), frameWith(grid)) << "the grid's hint again, nothing of the key screen's left";
}

TEST_F(KeyScreenTest, ANewSegmentTakesItsFieldFromThePickListAndStandsInOrder) {
  LoadFieldDefinition();
  // Past the last segment: key 1, part 1, the sixth named line (Xe$Size),
  // flags 3 (duplicates, modifiable).
  Keys({kEnd, kDown, "1", kEnterKey, "1", kEnterKey, kDown, kDown, kDown, kDown, kDown, kEnterKey, "d", "M",
        kEnterKey, kEscKey});
  EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
  ASSERT_EQ(Editor.Keys.size(), 6u);
  EXPECT_EQ(Editor.Keys[2], (KeySegment{1, 1, 10, 3})) << "after key 1 part 0, on field 10 (Xe$Size)";
  EXPECT_TRUE(Editor.KeysChanged);
}

// The first Esc drops the segment that Ins opened and the second leaves the screen. KeysChanged
// must stay false, as the five loaded segments are as they were.
TEST_F(KeyScreenTest, EscAtTheFirstInputDropsANewSegment) {
  LoadFieldDefinition();
  Keys({kIns, kEscKey, kEscKey});
  EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
  EXPECT_EQ(Editor.Keys.size(), 5u);
  EXPECT_FALSE(Editor.KeysChanged);
}

// The flags input toggles the named flags by their letters, in either case,
// shows each change beside the number and leaves the bits without a name as
// they are; any other key ("?" too) changes nothing, and Esc goes back to
// the field with the flags as they were.
TEST_F(KeyScreenTest, TheNamedFlagsAreToggledByTheirLetters) {
  const struct {
    const char* name;
    std::uint16_t stored;
    std::vector<std::string> typed;  // at the flags input
    std::uint16_t after;
    std::string shown;  // the flags' cells before the last Enter
    int bells;
  } cases[] = {
      {"D sets duplicates allowed", 4, {"d"}, 5, "    5 DUP              +4", 0},
      {"each named one, either case", 0, {"D", "m", "S", "t"}, 275, "  275 DUP MOD SEG TYPE", 0},
      {"a second press clears it", 22, {"m", "M"}, 22, "   22     MOD SEG      +4", 0},
      {"the bits without a name stay", 65535, {"d", "m", "s", "t"}, 65260, "65260                  +65260", 0},
      {"?, digits and other letters change nothing", 22, {"?", "0", "x"}, 22, "   22     MOD SEG      +4", 3},
      {"Esc puts the flags back, at the field again", 22, {"d", "t", kEscKey, kEnterKey}, 22,
       "   22     MOD SEG      +4", 0},
      {"Up as Esc", 22, {"s", kUp, kEnterKey, "s"}, 6, "    6     MOD          +4", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadFieldDefinition();
    Editor.Keys = {{0, 0, 5, c.stored}};
    std::string shown, prompt;
    std::pair<int, int> cursor;
    SetEventHandler(tk, Event::kF9HotKey, [&] {
      shown = Trim(Text(10, 47, 76));
      prompt = Trim(RowText(24));
      cursor = {CursorRow(tk), CursorColumn(tk)};
    });
    ArmHotKeys(tk);
    speaker.bells = 0;
    script_.Type({"A", kEnterKey, kEnterKey, kEnterKey});  // number, part, field kept
    script_.Type(c.typed);
    script_.Type({kF9, kEnterKey, kEscKey});
    EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
    EXPECT_EQ(Editor.Keys, (std::vector<KeySegment>{{0, 0, 5, c.after}}));
    EXPECT_EQ(Editor.KeysChanged, c.after != c.stored);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(prompt, "FLAGS: (D)UPLICATES (M)ODIFIABLE (S)EGMENT FOLLOWS (T)YPE VALID - <ENTER> TAKES");
    EXPECT_EQ(cursor, std::make_pair(10, 47));
    EXPECT_EQ(speaker.bells, c.bells);
    DropLeftOverKeys(tk, keys, clock);
  }
}

// Ins puts a new segment after the cursor segment as the next part of its
// key; taken in the middle of a key it moves that key's later parts along.
// Left unfinished, it goes again and the cursor stays where it stood.
TEST_F(KeyScreenTest, InsAddsTheNextPartOfTheCursorKey) {
  using Keys_ = std::vector<KeySegment>;
  const struct {
    const char* name;
    std::int16_t cursor;
    std::vector<std::string> script;  // after the cursor is placed
    std::string offered;              // key number and part of the new row, as first shown
    Keys_ after;                      // key number and part of each
    std::int16_t keyLine;
  } cases[] = {
      {"after key 1: its part 1", 2, {kIns, kF9, kEnterKey, kEnterKey, kEnterKey, kEnterKey}, "     1       1",
       {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {3, 0}, {3, 1}}, 3},
      {"inside key 3: its part 1 moves to 2", 4, {kIns, kF9, kEnterKey, kEnterKey, kEnterKey, kEnterKey},
       "     3       1", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}, 5},
      {"another number typed: in its order", 1, {kIns, kF9, "7", kEnterKey, "0", kEnterKey, kEnterKey, kEnterKey},
       "     0       1", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {7, 0}}, 6},
      {"Esc at once: the cursor stays", 3, {kIns, kF9, kEscKey}, "     2       1",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}}, 3},
      {"Esc after going back: the cursor stays", 4, {kIns, kF9, kEnterKey, kEscKey, kEscKey}, "     3       1",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}}, 4},
      {"Esc past the last one: the cursor on the last", 5, {kDown, kF9, kEscKey}, "     0       0",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadFieldDefinition();
    Editor.KeyLine = c.cursor;
    std::string offered;
    SetEventHandler(tk, Event::kF9HotKey, [&] { offered = Text(CursorRow(tk), 5, 18); });
    ArmHotKeys(tk);
    script_.Type(c.script);
    script_.Type({kEscKey});
    EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
    Keys_ after;
    for (const KeySegment& key : Editor.Keys) after.push_back({key.Number, key.Part});
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(offered, c.offered) << "the new row, below the cursor segment for Ins";
    EXPECT_EQ(Editor.KeyLine, c.keyLine);
    EXPECT_EQ(Editor.KeysChanged, c.after.size() != 5);
    DropLeftOverKeys(tk, keys, clock);
  }
}

// The field list opens on the segment's field, and typing the first letters
// of a name moves to it.
TEST_F(KeyScreenTest, TheFieldListOpensOnTheSegmentsFieldAndFindsTypedNames) {
  const struct {
    const char* name;
    std::vector<std::string> typed;  // in the field list
    std::int32_t field;
  } cases[] = {
      {"Enter keeps the segment's field", {}, 7},
      {"Down takes the one after it", {kDown}, 8},
      {"letters find a name, in either case", {"x", "E", "$", "s"}, 10},
      {"a letter no name continues starts afresh", {"x", "e", "$", "d", "x", "e", "$", "f"}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadFieldDefinition();
    Editor.Keys = {{0, 0, 7, 4}};  // on Xe$Name
    std::string status;
    SetEventHandler(tk, Event::kF9HotKey, [&] { status = Trim(RowText(24)); });
    ArmHotKeys(tk);
    script_.Type({"A", kEnterKey, kEnterKey, kF9});
    script_.Type(c.typed);
    script_.Type({kEnterKey, kEnterKey, kEscKey});
    EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
    EXPECT_EQ(Editor.Keys, (std::vector<KeySegment>{{0, 0, c.field, 4}}));
    EXPECT_EQ(status, "USE ARROW KEYS OR TYPE THE FIRST LETTERS TO SELECT");
    DropLeftOverKeys(tk, keys, clock);
  }
}

// A number another tool stored past what an input holds (3 digits for the
// key, 2 for the part, neither signed) is kept by Enter through every
// input, not cut to the digits shown; one typed in its place is taken.
TEST_F(KeyScreenTest, EnterKeepsStoredNumbersTheInputsCannotHold) {
  const struct {
    const char* name;
    KeySegment stored;
    std::vector<std::string> typed;  // at the key number's input
    KeySegment after;
  } cases[] = {
      {"key 1000", {1000, 0, 5, 4}, {}, {1000, 0, 5, 4}},
      {"key -3", {-3, 0, 5, 4}, {}, {-3, 0, 5, 4}},
      {"part 100", {0, 100, 5, 4}, {}, {0, 100, 5, 4}},
      {"part -1 of key 32767", {32767, -1, 5, 4}, {}, {32767, -1, 5, 4}},
      {"the inputs' highest", {119, 99, 5, 65535}, {}, {119, 99, 5, 65535}},
      {"key 1000 typed over", {1000, 0, 5, 4}, {"7"}, {7, 0, 5, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadFieldDefinition();
    Editor.Keys = {c.stored};
    std::string prompt, cells;
    SetEventHandler(tk, Event::kF9HotKey, [&] {
      prompt = Trim(RowText(24));
      cells = Text(10, 5, 10);
    });
    ArmHotKeys(tk);
    // The field pick list opens on Xe$Id, the segment's field.
    script_.Type({"A", kF9});
    script_.Type(c.typed);
    script_.Type({kEnterKey, kEnterKey, kEnterKey, kEnterKey, kEscKey});
    EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
    EXPECT_EQ(Editor.Keys, std::vector<KeySegment>{c.after});
    EXPECT_EQ(Editor.KeysChanged, !(c.after == c.stored));
    if (c.stored.Number > 119 || c.stored.Number < 0) {
      EXPECT_EQ(prompt, "ENTER KEY NUMBER (0-119) - <ENTER> KEEPS " + std::to_string(c.stored.Number));
      EXPECT_EQ(cells, std::string(6, ' ')) << "no digits of it that Enter would take";
    } else {
      EXPECT_EQ(prompt, "ENTER KEY NUMBER (0-119)");
    }
    DropLeftOverKeys(tk, keys, clock);
  }
}

// A definition of more than 200 fields shows every segment, those on its
// fields past the list named by their records, and takes no change to them.
TEST_F(KeyScreenTest, SegmentsOnFieldsPastTheListAreShownReadOnly) {
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, "FILE.DDF"), 0);
  ASSERT_EQ(Insert(block, std::string("\x04\x00", 2) + Padded("BIG", 20) + Padded("big.dat", 64) + '\0' +
                              "reserved__"),
            0);
  ASSERT_EQ(CloseFile(block), 0);
  ASSERT_EQ(OpenFile(block, "FIELD.DDF"), 0);
  for (int i = 1; i <= 205; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "b%03d", i);
    ASSERT_EQ(Insert(block, FieldRecord(static_cast<std::uint16_t>(17 + i), 4, name, 0,
                                        static_cast<std::uint16_t>(i - 1), 1)),
              0);
  }
  ASSERT_EQ(CloseFile(block), 0);
  ASSERT_EQ(OpenFile(block, "INDEX.DDF"), 0);
  // Key 0 on b150, key 1 on b001 and b203, key 2 on b205.
  for (const IndexRecordValues& segment : std::vector<IndexRecordValues>{
           {4, 167, 0, 0, 4}, {4, 18, 1, 0, 22}, {4, 220, 1, 1, 4}, {4, 222, 2, 0, 4}}) {
    ASSERT_EQ(Insert(block, IndexRecord(segment)), 0);
  }
  ASSERT_EQ(CloseFile(block), 0);

  editor.DrawEditorScreen();
  WatchBoxes();
  script_.Type({kAfterBox});
  ASSERT_EQ(editor.LoadDefinition("BIG"), EditorStep::kEnterHeader);
  std::vector<std::string> shown;
  std::string total;
  SetEventHandler(tk, Event::kF9HotKey, [&] {
    shown = Shown();
    total = Text(4, 58, 76);
  });
  ArmHotKeys(tk);
  script_.Type({kF9, "A", kAfterBox, kEscKey});
  EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "     0       0    b150                        4                  +4",
                       "     1       0    b001                       22     MOD SEG      +4",
                       "     1       1    b203                        4                  +4",
                       "     2       0    b205                        4                  +4",
                   }));
  EXPECT_EQ(Trim(total), "Total Segs   :    4");
  EXPECT_FALSE(Editor.KeysChanged);
  // U says why it writes nothing: not as though b203 and b205 were deleted.
  script_.Type({"y", kAfterBox});
  EXPECT_EQ(editor.UpdateDefinition(), EditorStep::kCommandPrompt);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"ONLY THE FIRST 200 FIELDS ARE SHOWN",
                                                "MORE THAN 200 FIELDS - THE KEYS CANNOT BE CHANGED",
                                                "MORE THAN 200 FIELDS - THIS ENTRY CANNOT BE UPDATED"}));
}

TEST_F(KeyScreenTest, UpdateRefusesKeysThatCannotBeStored) {
  struct Case {
    const char* name;
    std::vector<KeySegment> keys;
    std::string message;
    int segment;
  };
  // The last value is the segment at fault, counted from 1, where KeyLine must stand afterwards.
  // With parts 0 and 2 that is segment 2, as part 1 was due there.
  const Case cases[] = {
      {"two segments of one key and part", {{0, 0, 5, 4}, {0, 0, 6, 4}}, "DUPLICATE KEY SEGMENT", 2},
      {"a gap in the parts", {{0, 0, 5, 4}, {0, 2, 6, 4}}, "KEY PARTS MUST RUN 0, 1, 2 ...", 2},
      {"no part 0", {{1, 1, 5, 4}}, "KEY PARTS MUST RUN 0, 1, 2 ...", 1},
      {"no field", {{0, 0, 0, 4}}, "KEY SEGMENT WITHOUT A FIELD", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadFieldDefinition();
    Editor.Keys = c.keys;
    Editor.KeysChanged = true;
    boxes.clear();
    WatchBoxes();
    Keys({"y"});
    EXPECT_EQ(editor.UpdateDefinition(), EditorStep::kKeyScreen);
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.message});
    EXPECT_EQ(Editor.KeyLine, c.segment);
    // Keeps a "y" that a refusal left unread from reaching the next case.
    DropLeftOverKeys(tk, keys, clock);
  }
}

// U refuses while a key uses a deleted line, names the line as it last
// stood (one typed in this edit too) and goes back to the key screen on
// the segment.
TEST_F(KeyScreenTest, UpdateRefusesWhileAKeyUsesADeletedLine) {
  const struct {
    const char* name;
    std::int16_t line;  // deleted
    std::vector<KeySegment> keys;
    std::string message;
    std::int16_t segment;
    std::string shownName;
  } cases[] = {
      {"a loaded line in two keys", 3, {}, "FIELD Xe$Name OF KEY 2 DELETED - NOTHING WRITTEN", 3, "?Xe$Name"},
      {"a line typed in this edit", 9, {{0, 0, 5, 4}, {4, 0, 0, 2}}, "FIELD Xe$Typed OF KEY 4 DELETED - NOTHING WRITTEN",
       2, "?Xe$Typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadFieldDefinition();
    Editor.Line(9) = FieldLine{"Xe$Typed            ", 0, 4, 0, 0, 0};
    Editor.NumLines = 9;
    if (!c.keys.empty()) {
      Editor.Keys = c.keys;
      Editor.Keys[1].LineTag = Editor.Line(9).Tag = Editor.NextTag++;
      Editor.KeysChanged = true;
    }
    Editor.CurLine = c.line;
    editor.DeleteLine();
    boxes.clear();
    WatchBoxes();
    Keys({"y"});
    EXPECT_EQ(editor.UpdateDefinition(), EditorStep::kKeyScreen);
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.message});
    EXPECT_EQ(Editor.KeyLine, c.segment);
    EXPECT_EQ(Fields().size(), 17u) << "nothing written";
    // There the segment shows the line's name, marked.
    std::string shown;
    int cursorRow = 0;
    SetEventHandler(tk, Event::kF9HotKey, [&] {
      cursorRow = CursorRow(tk);
      shown = Trim(Text(cursorRow, 23, 42));
    });
    ArmHotKeys(tk);
    script_.Type({kF9, kEscKey});
    EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
    EXPECT_EQ(cursorRow, 9 + c.segment);
    EXPECT_EQ(shown, c.shownName);
    DropLeftOverKeys(tk, keys, clock);
  }
}

// A key added on the key screen is written by U, in the one write, and
// dropped with an abandoned edit. The segment added is part 1 of key 1: its
// part 0 is written with "another segment follows" (16) set.
class KeyWriteTest : public KeyScreenTest {
 protected:
  void AddKeyThen(const std::vector<std::string>& then) {
    Keys({kDown, kEnterKey,  // X$Field
          "K", kEnd, kDown, "1", kEnterKey, "1", kEnterKey, kDown, kDown, kDown, kDown, kDown, kEnterKey, "d",
          "m", kEnterKey, kEscKey});
    script_.Type(then);
    RunEditor();
    EXPECT_EQ(DictionaryFaults(), std::vector<std::string>{});
  }
  const std::vector<Segment> seeded = Segments();
};

TEST_F(KeyWriteTest, AKeyAddedOnTheScreenIsWrittenByUpdate) {
  AddKeyThen({"U", "y", kEscKey});
  std::vector<Segment> expected = seeded;
  *std::find(expected.begin(), expected.end(), Segment{2, 6, 1, 0, 5}) = {2, 6, 1, 0, 21};
  expected.push_back({2, 10, 1, 1, 3});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Segments(), expected);
}

TEST_F(KeyWriteTest, AKeyAddedOnTheScreenIsDroppedWithAnAbandonedEdit) {
  AddKeyThen({kEscKey, "y", kEscKey});
  EXPECT_EQ(Segments(), seeded);
}

}  // namespace
}  // namespace qw::testing

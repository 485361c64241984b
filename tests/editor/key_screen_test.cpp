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
    editor.DrawEditorScreen();
    ASSERT_EQ(editor.LoadDefinition(Le16Bytes(2)), EditorStep::kEnterHeader);
    Editor.PrevTop = Editor.PrevCursor = -1;
  }
  // The key number, part, name and flags of each shown segment, as text.
  std::vector<std::string> Shown() const {
    std::vector<std::string> rows;
    for (int row = 10; row <= 21 && Text(row, 5, 10) != std::string(6, ' '); ++row) {
      rows.push_back(Trim(Text(row, 5, 58)));
    }
    return rows;
  }
};

TEST_F(KeyScreenTest, ShowsTheDefinitionsSegmentsByKeyAndPartAndGoesBack) {
  LoadFieldDefinition();
  std::vector<std::string> shown;
  SetEventHandler(tk, Event::kF9HotKey, [&] { shown = Shown(); });
  ArmHotKeys(tk);
  Keys({kF9, kEscKey});
  EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "     0       0    Xe$Id                              4",
                       "     1       0    Xe$File                            5",
                       "     2       0    Xe$Name                           35",
                       "     3       0    Xe$File                           22",
                       "     3       1    Xe$Name                           34",
                   }));
  EXPECT_EQ(Text(8, 5, 14), "Field Name") << "the field grid's headings are back";
  EXPECT_EQ(Text(4, 41, 48), "Field No");
  EXPECT_FALSE(Editor.KeysChanged);
}

TEST_F(KeyScreenTest, ANewSegmentTakesItsFieldFromThePickListAndStandsInOrder) {
  LoadFieldDefinition();
  // Past the last segment: key 1, part 1, the sixth named line (Xe$Size), flags 3.
  Keys({kEnd, kDown, "1", kEnterKey, "1", kEnterKey, kDown, kDown, kDown, kDown, kDown, kEnterKey, "3",
        kEnterKey, kEscKey});
  EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
  ASSERT_EQ(Editor.Keys.size(), 6u);
  EXPECT_EQ(Editor.Keys[2], (KeySegment{1, 1, 10, 3})) << "after key 1 part 0, on field 10 (Xe$Size)";
  EXPECT_TRUE(Editor.KeysChanged);
}

TEST_F(KeyScreenTest, EscAtTheFirstInputDropsANewSegment) {
  LoadFieldDefinition();
  Keys({kIns, kEscKey, kEscKey});
  EXPECT_EQ(editor.KeyScreen(), EditorStep::kCommandPrompt);
  EXPECT_EQ(Editor.Keys.size(), 5u);
  EXPECT_FALSE(Editor.KeysChanged);
}

TEST_F(KeyScreenTest, UpdateRefusesKeysThatCannotBeStored) {
  struct Case {
    const char* name;
    std::vector<KeySegment> keys;
    std::string message;
    int segment;
  };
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
    DropLeftOverKeys(tk, keys, clock);
  }
}

TEST_F(KeyScreenTest, UpdateRefusesWhileAKeyUsesADeletedLine) {
  LoadFieldDefinition();
  WatchBoxes();
  Editor.CurLine = 3;  // Xe$Name, in keys 2 and 3
  editor.DeleteLine();
  Keys({"y"});
  EXPECT_EQ(editor.UpdateDefinition(), EditorStep::kCommandPrompt);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"FIELD Xe$Name OF KEY 2 DELETED - NOTHING WRITTEN"});
  EXPECT_EQ(Fields().size(), 17u) << "nothing written";
}

// A key added on the key screen is written by U, in the one write, and
// dropped with an abandoned edit. The segment added is part 1 of key 1: its
// part 0 is written with "another segment follows" (16) set.
class KeyWriteTest : public KeyScreenTest {
 protected:
  void AddKeyThen(const std::vector<std::string>& then) {
    Keys({kDown, kEnterKey,  // X$Field
          "K", kEnd, kDown, "1", kEnterKey, "1", kEnterKey, kDown, kDown, kDown, kDown, kDown, kEnterKey, "3",
          kEnterKey, kEscKey});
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

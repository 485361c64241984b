// The key screen: the edited definition's key segments in a grid like the
// field grid, one line a segment by key number and part, with their own
// prompt; amended, inserted and deleted there and written by U with the
// lines.
#include <algorithm>
#include <cstdint>

#include "dictionary/key_shape.h"
#include "editor/editor.h"
#include "lists/pick_list.h"
#include "platform/keys.h"
#include "platform/text.h"
#include "screen/elements.h"
#include "screen/field_input.h"
#include "screen/keyboard.h"
#include "screen/number_format.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

const std::string kKeyPrompt = "KEYS: (A)MEND SEGMENT, <INS> INSERT, <DEL> DELETE or <ESC> TO RETURN";
const std::string kKeyHeadings = "Key No    Part    Field Name              Flags";
const std::string kFlagsPrompt = "FLAGS: (D)UPLICATES (M)ODIFIABLE (S)EGMENT FOLLOWS (T)YPE VALID - <ENTER> TAKES";
const std::string kFieldHeadings = "Field Name                     Data Type        Field Size         DecPL";
// Every key the key screen takes, its moves too.
const std::string kKeyHint = "A INS DEL ESC UP DOWN PGUP PGDN HOME END";
const std::string kKeysLocked = "MORE THAN 200 FIELDS - THE KEYS CANNOT BE CHANGED";

constexpr std::int16_t kKeyRows = 12;
constexpr std::int16_t kFlagsColumn = 47;  // the number, its names from 53 to 75
// The flags input's cursor: the field input's in overwrite mode.
constexpr std::int16_t kInputCursorStart = 6, kInputCursorStop = 7;

// The key flags that have a name, by the letter that toggles them.
struct NamedFlag {
  std::uint16_t bit;
  const char* name;
  char letter;
};
constexpr NamedFlag kNamedFlags[] = {
    {1, "DUP", 'D'},     // duplicates allowed
    {2, "MOD", 'M'},     // modifiable
    {16, "SEG", 'S'},    // another segment of the key follows
    {256, "TYPE", 'T'},  // the type byte is valid
};

// The flags as the key screen shows them: the number, then each named flag
// set in its own place, then the bits without a name as one number.
std::string FlagsText(std::uint16_t flags) {
  std::string text = FormatNumber(std::to_string(flags), 5, 0);
  std::uint16_t rest = flags;
  for (const NamedFlag& flag : kNamedFlags) {
    const std::string name = flag.name;
    text += " " + ((flags & flag.bit) != 0 ? name : std::string(name.size(), ' '));
    rest = static_cast<std::uint16_t>(rest & ~flag.bit);
  }
  if (rest != 0) text += " +" + std::to_string(rest);
  return text;
}

std::string Number(long value, std::int16_t width) { return FormatNumber(std::to_string(value), width, 0); }

// Segments with equal number and part compare as equal, so a sort or an insertion needs its own
// rule for their order.
bool ByKeyAndPart(const KeySegment& a, const KeySegment& b) {
  return a.Number != b.Number ? a.Number < b.Number : a.Part < b.Part;
}

}  // namespace

std::vector<KeySegment> DictionaryEditor::KeysOfLines(const std::vector<IndexRecordBuffer>& segments) const {
  std::vector<KeySegment> keys;
  for (const IndexRecordBuffer& record : segments) {
    const IndexRecordValues segment = UnpackIndexRecord(record);
    // Another tool's segment on a field not this file's: left alone. One on
    // a field past the list is shown all the same (the keys are then read
    // only), named by its record.
    if (LineOfTag(Editor, segment.Field) == 0 && !PastTheList(segment.Field)) continue;
    keys.push_back({segment.Number, segment.Part, segment.Field, static_cast<std::uint16_t>(segment.Flags)});
  }
  std::stable_sort(keys.begin(), keys.end(), ByKeyAndPart);
  return keys;
}

bool DictionaryEditor::PastTheList(std::int32_t tag) const {
  for (std::size_t i = MaxLines; i < Editor.LoadedFields.size(); ++i) {
    if (UnpackFieldRecord(Editor.LoadedFields[i]).Id == tag) return true;
  }
  return false;
}

std::string DictionaryEditor::StoredName(std::int32_t tag) const {
  for (const FieldRecordBuffer& record : Editor.LoadedFields) {
    const FieldRecordValues field = UnpackFieldRecord(record);
    if (field.Id == tag) return Trimmed(field.Name);
  }
  return "?";
}

std::string DictionaryEditor::DeletedLineName(std::int32_t tag) const {
  // A line typed in this edit has no stored name: the one it had is kept.
  const auto deleted = Editor.DeletedLineNames.find(tag);
  return deleted != Editor.DeletedLineNames.end() ? deleted->second : StoredName(tag);
}

// The tag of line `line`, given it now when it has none.
std::int32_t DictionaryEditor::TagOf(std::int16_t line) {
  FieldLine& field = Editor.Line(line);
  if (field.Tag == 0) field.Tag = Editor.NextTag++;
  return field.Tag;
}

void DictionaryEditor::ShowKeys(std::int16_t top) {
  const auto count = static_cast<std::int16_t>(Editor.Keys.size());
  for (std::int16_t line = top; line < top + kKeyRows; ++line) {
    const auto row = static_cast<std::int16_t>(line - top + 10);
    if (line > count) {
      PrintAt(tk, std::string(74, ' '), row, 4);
      continue;
    }
    const KeySegment& key = Editor.Keys[static_cast<std::size_t>(line - 1)];
    const std::int16_t named = LineOfTag(Editor, key.LineTag);
    // A segment whose line was deleted is marked "?" before the name the
    // line last had.
    const std::string name = named != 0                   ? Editor.Line(named).Name
                             : PastTheList(key.LineTag) ? StoredName(key.LineTag)
                             : key.LineTag != 0         ? "?" + DeletedLineName(key.LineTag)
                                                        : "?";
    const bool cursor = line == Editor.KeyLine;
    PrintAtHighlight(tk, cursor ? ">" : " ", row, 4);
    PrintAt(tk, Padded(Number(key.Number, 6) + "    " + Number(key.Part, 4) + "    " + Padded(name, 20) +
                           std::string(4, ' ') + FlagsText(key.Flags),
                       72),
            row, 5);
    PrintAtHighlight(tk, cursor ? "<" : " ", row, 77);
  }
  PrintAt(tk, Number(count == 0 ? 0 : Editor.KeyLine, 4), 4, 52);
  PrintAt(tk, Number(count, 4), 4, 73);
}

// Amends segment `at` (0-based): key number, part, the field from the
// definition's named lines, flags toggled one by one. Esc at an input goes
// back to the one before; Esc at the first leaves the segment as it was.
// True when it was changed.
bool DictionaryEditor::AmendKey(std::size_t at, bool inserting) {
  KeySegment key = Editor.Keys[at];
  const auto row = static_cast<std::int16_t>((Editor.KeyLine - 1) % kKeyRows + 10);
  std::vector<std::string> names(1);
  std::vector<std::int16_t> lineOf(1);
  for (std::int16_t i = 1; i <= Editor.NumLines; ++i) {
    if (IsBlank(Editor.Line(i).Name)) continue;
    names.push_back(Padded(Editor.Line(i).Name, 20));
    lineOf.push_back(i);
  }
  if (names.size() == 1) {
    MessageBox(tk, "THE DEFINITION HAS NO NAMED FIELDS", 0);
    return false;
  }
  int input = 0;
  while (input < 4) {
    if (input == 3) {
      // Only the named flags change; Esc puts back those the step began with.
      // The cursor shows at the number, as in an input.
      const std::uint16_t before = key.Flags;
      const CursorLook look = CursorShape(tk);
      SetCursorShape(tk, true, kInputCursorStart, kInputCursorStop);
      for (;;) {
        PrintAt(tk, Padded(FlagsText(key.Flags), 29), row, kFlagsColumn);
        StatusMessage(tk, kFlagsPrompt, 0);
        SetCursor(tk, row, kFlagsColumn);
        const std::string typed = GetKey(tk);
        if (typed == kEscValue || typed == ExtendedKey(kScanUp)) {
          key.Flags = before;
          PrintAt(tk, Padded(FlagsText(Editor.Keys[at].Flags), 29), row, kFlagsColumn);
          input = 2;
          break;
        }
        if (typed == std::string(1, kEnter) || typed == ExtendedKey(kScanDown)) {
          ++input;
          break;
        }
        const NamedFlag* flag = nullptr;  // GetKey gives letters in upper case
        for (const NamedFlag& f : kNamedFlags) {
          if (typed == std::string(1, f.letter)) flag = &f;
        }
        if (flag == nullptr) {
          Beep(tk);  // "?" and every other key change nothing
          continue;
        }
        key.Flags = static_cast<std::uint16_t>(key.Flags ^ flag->bit);
      }
      SetCursorShape(tk, false, look.start, look.stop);
    } else if (input == 0 || input == 1) {
      struct Entry {
        const char* prompt;
        std::int16_t column, length;
        double high;
      };
      const Entry entries[] = {{"ENTER KEY NUMBER (0-119)", 8, 3, kMostKeyNumber},
                               {"ENTER KEY PART (0-99)", 17, 2, kMostKeyPart}};
      const Entry& e = entries[input];
      // A stored number the input cannot hold (another tool's) starts the
      // input blank, and Enter on the blank keeps it.
      const long stored = input == 0 ? key.Number : key.Part;
      const bool held = stored >= 0 && stored <= static_cast<long>(e.high);
      std::string prompt = e.prompt;
      if (!held) {
        prompt += " - <ENTER> KEEPS " + std::to_string(stored);
        PrintAt(tk, std::string(input == 0 ? 6 : 4, ' '), row, input == 0 ? 5 : 15);
      }
      StatusMessage(tk, prompt, 0);
      SetCursor(tk, row, e.column);
      const std::string value = FieldInput(tk, 2, e.length, 0, 0, e.high);
      if (value == std::string(1, kEsc)) {
        if (!held) PrintAt(tk, Number(stored, input == 0 ? 6 : 4), row, input == 0 ? 5 : 15);
        if (input == 0) return false;
        --input;
        continue;
      }
      if (held || !IsBlank(value)) {
        const auto number = static_cast<long>(NumericValue(value));
        if (input == 0) key.Number = static_cast<std::int16_t>(number);
        if (input == 1) key.Part = static_cast<std::int16_t>(number);
      }
      ++input;
    } else {
      StatusMessage(tk, "CHOOSE THE KEY'S FIELD", 0);
      const auto shown = static_cast<std::int16_t>(std::min<std::size_t>(names.size() - 1, 12));
      // Open on the segment's field; typing its first letters finds another.
      const std::int16_t current = LineOfTag(Editor, key.LineTag);
      const auto found = std::find(lineOf.begin() + 1, lineOf.end(), current);
      PickOptions options;
      options.start = current != 0 && found != lineOf.end() ? static_cast<int>(found - lineOf.begin()) : 1;
      options.typeAhead = true;
      const std::int16_t choice =
          PickList(tk, names, 8, 52, static_cast<std::int16_t>(8 + shown - 1), 73, 1, "Fields", options);
      if (choice <= 0) {
        input = 1;
        continue;
      }
      key.LineTag = TagOf(lineOf[static_cast<std::size_t>(choice)]);
      ++input;
    }
  }
  if (key == Editor.Keys[at]) return false;
  // Kept in order of key number and part, the cursor on the segment.
  Editor.Keys.erase(Editor.Keys.begin() + static_cast<std::ptrdiff_t>(at));
  if (inserting && std::any_of(Editor.Keys.begin(), Editor.Keys.end(), [&](const KeySegment& other) {
        return other.Number == key.Number && other.Part == key.Part;
      })) {
    for (KeySegment& other : Editor.Keys) {
      if (other.Number == key.Number && other.Part >= key.Part && other.Part < INT16_MAX) ++other.Part;
    }
  }
  const auto place = std::upper_bound(Editor.Keys.begin(), Editor.Keys.end(), key, ByKeyAndPart);
  Editor.KeyLine = static_cast<std::int16_t>(place - Editor.Keys.begin() + 1);
  Editor.Keys.insert(place, key);
  return true;
}

DictionaryEditor::DeletedLineKey DictionaryEditor::KeyOfDeletedLine() const {
  for (std::size_t i = 0; i < Editor.Keys.size(); ++i) {
    const KeySegment& key = Editor.Keys[i];
    // No field yet is the key check's to tell.
    // A field past the list is not a deleted line: U refuses such a
    // definition with a message of its own.
    if (key.LineTag == 0 || LineOfTag(Editor, key.LineTag) != 0 || PastTheList(key.LineTag)) continue;
    return {static_cast<std::int16_t>(i + 1), "FIELD " + DeletedLineName(key.LineTag) + " OF KEY " +
                                                  std::to_string(key.Number) + " DELETED - NOTHING WRITTEN"};
  }
  return {};
}

std::int16_t DictionaryEditor::MisshapenKey(std::string& problem) const {
  const auto& keys = Editor.Keys;
  std::vector<KeyNumberAndPart> shapes;
  for (const KeySegment& key : keys) shapes.push_back({key.Number, key.Part});
  const std::vector<KeyShapeFault> faults = KeyShapeFaults(shapes);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto line = static_cast<std::int16_t>(i + 1);
    if (keys[i].LineTag == 0) {
      problem = "KEY SEGMENT WITHOUT A FIELD";
      return line;
    }
    if (faults[i] == KeyShapeFault::kDuplicatePart) {
      problem = "DUPLICATE KEY SEGMENT";
      return line;
    }
    if (faults[i] == KeyShapeFault::kPartsDoNotRun) {
      problem = "KEY PARTS MUST RUN 0, 1, 2 ...";
      return line;
    }
  }
  return 0;
}

EditorStep DictionaryEditor::KeyScreen() {
  PrintAtHighlight(tk, "Segment  : ", 4, 41);
  PrintAtHighlight(tk, "Total Segs   : ", 4, 58);
  PrintAtHighlight(tk, Padded(kKeyHeadings, 72), 8, 5);
  FrameHint(tk, kKeyHint);
  const bool locked = Editor.UnloadedFields > 0;
  std::int16_t& cur = Editor.KeyLine;
  for (;;) {
    const auto count = static_cast<std::int16_t>(Editor.Keys.size());
    cur = std::clamp<std::int16_t>(cur, 1, std::max<std::int16_t>(count, 1));
    ShowKeys(static_cast<std::int16_t>((cur - 1) / kKeyRows * kKeyRows + 1));
    StatusMessage(tk, kKeyPrompt, 0);
    SetCursor(tk, static_cast<std::int16_t>((cur - 1) % kKeyRows + 10), 5);  // on the cursor segment, as in the grid
    const std::string key = GetKey(tk);
    const bool changes = key == "A" || key == ExtendedKey(kScanIns) || key == ExtendedKey(kScanDel) ||
                         (key == ExtendedKey(kScanDown) && cur >= count);
    if (key == std::string(1, kEsc)) break;
    if (changes && locked) {
      MessageBox(tk, kKeysLocked, 0);
      continue;
    }
    if (key == "A" && count > 0) {
      if (AmendKey(static_cast<std::size_t>(cur - 1), false)) Editor.KeysChanged = true;
    } else if (key == "A" || key == ExtendedKey(kScanIns) || (key == ExtendedKey(kScanDown) && cur >= count)) {
      // A new segment, amended at once; one left unfinished goes again, and
      // the cursor back where it stood. Ins puts it after the cursor
      // segment, as the next part of its key; the others add key 0 part 0
      // at the end.
      const bool inserting = key == ExtendedKey(kScanIns) && count > 0;
      const std::int16_t was = cur;
      KeySegment fresh;
      std::size_t at = static_cast<std::size_t>(count);
      if (inserting) {
        const KeySegment& here = Editor.Keys[static_cast<std::size_t>(cur - 1)];
        fresh.Number = here.Number;
        fresh.Part = static_cast<std::int16_t>(std::min<int>(here.Part + 1, INT16_MAX));
        at = static_cast<std::size_t>(cur);
      }
      Editor.Keys.insert(Editor.Keys.begin() + static_cast<std::ptrdiff_t>(at), fresh);
      cur = static_cast<std::int16_t>(at + 1);
      ShowKeys(static_cast<std::int16_t>((cur - 1) / kKeyRows * kKeyRows + 1));
      if (AmendKey(at, inserting)) {
        Editor.KeysChanged = true;
      } else {
        Editor.Keys.erase(Editor.Keys.begin() + static_cast<std::ptrdiff_t>(at));
        cur = std::min(was, static_cast<std::int16_t>(std::max<std::size_t>(Editor.Keys.size(), 1)));
      }
    } else if (key == ExtendedKey(kScanDel)) {
      if (count == 0) {
        Beep(tk);
      } else {
        Editor.Keys.erase(Editor.Keys.begin() + (cur - 1));
        Editor.KeysChanged = true;
      }
    } else if (key == ExtendedKey(kScanUp) || key == ExtendedKey(kScanHome) || key == ExtendedKey(kScanPgUp)) {
      if (cur == 1) Beep(tk);
      cur = key == ExtendedKey(kScanUp) ? static_cast<std::int16_t>(cur - 1)
            : key == ExtendedKey(kScanHome) ? std::int16_t{1}
                                             : static_cast<std::int16_t>(cur - 13);
    } else if (key == ExtendedKey(kScanDown) || key == ExtendedKey(kScanEnd) || key == ExtendedKey(kScanPgDn)) {
      if (cur == count) Beep(tk);
      cur = key == ExtendedKey(kScanDown) ? static_cast<std::int16_t>(cur + 1)
            : key == ExtendedKey(kScanEnd) ? count
                                            : static_cast<std::int16_t>(cur + 13);
    }
  }
  // Back to the field grid as it was.
  for (std::int16_t row = 10; row < 10 + kKeyRows; ++row) PrintAt(tk, std::string(74, ' '), row, 4);
  PrintAtHighlight(tk, "Field No : ", 4, 41);
  PrintAtHighlight(tk, "Total Fields : ", 4, 58);
  PrintAtHighlight(tk, Padded(kFieldHeadings, 72), 8, 5);
  Editor.PrevTop = -1;
  return EditorStep::kCommandPrompt;
}

}  // namespace qw

// The dictionary's records written as the text form.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>

#include "dictionary/dictionary_text.h"
#include "dictionary/records.h"
#include "platform/cp437.h"

namespace qw {
namespace {

using Json = nlohmann::json;

// The character that stands for `code` in the text: the screen's glyph, but
// for the two codes that show blank without being the blank.
char32_t CharacterOf(std::uint8_t code) {
  // Code 0 stays U+0000, which the JSON dump writes as an escape, and 255 becomes the no-break
  // space, so neither can be confused with the blank, code 32.
  if (code == 0) return 0;
  if (code == 255) return 0x00A0;
  return Cp437ToUnicode(code);
}

// A fixed-width text of a record as the text form has it: UTF-8, without
// its trailing blanks.
std::string TextOf(const std::string& bytes) {
  std::string text;
  // The search yields npos for an empty or all-blank field, and the loop's first test then leaves
  // the text empty; without it, i <= npos would hold for every i. For "AB  " the end is 1 and two
  // characters are kept. Only blanks are cut, so a trailing code 0 or 255 survives.
  const std::size_t end = bytes.find_last_not_of(' ');
  for (std::size_t i = 0; end != std::string::npos && i <= end; ++i) {
    text += EncodeUtf8(CharacterOf(static_cast<std::uint8_t>(bytes[i])));
  }
  return text;
}

// One JSON object on one line, its members in the order they are added.
class ObjectLine {
 public:
  // The line is built by hand because a Json object would sort its members by name. Returning the
  // object itself lets calls be chained.
  ObjectLine& Add(const char* name, const Json& value) {
    // An empty line marks the first member, which opens the brace; later ones get a comma instead.
    line_ += line_.empty() ? "{" : ", ";
    line_ += Json(name).dump() + ": " + value.dump();
    return *this;
  }
  // Closes a copy, so the line itself stays open. At least one member must have been added, or the
  // opening brace is absent.
  std::string Done() const { return line_ + "}"; }

 private:
  std::string line_;
};

Json TextValue(const std::string& bytes) { return Json(TextOf(bytes)); }

// Each of `lines` indented, a comma after all but the last.
std::string ListLines(const std::vector<std::string>& lines, const std::string& indent) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += indent + lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  return out;
}

// A list member: "[]" when empty, else one element a line.
std::string ListMember(const char* name, const std::vector<std::string>& lines, const std::string& indent) {
  const std::string head = indent + Json(name).dump() + ": ";
  if (lines.empty()) return head + "[]";
  return head + "[\n" + ListLines(lines, indent + "  ") + indent + "]";
}

// A file record with the field records that name its id, in the order the fields were read.
struct Definition {
  FileRecordValues file;
  std::vector<FieldRecordValues> fields;
};

std::string DefinitionLines(const Definition& d) {
  std::vector<std::string> fields;
  for (const FieldRecordValues& f : d.fields) {
    fields.push_back(ObjectLine()
                         .Add("name", TextValue(f.Name))
                         .Add("type", f.DataType)
                         .Add("size", f.Size)
                         .Add("decimals", f.Dec)
                         .Add("offset", f.Offset)
                         .Add("flags", static_cast<std::uint16_t>(f.Flags))
                         .Done());
  }
  // Six blanks, because the definition is an element of a list indented by two: ListLines puts
  // four before its opening brace, and the closing brace below has the same four.
  const std::string indent = "      ";
  return "{\n" + indent + "\"description\": " + TextValue(d.file.FileName).dump() + ",\n" + indent +
         "\"location\": " + TextValue(d.file.FileLoc).dump() + ",\n" + indent +
         "\"flags\": " + std::to_string(d.file.FileFlags) + ",\n" + indent +
         "\"reserved\": " + TextValue(d.file.FileReserved).dump() + ",\n" + ListMember("fields", fields, indent) +
         "\n    }";
}

}  // namespace

// Joins the three record lists by id. A field without a definition is a fault and leaves the text
// empty; a key segment that points nowhere is only a note, with null in the text.
DictionaryText DictionaryToText(const DictionaryRecords& records) {
  DictionaryText result;
  std::vector<Definition> definitions;
  std::map<int, std::size_t> definitionOf;  // file id to index
  for (const std::string& record : records.files) {
    Definition definition;
    definition.file = UnpackFileRecord(RecordBuffer<kFileRecordLength>(record));
    // The index is taken before the push, so it is the one the definition is about to get. Indexes
    // stay good while the vector grows, where pointers would not. If a file id repeats, the later
    // definition receives the fields.
    definitionOf[definition.file.FileId] = definitions.size();
    definitions.push_back(std::move(definition));
  }
  std::map<int, std::pair<std::size_t, std::string>> fieldOf;  // field id to definition and name
  for (const std::string& record : records.fields) {
    FieldRecordValues field = UnpackFieldRecord(RecordBuffer<kFieldRecordLength>(record));
    const auto owner = definitionOf.find(field.File);
    if (owner == definitionOf.end()) {
      result.faults.push_back("field " + std::to_string(field.Id) + " (file " + std::to_string(field.File) +
                              "): belongs to no definition, so the text has no place for it");
      continue;
    }
    // The name is copied out before the next line moves the field away.
    fieldOf[field.Id] = {owner->second, TextOf(field.Name)};
    definitions[owner->second].fields.push_back(std::move(field));
  }
  // Checked only after the whole loop, so that one run reports every field without a definition.
  if (!result.faults.empty()) return result;

  std::vector<std::string> definitionLines;
  for (const Definition& definition : definitions) definitionLines.push_back(DefinitionLines(definition));
  std::vector<std::string> segmentLines;
  for (std::size_t k = 0; k < records.segments.size(); ++k) {
    const IndexRecordValues segment = UnpackIndexRecord(RecordBuffer<kIndexRecordLength>(records.segments[k]));
    const std::int16_t file = segment.File, field = segment.Field;
    const std::string place = "key segment " + std::to_string(k + 1) + " (file " + std::to_string(file) + ", field " +
                              std::to_string(field) + ")";
    Json description = nullptr, name = nullptr;
    const auto owner = definitionOf.find(file);
    const auto named = fieldOf.find(field);
    if (owner == definitionOf.end()) {
      result.notes.push_back(place + ": no definition has file id " + std::to_string(file) +
                             ": its definition and field name are left null");
    } else {
      description = TextValue(definitions[owner->second].file.FileName);
      // Field ids are looked up across all definitions, so the owner must match too: a segment of
      // file 2 naming a field of file 1 gets no name.
      if (named == fieldOf.end() || named->second.first != owner->second) {
        result.notes.push_back(place + ": field " + std::to_string(field) + " is not a field of file " +
                               std::to_string(file) + ": its field name is left null");
      } else {
        // Already converted by TextOf; a second pass would take its UTF-8 bytes for character
        // codes.
        name = named->second.second;
      }
    }
    segmentLines.push_back(ObjectLine()
                               .Add("file", file)
                               .Add("definition", description)
                               .Add("field", field)
                               .Add("name", name)
                               .Add("number", segment.Number)
                               .Add("part", segment.Part)
                               .Add("flags", static_cast<std::uint16_t>(segment.Flags))
                               .Done());
  }
  result.text = "{\n" + ListMember("definitions", definitionLines, "  ") + ",\n" +
                ListMember("keys", segmentLines, "  ") + "\n}\n";
  return result;
}


}  // namespace qw

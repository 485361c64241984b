#include "dictionary/dictionary_text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <optional>

#include "dictionary/records.h"
#include "platform/cp437.h"
#include "platform/text.h"

namespace qw {
namespace {

using Json = nlohmann::json;

// The most ids a 2-byte key of positive numbers gives.
constexpr std::size_t kMostIds = 32767;
constexpr long kMostRecordLength = 32767;

// The widths of the texts of the records.
constexpr std::size_t kDescriptionWidth = 20;
constexpr std::size_t kLocationWidth = 64;
constexpr std::size_t kReservedWidth = 10;
constexpr std::size_t kNameWidth = 20;

// --- Code page 437 and the text's characters -------------------------------

// The character that stands for `code` in the text: the screen's glyph, but
// for the two codes that show blank without being the blank.
char32_t CharacterOf(std::uint8_t code) {
  if (code == 0) return 0;
  if (code == 255) return 0x00A0;
  return Cp437ToUnicode(code);
}

// The code of a character of the text, or -1 when code page 437 has none.
// The glyphs of the control positions are taken back too: the text writes
// them for those codes.
int CodeOf(char32_t character) {
  if (character == 0) return 0;
  const int code = UnicodeToCp437(character);
  if (code >= 0) return code;
  for (int control = 1; control < 128; control = control == 31 ? 127 : control + 1) {
    if (Cp437ToUnicode(static_cast<std::uint8_t>(control)) == character) return control;
  }
  return -1;
}

// A fixed-width text of a record as the text form has it: UTF-8, without
// its trailing blanks.
std::string TextOf(const std::string& bytes) {
  std::string text;
  const std::size_t end = bytes.find_last_not_of(' ');
  for (std::size_t i = 0; end != std::string::npos && i <= end; ++i) {
    text += EncodeUtf8(CharacterOf(static_cast<std::uint8_t>(bytes[i])));
  }
  return text;
}

std::string CodePointName(char32_t character) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (char32_t rest = character; rest != 0 || digits.size() < 4; rest >>= 4) {
    digits.insert(digits.begin(), kDigits[rest & 0xF]);
  }
  return "U+" + digits;
}

// --- Writing ---------------------------------------------------------------

// One JSON object on one line, its members in the order they are added.
class ObjectLine {
 public:
  ObjectLine& Add(const char* name, const Json& value) {
    line_ += line_.empty() ? "{" : ", ";
    line_ += Json(name).dump() + ": " + value.dump();
    return *this;
  }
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
  const std::string indent = "      ";
  return "{\n" + indent + "\"description\": " + TextValue(d.file.FileName).dump() + ",\n" + indent +
         "\"location\": " + TextValue(d.file.FileLoc).dump() + ",\n" + indent +
         "\"flags\": " + std::to_string(d.file.FileFlags) + ",\n" + indent +
         "\"reserved\": " + TextValue(d.file.FileReserved).dump() + ",\n" + ListMember("fields", fields, indent) +
         "\n    }";
}

// --- Reading ---------------------------------------------------------------

// The most lines of problems (and of notes) a text gives; past them only
// their number is kept.
constexpr std::size_t kMostLines = 100;
// The most characters of a text of the input that a line quotes.
constexpr std::size_t kMostQuoted = 40;

// `text` (UTF-8) cut to kMostQuoted characters, "..." after a cut.
std::string Shortened(const std::string& text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (characters++ == kMostQuoted) return text.substr(0, at) + "...";
  }
  return text;
}

// A text of the input as a line quotes it: as JSON, shortened.
std::string Quoted(const std::string& text) { return Json(Shortened(text)).dump(); }

// The members of a field, in the order a compact field holds their values.
constexpr const char* kFieldMembers[] = {"name", "type", "size", "decimals", "offset", "flags"};

// Builds the document as the parser meets it, in time linear in the text,
// and notes each member given twice in one object (the document keeps the
// first). Paths are the members and indexes down to a member.
class DocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return Put(nullptr); }
  bool boolean(bool value) { return Put(value); }
  bool number_integer(number_integer_t value) { return Put(value); }
  bool number_unsigned(number_unsigned_t value) { return Put(value); }
  bool number_float(number_float_t value, const string_t&) { return Put(value); }
  bool string(string_t& value) { return Put(std::move(value)); }
  bool binary(binary_t& value) { return Put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return Open(Json::value_t::object, false); }
  bool start_array(std::size_t) { return Open(Json::value_t::array, true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& name) {
    Level& object = levels_.back();
    object.key = name;
    const auto [member, fresh] = object.value->get_ref<Json::object_t&>().try_emplace(std::move(name));
    if (fresh) {
      member_ = &member->second;
      return true;
    }
    // The text is refused: the first of the two is kept, the second put
    // aside where nothing reads it.
    if (duplicates_.size() < kMostLines) {
      duplicates_.push_back(Path());
    } else {
      ++moreDuplicates_;
    }
    member_ = &putAside_.emplace_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    errorId_ = error.id;
    error_ = error.what();
    return false;
  }

  Json& document() { return root_; }
  // The library's words for the fault that stopped the parse, and its
  // number; "" when it went through.
  const std::string& error() const { return error_; }
  int errorId() const { return errorId_; }
  // The path of each member given twice, the member's name last.
  const std::vector<std::vector<std::string>>& duplicates() const { return duplicates_; }

  // True when field f of definition d, an object of just the members of a
  // field, is kept compact: as a list of their values in kFieldMembers
  // order (a field takes a third of the room so). Fields are most of a
  // large text.
  bool Compact(std::size_t d, std::size_t f) const {
    return d < compact_.size() && f < compact_[d].size() && compact_[d][f];
  }
  std::size_t moreDuplicates() const { return moreDuplicates_; }

 private:
  struct Level {
    Json* value;
    bool array;
    std::size_t index = 0;  // of the array's element being read
    std::string key;        // of the object's member being read
  };

  // The place of the next value: the root, the next element of an array,
  // or the member whose key came last.
  Json* Place() {
    if (levels_.empty()) return &root_;
    Level& level = levels_.back();
    if (!level.array) return member_;
    ++level.index;
    return &level.value->get_ref<Json::array_t&>().emplace_back();
  }

  template <class Value>
  bool Put(Value&& value) {
    *Place() = Json(std::forward<Value>(value));
    return true;
  }

  bool Open(Json::value_t type, bool array) {
    Json* value = Place();
    *value = Json(type);
    levels_.push_back({value, array, 0, {}});
    return true;
  }

  bool Close() {
    if (IsField()) Compact();
    levels_.pop_back();
    return true;
  }

  // The level being closed is an object in the place of a field.
  bool IsField() const {
    return levels_.size() == 5 && !levels_[0].array && levels_[0].key == "definitions" && levels_[1].array &&
           !levels_[2].array && levels_[2].key == "fields" && levels_[3].array && !levels_[4].array;
  }

  void Compact() {
    Json& field = *levels_.back().value;
    Json::object_t& members = field.get_ref<Json::object_t&>();
    if (members.size() != std::size(kFieldMembers)) return;
    Json values = Json::array();
    Json::array_t& list = values.get_ref<Json::array_t&>();
    list.reserve(std::size(kFieldMembers));
    for (const char* name : kFieldMembers) {
      const auto member = members.find(name);
      if (member == members.end()) return;
      list.push_back(std::move(member->second));
    }
    field = std::move(values);
    const std::size_t d = levels_[1].index - 1, f = levels_[3].index - 1;
    if (compact_.size() <= d) compact_.resize(d + 1);
    if (compact_[d].size() <= f) compact_[d].resize(f + 1);
    compact_[d][f] = true;
  }

  // The path down to the member being read: the first levels, which name
  // its place (a field at most five down), and the member's name.
  std::vector<std::string> Path() const {
    constexpr std::size_t kPlaceLevels = 5;
    std::vector<std::string> path;
    for (std::size_t i = 0; i < levels_.size() && i < kPlaceLevels; ++i) {
      const Level& level = levels_[i];
      path.push_back(level.array ? std::to_string(level.index - 1) : level.key);
    }
    if (levels_.size() > kPlaceLevels) path.push_back(levels_.back().key);
    return path;
  }

  Json root_;
  std::vector<Level> levels_;
  Json* member_ = nullptr;
  std::deque<Json> putAside_;  // the values of members given twice
  std::vector<std::vector<bool>> compact_;  // by definition and field
  std::vector<std::vector<std::string>> duplicates_;
  std::size_t moreDuplicates_ = 0;
  std::string error_;
  int errorId_ = 0;
};

// `message` with the input it quotes after `lead` (up to the closing
// quote) shortened.
std::string WithQuoteShortened(std::string message, const std::string& lead) {
  const std::size_t from = message.find(lead);
  if (from == std::string::npos) return message;
  const std::size_t quoted = from + lead.size();
  // What follows may quote the tokens it expected: the input ends before.
  std::size_t to = message.find("'; expected", quoted);
  if (to == std::string::npos) to = message.rfind('\'');
  if (to == std::string::npos || to < quoted) return message;
  return message.replace(quoted, to - quoted, Shortened(message.substr(quoted, to - quoted)));
}

// "line 3, column 8: syntax error while parsing ...", from the library's
// own words, the input it last read shortened.
std::string SyntaxProblem(const std::string& what) {
  const std::string lead = "parse error at ";
  const std::size_t at = what.find(lead);
  return WithQuoteShortened(at == std::string::npos ? what : what.substr(at + lead.size()), "last read: '");
}

// The library's message without its "[json.exception...] " tag, the input
// it quotes shortened.
std::string LibraryMessage(const std::string& what) {
  const std::size_t tag = what.find("] ");
  return WithQuoteShortened(tag == std::string::npos ? what : what.substr(tag + 2), "'");
}

// Reads the checked document into records, or into problems.
class TextReader {
 public:
  TextReader(const Json& doc, const DocumentBuilder& built, DictionaryFromTextResult& result)
      : doc_(doc), built_(built), result_(result) {}

  void ReportDuplicates(const std::vector<std::vector<std::string>>& duplicates, std::size_t more) {
    for (const std::vector<std::string>& path : duplicates) {
      Problem(PlaceOfPath(path), "member " + Quoted(path.back()) + " given twice");
    }
    result_.moreProblems += more;
  }

  void Read() {
    if (!Members(doc_, {"definitions", "keys"}, "the text")) return;
    const Json& definitions = doc_["definitions"];
    const Json& keys = doc_["keys"];
    if (!definitions.is_array()) Problem("the text", "definitions is not a list");
    if (!keys.is_array()) Problem("the text", "keys is not a list");
    if (!definitions.is_array() || !keys.is_array()) return;
    if (definitions.size() > kMostIds) {
      Problem("the text", std::to_string(definitions.size()) + " definitions, more than " + std::to_string(kMostIds));
    }
    for (std::size_t d = 0; d < definitions.size(); ++d) ReadDefinition(definitions[d], d);
    if (fieldCount_ > kMostIds) {
      Problem("the text", std::to_string(fieldCount_) + " fields, more than " + std::to_string(kMostIds));
    }
    for (std::size_t k = 0; k < keys.size(); ++k) ReadSegment(keys[k], k);
    if (!result_.problems.empty()) result_.records = {};
  }

 private:
  struct Loaded {
    std::map<std::string, std::size_t> fieldByName;  // padded name to index
    std::size_t firstFieldId = 0;
  };

  void Problem(const std::string& place, const std::string& what) {
    if (result_.problems.size() < kMostLines) {
      result_.problems.push_back(place + ": " + what);
    } else {
      ++result_.moreProblems;
    }
  }

  void Note(const std::string& place, const std::string& what) {
    if (result_.notes.size() < kMostLines) {
      result_.notes.push_back(place + ": " + what);
    } else {
      ++result_.moreNotes;
    }
  }

  // The object of a field kept compact.
  static Json Expanded(const Json& values) {
    Json object = Json::object();
    for (std::size_t i = 0; i < std::size(kFieldMembers); ++i) object[kFieldMembers[i]] = values[i];
    return object;
  }

  static const Json* Member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  }

  // The place and the name the text gives it, if any.
  static std::string Named(const std::string& place, const Json* text) {
    if (text == nullptr || !text->is_string() || IsBlank(text->get_ref<const std::string&>())) return place;
    return place + " (" + Shortened(text->get_ref<const std::string&>()) + ")";
  }

  std::string DefinitionPlace(std::size_t d) const {
    const Json* definitions = Member(doc_, "definitions");
    const Json* definition =
        definitions != nullptr && definitions->is_array() && d < definitions->size() ? &(*definitions)[d] : nullptr;
    return Named("definition " + std::to_string(d + 1),
                 definition != nullptr ? Member(*definition, "description") : nullptr);
  }

  std::string FieldPlace(std::size_t d, std::size_t f) const {
    const Json* field = nullptr;
    if (const Json* definitions = Member(doc_, "definitions");
        definitions != nullptr && definitions->is_array() && d < definitions->size()) {
      const Json* fields = Member((*definitions)[d], "fields");
      if (fields != nullptr && fields->is_array() && f < fields->size()) field = &(*fields)[f];
    }
    const Json* name = nullptr;
    if (field != nullptr) name = built_.Compact(d, f) ? &(*field)[0] : Member(*field, "name");
    return Named(DefinitionPlace(d) + ", field " + std::to_string(f + 1), name);
  }

  std::string SegmentPlace(std::size_t k) const {
    std::string place = "key segment " + std::to_string(k + 1);
    const Json* keys = Member(doc_, "keys");
    if (keys == nullptr || !keys->is_array() || k >= keys->size()) return place;
    const Json* definition = Member((*keys)[k], "definition");
    const Json* name = Member((*keys)[k], "name");
    if (definition != nullptr && definition->is_string() && name != nullptr && name->is_string()) {
      place += " (" + Shortened(definition->get_ref<const std::string&>()) + ", " +
               Shortened(name->get_ref<const std::string&>()) + ")";
    }
    return place;
  }

  // The place of the object that holds the member at the end of `path`.
  std::string PlaceOfPath(const std::vector<std::string>& path) const {
    const auto index = [&](std::size_t at) { return static_cast<std::size_t>(std::stoul(path[at])); };
    const auto isIndex = [&](std::size_t at) {
      return at + 1 < path.size() && !path[at].empty() && path[at].find_first_not_of("0123456789") == std::string::npos;
    };
    if (path.size() >= 3 && path[0] == "definitions" && isIndex(1)) {
      if (path.size() >= 5 && path[2] == "fields" && isIndex(3)) return FieldPlace(index(1), index(3));
      return DefinitionPlace(index(1));
    }
    if (path.size() >= 3 && path[0] == "keys" && isIndex(1)) return SegmentPlace(index(1));
    return "the text";
  }

  // True when `object` is an object with all the members `names`, so that
  // they can be read; each member missing or unknown is a problem.
  bool Members(const Json& object, std::initializer_list<const char*> names, const std::string& place) {
    if (!object.is_object()) {
      Problem(place, "not an object");
      return false;
    }
    bool whole = true;
    for (const char* name : names) {
      if (!object.contains(name)) {
        Problem(place, std::string("member \"") + name + "\" missing");
        whole = false;
      }
    }
    for (const auto& member : object.items()) {
      bool known = false;
      for (const char* name : names) known = known || member.key() == name;
      if (!known) Problem(place, "unknown member " + Quoted(member.key()));
    }
    return whole;
  }

  // The whole number `object[name]`, which must lie in low to high.
  std::optional<long> Number(const Json& object, const char* name, long low, long high, const std::string& place) {
    const Json& value = object[name];
    if (!value.is_number_integer()) {
      Problem(place, std::string(name) + " is not a whole number");
      return std::nullopt;
    }
    // Whole numbers from 0 up come unsigned and may lie past the signed range.
    const bool inRange = value.is_number_unsigned()
                             ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high) &&
                                   static_cast<long>(value.get<std::uint64_t>()) >= low
                             : value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
    if (!inRange) {
      Problem(place, std::string(name) + " " + value.dump() + " is not " + std::to_string(low) + " to " +
                         std::to_string(high));
      return std::nullopt;
    }
    return static_cast<long>(value.get<std::int64_t>());
  }

  // The code page 437 bytes of the text `object[name]`, of at most `width`.
  std::optional<std::string> Bytes(const Json& object, const char* name, std::size_t width, const std::string& place) {
    const Json& value = object[name];
    if (!value.is_string()) {
      Problem(place, std::string(name) + " is not a string");
      return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    std::string bytes;
    std::size_t character = 0;
    for (std::size_t at = 0; at < text.size(); ++character) {
      const Utf8Char next = DecodeUtf8(text, at);
      const int code = next.broken ? -1 : CodeOf(next.codePoint);
      if (code < 0) {
        Problem(place, std::string(name) + ": character " + std::to_string(character + 1) + " (" +
                           CodePointName(next.codePoint) + ") has no code page 437 code");
        return std::nullopt;
      }
      bytes += static_cast<char>(code);
      at += next.length;
    }
    if (bytes.size() > width) {
      Problem(place, std::string(name) + " is longer than " + std::to_string(width) + " characters");
      return std::nullopt;
    }
    return Padded(bytes, width);
  }

  void ReadDefinition(const Json& definition, std::size_t d) {
    const std::string place = DefinitionPlace(d);
    const std::size_t firstFieldId = fieldCount_ + 1;
    loaded_.push_back({{}, firstFieldId});
    if (!Members(definition, {"description", "location", "flags", "reserved", "fields"}, place)) {
      // Its fields still count, so that later ids are the ones the text means.
      if (const Json* fields = Member(definition, "fields"); fields != nullptr && fields->is_array()) {
        fieldCount_ += fields->size();
      }
      return;
    }
    const auto description = Bytes(definition, "description", kDescriptionWidth, place);
    const auto location = Bytes(definition, "location", kLocationWidth, place);
    const auto flags = Number(definition, "flags", 0, 255, place);
    const auto reserved = Bytes(definition, "reserved", kReservedWidth, place);
    if (description && IsBlank(*description)) Problem(place, "blank description");
    if (description && !IsBlank(*description)) {
      const auto [earlier, fresh] = descriptions_.emplace(*description, d);
      if (!fresh) Problem(place, "description already that of definition " + std::to_string(earlier->second + 1));
    }
    const Json& fields = definition["fields"];
    if (!fields.is_array()) {
      Problem(place, "fields is not a list");
      return;
    }
    fieldCount_ += fields.size();
    long recordLength = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const std::string fieldPlace = FieldPlace(d, f);
      const Json field = built_.Compact(d, f) ? Expanded(fields[f]) : fields[f];
      if (!Members(field, {"name", "type", "size", "decimals", "offset", "flags"}, fieldPlace)) continue;
      const auto name = Bytes(field, "name", kNameWidth, fieldPlace);
      const auto type = Number(field, "type", 0, 13, fieldPlace);
      const auto size = Number(field, "size", 1, 9999, fieldPlace);
      const auto decimals = Number(field, "decimals", 0, 10, fieldPlace);
      const auto offset = Number(field, "offset", -32768, 32767, fieldPlace);
      const auto fieldFlags = Number(field, "flags", 0, 65535, fieldPlace);
      if (name && IsBlank(*name)) Problem(fieldPlace, "blank name");
      if (name && !IsBlank(*name)) {
        const auto [earlier, fresh] = loaded_.back().fieldByName.emplace(*name, f);
        if (!fresh) Problem(fieldPlace, "name already that of field " + std::to_string(earlier->second + 1));
      }
      if (offset && *offset != recordLength && recordLength <= kMostRecordLength) {
        Note(fieldPlace, "offset " + std::to_string(*offset) + " in the text, " + std::to_string(recordLength) +
                             " recomputed");
      }
      if (name && type && size && decimals && fieldFlags && recordLength + *size <= kMostRecordLength) {
        FieldRecordBuffer record;
        PackFieldRecord({static_cast<std::int16_t>(firstFieldId + f), static_cast<std::int16_t>(d + 1), *name,
                         static_cast<std::int16_t>(*type), static_cast<std::int16_t>(recordLength),
                         static_cast<std::int16_t>(*size), static_cast<std::int16_t>(*decimals),
                         static_cast<std::int16_t>(*fieldFlags)},
                        record);
        result_.records.fields.emplace_back(record.begin(), record.end());
      }
      if (size) recordLength += *size;
    }
    if (recordLength > kMostRecordLength) {
      Problem(place, "record length " + std::to_string(recordLength) + " is over " + std::to_string(kMostRecordLength));
    }
    if (description && location && flags && reserved) {
      FileRecordBuffer record;
      PackFileRecord(
          {static_cast<std::int16_t>(d + 1), *description, *location, static_cast<std::int16_t>(*flags), *reserved},
          record);
      result_.records.files.emplace_back(record.begin(), record.end());
    }
  }

  void ReadSegment(const Json& segment, std::size_t k) {
    const std::string place = SegmentPlace(k);
    if (!Members(segment, {"file", "definition", "field", "name", "number", "part", "flags"}, place)) return;
    const auto file = Number(segment, "file", -32768, 32767, place);
    const auto field = Number(segment, "field", -32768, 32767, place);
    const auto number = Number(segment, "number", -32768, 32767, place);
    const auto part = Number(segment, "part", -32768, 32767, place);
    const auto flags = Number(segment, "flags", 0, 65535, place);
    const Json* definition = Member(segment, "definition");
    const Json* name = Member(segment, "name");
    std::optional<std::size_t> d, f;
    if (definition->is_null()) {
      Problem(place, "names no definition");
    } else if (const auto described = Bytes(segment, "definition", kDescriptionWidth, place)) {
      const auto it = descriptions_.find(*described);
      if (it == descriptions_.end()) {
        Problem(place, "no definition is described as " + Quoted(definition->get_ref<const std::string&>()));
      } else {
        d = it->second;
      }
    }
    if (name->is_null()) {
      Problem(place, "names no field");
    } else if (const auto named = Bytes(segment, "name", kNameWidth, place); named && d) {
      const auto it = loaded_[*d].fieldByName.find(*named);
      if (it == loaded_[*d].fieldByName.end()) {
        Problem(place, DefinitionPlace(*d) + " has no field named " + Quoted(name->get_ref<const std::string&>()));
      } else {
        f = it->second;
      }
    }
    if (!d || !f || !file || !field || !number || !part || !flags) return;
    const long fileId = static_cast<long>(*d + 1);
    const long fieldId = static_cast<long>(loaded_[*d].firstFieldId + *f);
    if (*file != fileId) {
      Note(place, "file " + std::to_string(*file) + " in the text, " + std::to_string(fileId) + " recomputed");
    }
    if (*field != fieldId) {
      Note(place, "field " + std::to_string(*field) + " in the text, " + std::to_string(fieldId) + " recomputed");
    }
    IndexRecordBuffer record;
    PackIndexRecord(static_cast<std::int16_t>(fileId), static_cast<std::int16_t>(fieldId),
                    static_cast<std::int16_t>(*number), static_cast<std::int16_t>(*part),
                    static_cast<std::int16_t>(*flags), record);
    result_.records.segments.emplace_back(record.begin(), record.end());
  }

  const Json& doc_;
  const DocumentBuilder& built_;
  DictionaryFromTextResult& result_;
  std::size_t fieldCount_ = 0;
  std::map<std::string, std::size_t> descriptions_;  // padded description to index
  std::vector<Loaded> loaded_;                       // per definition
};

}  // namespace

DictionaryText DictionaryToText(const DictionaryRecords& records) {
  DictionaryText result;
  std::vector<Definition> definitions;
  std::map<int, std::size_t> definitionOf;  // file id to index
  for (const std::string& record : records.files) {
    FileRecordBuffer buffer{};
    record.copy(buffer.data(), buffer.size());
    Definition definition;
    UnpackFileRecord(buffer, definition.file);
    definitionOf[definition.file.FileId] = definitions.size();
    definitions.push_back(std::move(definition));
  }
  std::map<int, std::pair<std::size_t, std::string>> fieldOf;  // field id to definition and name
  for (const std::string& record : records.fields) {
    FieldRecordBuffer buffer{};
    record.copy(buffer.data(), buffer.size());
    FieldRecordValues field;
    UnpackFieldRecord(buffer, field);
    const auto owner = definitionOf.find(field.File);
    if (owner == definitionOf.end()) {
      result.faults.push_back("field " + std::to_string(field.Id) + " (file " + std::to_string(field.File) +
                              "): belongs to no definition, so the text has no place for it");
      continue;
    }
    fieldOf[field.Id] = {owner->second, TextOf(field.Name)};
    definitions[owner->second].fields.push_back(std::move(field));
  }
  if (!result.faults.empty()) return result;

  std::vector<std::string> definitionLines;
  for (const Definition& definition : definitions) definitionLines.push_back(DefinitionLines(definition));
  std::vector<std::string> segmentLines;
  for (std::size_t k = 0; k < records.segments.size(); ++k) {
    const char* at = records.segments[k].data();
    const std::int16_t file = GetLe16(at), field = GetLe16(at + 2);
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
      if (named == fieldOf.end() || named->second.first != owner->second) {
        result.notes.push_back(place + ": field " + std::to_string(field) + " is not a field of file " +
                               std::to_string(file) + ": its field name is left null");
      } else {
        name = named->second.second;
      }
    }
    segmentLines.push_back(ObjectLine()
                               .Add("file", file)
                               .Add("definition", description)
                               .Add("field", field)
                               .Add("name", name)
                               .Add("number", GetLe16(at + 4))
                               .Add("part", GetLe16(at + 6))
                               .Add("flags", static_cast<std::uint16_t>(GetLe16(at + 8)))
                               .Done());
  }
  result.text = "{\n" + ListMember("definitions", definitionLines, "  ") + ",\n" +
                ListMember("keys", segmentLines, "  ") + "\n}\n";
  return result;
}

DictionaryFromTextResult DictionaryFromText(std::string_view text) {
  DictionaryFromTextResult result;
  DocumentBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    // The library numbers its syntax errors from 101, the others from 200.
    result.problems.push_back(builder.errorId() < 200 ? SyntaxProblem(builder.error())
                                                      : "the text: " + LibraryMessage(builder.error()));
    return result;
  }
  TextReader reader(builder.document(), builder, result);
  reader.ReportDuplicates(builder.duplicates(), builder.moreDuplicates());
  reader.Read();
  return result;
}

}  // namespace qw

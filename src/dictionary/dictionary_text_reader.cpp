// The text form read back into records, checked on the way.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>

#include "dictionary/dictionary_text.h"
#include "dictionary/key_shape.h"
#include "dictionary/records.h"
#include "dictionary/text_document.h"
#include "platform/cp437.h"
#include "platform/text.h"

namespace qw {
namespace {

using text_form::DocumentBuilder;
using text_form::Json;
using text_form::kFieldMembers;
using text_form::kMostLines;

// The most ids a 2-byte key of positive numbers gives.
constexpr std::size_t kMostIds = 32767;
// Offsets are packed as signed 16-bit numbers, so the sum of a definition's field sizes must stay
// within that range.
constexpr long kMostRecordLength = 32767;

// The widths of the texts of the records.
constexpr std::size_t kDescriptionWidth = 20;
constexpr std::size_t kLocationWidth = 64;
constexpr std::size_t kReservedWidth = 10;
// Used for a field's own name and for the name in a key segment alike. Both are padded to the same
// width, which lets them be compared as lookup keys.
constexpr std::size_t kNameWidth = 20;

// The code of a character of the text, or -1 when code page 437 has none.
// The glyphs of the control positions are taken back too: the text writes
// them for those codes.
int CodeOf(char32_t character) { return character == 0 ? 0 : Cp437OfGlyph(character); }

// Hex digits are taken from the low end and put in front, with zeros until there are four: 0x41
// gives U+0041, 0x20AC gives U+20AC, and 0x1F600 keeps its five digits.
std::string CodePointName(char32_t character) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (char32_t rest = character; rest != 0 || digits.size() < 4; rest >>= 4) {
    digits.insert(digits.begin(), kDigits[rest & 0xF]);
  }
  return "U+" + digits;
}

// The most characters of a text of the input that a line quotes.
constexpr std::size_t kMostQuoted = 40;

// `text` (UTF-8) cut to kMostQuoted characters, "..." after a cut.
std::string Shortened(const std::string& text) {
  // Characters are counted, not bytes, and the cut falls where a character starts. Half a UTF-8
  // sequence would make dump() throw in Quoted. A text of exactly 40 characters comes back whole;
  // the 41st triggers the cut.
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); at += DecodeUtf8(text, at).length) {
    if (characters++ == kMostQuoted) return text.substr(0, at) + "...";
  }
  return text;
}

// A text of the input as a line quotes it: as JSON, shortened, and with
// no control character left for a terminal to act on.
std::string Quoted(const std::string& text) { return PrintableText(Json(Shortened(text)).dump()); }

// A text of the input as a line names a place by it: shortened, its
// control characters escaped.
std::string Shown(const std::string& text) { return PrintableText(Shortened(text)); }

// `message` with the input it quotes after `lead` (up to the closing
// quote) shortened.
std::string WithQuoteShortened(std::string message, const std::string& lead) {
  const std::size_t from = message.find(lead);
  if (from == std::string::npos) return message;
  const std::size_t quoted = from + lead.size();
  // What follows may quote the tokens it expected: the input ends before.
  std::size_t to = message.find("'; expected", quoted);
  // Without a list of expected tokens the last apostrophe closes the quote, so apostrophes inside
  // the quoted input do not end it early.
  if (to == std::string::npos) to = message.rfind('\'');
  if (to == std::string::npos || to < quoted) return message;
  return message.replace(quoted, to - quoted, Shortened(message.substr(quoted, to - quoted)));
}

// "line 3, column 8: syntax error while parsing ...", from the library's
// own words, the input it last read shortened.
std::string SyntaxProblem(const std::string& what) {
  const std::string lead = "parse error at ";
  const std::size_t at = what.find(lead);
  return PrintableText(
      WithQuoteShortened(at == std::string::npos ? what : what.substr(at + lead.size()), "last read: '"));
}

// The library's message without its "[json.exception...] " tag, the input
// it quotes shortened.
std::string LibraryMessage(const std::string& what) {
  const std::size_t tag = what.find("] ");
  return PrintableText(WithQuoteShortened(tag == std::string::npos ? what : what.substr(tag + 2), "'"));
}

// Reads the checked document into records, or into problems.
class TextReader {
 public:
  // All three arguments are held by reference, so they must outlive the reader.
  TextReader(const Json& doc, const DocumentBuilder& built, DictionaryFromTextResult& result)
      : doc_(doc), built_(built), result_(result) {}

  // Must run before Read: a duplicate counts as a problem, and Read decides at its end, by the
  // problems listed, whether the records are kept. Each path needs at least one element, the last
  // being the repeated member's name.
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
    CheckKeyShapes();
    if (!result_.problems.empty()) result_.records = {};
  }

 private:
  struct Loaded {
    std::map<std::string, std::size_t> fieldByName;  // padded name to index
    std::size_t firstFieldId = 0;
    // The definition's key segments read: their places in the text, and
    // their numbers and parts.
    std::vector<std::size_t> segments;
    std::vector<KeyNumberAndPart> keys;
  };

  // The rules U keeps for a definition's keys, refused as U refuses them.
  void CheckKeyShapes() {
    for (const Loaded& definition : loaded_) {
      const std::vector<KeyShapeFault> faults = KeyShapeFaults(definition.keys);
      for (std::size_t i = 0; i < faults.size(); ++i) {
        const KeyNumberAndPart& key = definition.keys[i];
        const std::string which = "key " + std::to_string(key.number) + " part " + std::to_string(key.part);
        if (faults[i] == KeyShapeFault::kDuplicatePart) {
          std::size_t first = 0;
          while (definition.keys[first].number != key.number || definition.keys[first].part != key.part) ++first;
          Problem(SegmentPlace(definition.segments[i]),
                  which + " already that of key segment " + std::to_string(definition.segments[first] + 1));
        } else if (faults[i] == KeyShapeFault::kPartsDoNotRun) {
          Problem(SegmentPlace(definition.segments[i]), which + ": the key's parts do not run 0, 1, 2 ...");
        }
      }
    }
  }

  // The first kMostLines problems are kept as text and later ones are only counted, which bounds
  // the size of the result for a badly broken input.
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
    // The values stand in the order of kFieldMembers, so the value at position i belongs to the
    // i-th name. As an object, the field can go through Members, Bytes and Number like any other.
    Json object = Json::object();
    for (std::size_t i = 0; i < std::size(kFieldMembers); ++i) object[kFieldMembers[i]] = values[i];
    return object;
  }

  // Gives null both for a missing member and for a value that is not an object, so the place
  // methods can use it on parts of the document not yet checked.
  static const Json* Member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  }

  // The place and the name the text gives it, if any.
  static std::string Named(const std::string& place, const Json* text) {
    if (text == nullptr || !text->is_string() || IsBlank(text->get_ref<const std::string&>())) return place;
    return place + " (" + Shown(text->get_ref<const std::string&>()) + ")";
  }

  // Assumes nothing about the document's shape, because ReportDuplicates asks for places before
  // Read has checked it. Without a usable description the number alone is given, counted from 1.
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
    // A compact field is a list whose first value is the name; other fields are objects and are
    // asked by member name.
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
      place += " (" + Shown(definition->get_ref<const std::string&>()) + ", " +
               Shown(name->get_ref<const std::string&>()) + ")";
    }
    return place;
  }

  // The place of the object that holds the member at the end of `path`.
  std::string PlaceOfPath(const std::vector<std::string>& path) const {
    const auto index = [&](std::size_t at) { return static_cast<std::size_t>(std::stoul(path[at])); };
    // The last element of a path is the repeated member itself, so it is never taken for an index,
    // even if it consists of digits. index() may only be called on an element that passes this
    // test.
    const auto isIndex = [&](std::size_t at) {
      return at + 1 < path.size() && !path[at].empty() && path[at].find_first_not_of("0123456789") == std::string::npos;
    };
    // The path definitions, 1, fields, 2, size leads to definition 2, field 3. The path
    // definitions, 1, flags has three elements and leads to definition 2.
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
    // An unknown member is a problem but leaves the result true: the known members can still be
    // read and checked for further problems.
    for (const auto& member : object.items()) {
      bool known = false;
      for (const char* name : names) known = known || member.key() == name;
      if (!known) Problem(place, "unknown member " + Quoted(member.key()));
    }
    return whole;
  }

  // The whole number `object[name]`, which must lie in low to high.
  std::optional<long> Number(const Json& object, const char* name, long low, long high, const std::string& place) {
    // operator[] on a const object may only be asked for a key that exists, so callers must first
    // have had true from Members for this object.
    const Json& value = object[name];
    // The library reads 5.0 as a floating-point number, and likewise an integer too large for 64
    // bits, so both are refused here.
    if (!value.is_number_integer()) {
      Problem(place, std::string(name) + " is not a whole number");
      return std::nullopt;
    }
    // Whole numbers from 0 up come unsigned and may lie past the signed range.
    const bool inRange = value.is_number_unsigned()
                             ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high) &&
                                   static_cast<long>(value.get<std::uint64_t>()) >= low
                             : value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
    // With low 1 and high 9999, 0 fails against low, 9999 passes, and 18446744073709551615 fails
    // the unsigned comparison before it is ever cast to long. The cast of high to unsigned
    // requires that high is not negative.
    if (!inRange) {
      Problem(place, std::string(name) + " " + value.dump() + " is not " + std::to_string(low) + " to " +
                         std::to_string(high));
      return std::nullopt;
    }
    // The range check has passed, so neither conversion can change the value.
    return static_cast<long>(value.get<std::int64_t>());
  }

  // The code page 437 bytes of the text `object[name]`, of at most `width`.
  std::optional<std::string> Bytes(const Json& object, const char* name, std::size_t width, const std::string& place) {
    // As in Number, the member must be known to exist. The result is padded to the full width, so
    // texts that differ only in trailing blanks become equal, and it can be packed or used as a
    // map key directly.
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
      // Broken UTF-8 is refused in the same way as a character the code page lacks.
      const int code = next.broken ? -1 : CodeOf(next.codePoint);
      if (code < 0) {
        Problem(place, std::string(name) + ": character " + std::to_string(character + 1) + " (" +
                           CodePointName(next.codePoint) + ") has no code page 437 code");
        return std::nullopt;
      }
      bytes += static_cast<char>(code);
      at += next.length;
    }
    // Measured after the conversion, when each character is one byte: an é takes two bytes in
    // UTF-8 but counts once here. Trailing blanks in the text count too.
    if (bytes.size() > width) {
      Problem(place, std::string(name) + " is longer than " + std::to_string(width) + " characters");
      return std::nullopt;
    }
    return Padded(bytes, width);
  }

  void ReadDefinition(const Json& definition, std::size_t d) {
    const std::string place = DefinitionPlace(d);
    const std::size_t firstFieldId = fieldCount_ + 1;
    loaded_.push_back({{}, firstFieldId, {}, {}});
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
        const FieldRecordBuffer record = PackFieldRecord(
            {static_cast<std::int16_t>(firstFieldId + f), static_cast<std::int16_t>(d + 1), *name,
             static_cast<std::int16_t>(*type), static_cast<std::int16_t>(recordLength),
             static_cast<std::int16_t>(*size), static_cast<std::int16_t>(*decimals),
             static_cast<std::int16_t>(*fieldFlags)});
        result_.records.fields.emplace_back(record.begin(), record.end());
      }
      if (size) recordLength += *size;
    }
    if (recordLength > kMostRecordLength) {
      Problem(place, "record length " + std::to_string(recordLength) + " is over " + std::to_string(kMostRecordLength));
    }
    if (description && location && flags && reserved) {
      const FileRecordBuffer record = PackFileRecord(
          {static_cast<std::int16_t>(d + 1), *description, *location, static_cast<std::int16_t>(*flags), *reserved});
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
    if (name->is_null()) {
      // Written so for a segment whose field is not one of its file's (left
      // behind by another tool): kept as it stands, ids and all, never
      // guessed at.
      if (!definition->is_null()) Bytes(segment, "definition", kDescriptionWidth, place);
      if (!file || !field || !number || !part || !flags) return;
      Note(place, "names no field of its definition: kept as it stands (file " + std::to_string(*file) + ", field " +
                      std::to_string(*field) + ")");
      const IndexRecordBuffer record = PackIndexRecord(
          {static_cast<std::int16_t>(*file), static_cast<std::int16_t>(*field), static_cast<std::int16_t>(*number),
           static_cast<std::int16_t>(*part), static_cast<std::int16_t>(*flags)});
      result_.records.segments.emplace_back(record.begin(), record.end());
      return;
    }
    std::optional<std::size_t> d, f;
    if (definition->is_null()) {
      Problem(place, "names a field but no definition");
    } else if (const auto described = Bytes(segment, "definition", kDescriptionWidth, place)) {
      const auto it = descriptions_.find(*described);
      if (it == descriptions_.end()) {
        Problem(place, "no definition is described as " + Quoted(definition->get_ref<const std::string&>()));
      } else {
        d = it->second;
      }
    }
    if (const auto named = Bytes(segment, "name", kNameWidth, place); named && d) {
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
    // Another tool's number the key screen could not enter: the screen
    // shows it and keeps it, and so does the load.
    if (*number < 0 || *number > kMostKeyNumber) {
      Note(place, "number " + std::to_string(*number) + " is not 0 to " + std::to_string(kMostKeyNumber) +
                      ", which the key screen enters: kept");
    }
    if (*part < 0 || *part > kMostKeyPart) {
      Note(place, "part " + std::to_string(*part) + " is not 0 to " + std::to_string(kMostKeyPart) +
                      ", which the key screen enters: kept");
    }
    loaded_[*d].segments.push_back(k);
    loaded_[*d].keys.push_back({static_cast<std::int16_t>(*number), static_cast<std::int16_t>(*part)});
    const IndexRecordBuffer record = PackIndexRecord(
        {static_cast<std::int16_t>(fileId), static_cast<std::int16_t>(fieldId), static_cast<std::int16_t>(*number),
         static_cast<std::int16_t>(*part), static_cast<std::int16_t>(*flags)});
    result_.records.segments.emplace_back(record.begin(), record.end());
  }

  const Json& doc_;
  const DocumentBuilder& built_;
  DictionaryFromTextResult& result_;
  // Fields counted so far over all definitions, refused ones included; the next definition's first
  // field id is one more.
  std::size_t fieldCount_ = 0;
  std::map<std::string, std::size_t> descriptions_;  // padded description to index
  std::vector<Loaded> loaded_;                       // per definition
};

}  // namespace

DictionaryFromTextResult DictionaryFromText(std::string_view text) {
  DictionaryFromTextResult result;
  DocumentBuilder builder;
  // False both for a syntax error and when the builder itself stops the parse. In either case
  // there is no whole document, so the one problem is returned with empty records.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    // The library numbers its syntax errors from 101, the others from 200.
    result.problems.push_back(builder.errorId() < 200 ? SyntaxProblem(builder.error())
                                                      : "the text: " + LibraryMessage(builder.error()));
    return result;
  }
  // The reader refers to the builder's document and to its knowledge of which fields are compact,
  // so the builder has to stay alive until Read is done.
  TextReader reader(builder.document(), builder, result);
  reader.ReportDuplicates(builder.duplicates(), builder.moreDuplicates());
  reader.Read();
  return result;
}

}  // namespace qw

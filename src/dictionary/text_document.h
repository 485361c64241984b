// The text form's JSON read into a document, with what the reader needs
// beside it: the members given twice and the fields kept compact.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace qw::text_form {

using Json = nlohmann::json;

// The most lines of problems (and of notes) a text gives; past them only
// their number is kept.
inline constexpr std::size_t kMostLines = 100;

// The members of a field, in the order a compact field holds their values.
inline constexpr const char* kFieldMembers[] = {"name", "type", "size", "decimals", "offset", "flags"};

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

}  // namespace qw::text_form

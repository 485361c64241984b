#include "lists/record_browser.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "dictionary/access.h"
#include "dictionary/creation_layout.h"
#include "dictionary/record_manager.h"
#include "dictionary/statuses.h"
#include "lists/pick_list.h"
#include "platform/text.h"
#include "screen/date_text.h"
#include "screen/elements.h"
#include "screen/error_trap.h"
#include "screen/number_format.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

constexpr int kBufferSize = 2048;
// Reported for a walk that stops advancing, as the record manager answers
// damage it finds in the middle of a read.
constexpr std::int16_t kDamaged = 2;
constexpr int kPageLines = 15;
constexpr std::size_t kLineWidth = 74;
constexpr std::size_t kSearchWidth = 50;
const std::string kEscResult(1, '\x1b');
const std::string kFixedResult(1, '\r');

enum class Mode { kPrefix, kContains, kGlobal };


bool IsNumber(const std::string& item) {
  bool digit = false;
  for (char ch : item) {
    if (ch >= '0' && ch <= '9') {
      digit = true;
    } else if (ch != ' ' && ch != '+' && ch != '-' && ch != '.') {
      return false;
    }
  }
  return digit;
}

// The bytes of the pairs, one blank between pairs.
std::string Fields(const std::vector<BrowserPair>& pairs, const BrowserBuffer& buffer) {
  std::string text;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) text += ' ';
    text.append(&buffer[static_cast<std::size_t>(pairs[i].offset - 1)],
                static_cast<std::size_t>(pairs[i].length));
  }
  return text;
}

// Reports a read or close status the browser does not expect. True when
// the list must end.
bool Failed(Toolkit& tk, std::int16_t status, const std::string& fileName) {
  if (status == status::kOk) return false;
  EndIfInterrupted(tk, status);
  if (!IsExpected(kOpGetNext, status)) ShowRecordManagerError(tk, status, fileName + " " + tk.ModuleName);
  return true;
}

// The browser's own open of the file. Close reports what goes wrong; a call
// cut short by a run-time error still closes, silently, on the way out.
class BrowserFile {
 public:
  BrowserFile(Toolkit& tk, std::string& keyBuffer, BrowserBuffer& buffer, std::int16_t keyNumber)
      : tk_(tk), keyBuffer_(keyBuffer), buffer_(buffer), keyNumber_(keyNumber) {
    block_.fill(' ');
  }
  ~BrowserFile() {
    if (!closed_) Call(kOpClose, keyNumber_);
  }

  std::int16_t Call(Operation operation, std::int16_t keyNumber) {
    return CallRecordManager(operation, block_, buffer_.data(), length_, keyBuffer_, keyNumber);
  }
  // Also after a failed open, which answers 3 here.
  void Close(const std::string& fileName) {
    closed_ = true;
    const std::int16_t status = Call(kOpClose, keyNumber_);
    if (status != status::kNotOpen) Failed(tk_, status, fileName);
  }
  std::uint16_t length() const { return length_; }
  Toolkit& tk() const { return tk_; }
  // The order of key `keyNumber` of the open file; none when the record
  // manager does not say.
  std::optional<KeyShape> KeyOrder(std::int16_t keyNumber) {
    std::string layout(kBufferSize, '\0');
    std::uint16_t length = kBufferSize;
    std::string name;
    if (CallRecordManager(kOpStat, block_, layout.data(), length, name, 0) != 0) return std::nullopt;
    layout.resize(length);
    return ReadKeyShape(layout, keyNumber);
  }

 private:
  Toolkit& tk_;
  std::string& keyBuffer_;
  BrowserBuffer& buffer_;
  PositionBlock block_;
  std::uint16_t length_ = kBufferSize;
  const std::int16_t keyNumber_;
  bool closed_ = false;
};

// A read transaction around a page's reads: one state of the file, which a
// server reads ahead in. Renewed every kReadsPerSnapshot reads, so that a
// long search keeps no writer of the files waiting long; not begun inside
// a transaction that runs already.
class PageSnapshot {
 public:
  static constexpr int kReadsPerSnapshot = 1000;

  explicit PageSnapshot(BrowserFile& file) : file_(file) { Begin(); }
  ~PageSnapshot() { End(); }
  PageSnapshot(const PageSnapshot&) = delete;
  PageSnapshot& operator=(const PageSnapshot&) = delete;

  // A read of the page: `operation` as BrowserFile::Call runs it. One that
  // met a broken connection inside the transaction runs again outside it,
  // where the record manager connects again as it would have for the read
  // alone.
  std::int16_t Call(Operation operation, std::int16_t keyNumber) {
    if (begun_ && ++reads_ > kReadsPerSnapshot) {
      End();
      Begin();
    }
    std::int16_t status = file_.Call(operation, keyNumber);
    if (status == status::kServerError && begun_) {
      End();
      status = file_.Call(operation, keyNumber);
    }
    return status;
  }

 private:
  void Begin() {
    begun_ = file_.Call(kOpBeginTransaction, kReadTransaction) == status::kOk;
    reads_ = 0;
  }
  void End() {
    if (begun_) file_.Call(kOpAbortTransaction, 0);
    begun_ = false;
  }

  BrowserFile& file_;
  bool begun_ = false;
  int reads_ = 0;
};

// The search as typed, parsed: blanks at the end dropped, upper case, its
// marks taken off the front ('+' contains, '!' global, then '~' strictly
// after the prefix), at most kSearchWidth characters.
struct Search {
  std::string text;
  Mode mode = Mode::kPrefix;
  bool after = false;
};

Search ParseSearch(std::string typed) {
  Search search;
  typed.erase(typed.find_last_not_of(' ') + 1);
  typed = Upper(typed);
  if (!typed.empty() && typed[0] == '+') {
    search.mode = Mode::kContains;
    typed.erase(0, 1);
  }
  if (!typed.empty() && typed[0] == '!') {
    search.mode = Mode::kGlobal;
    typed.erase(0, 1);
  }
  if (!typed.empty() && typed[0] == '~') {
    search.after = true;
    typed.erase(0, 1);
  }
  search.text = typed.substr(0, kSearchWidth);
  return search;
}

// Where `upper` (not empty, in upper case) first stands in the `size` bytes
// at `bytes` read in upper case; npos where nowhere. Without a copy of the
// bytes: a search reads every record of a large file.
std::size_t FindUpper(const char* bytes, std::size_t size, const std::string& upper) {
  for (std::size_t at = 0; at + upper.size() <= size; ++at) {
    std::size_t n = 0;
    while (n < upper.size() && Upper(bytes[at + n]) == upper[n]) ++n;
    if (n == upper.size()) return at;
  }
  return std::string::npos;
}

// The line that offers the next page: dashes either side, about as wide as
// the first line of the page.
std::string MoreLine(std::size_t firstLength) {
  const double half = static_cast<double>(firstLength) / 2 - 3;
  const long dashes = std::max(0L, std::lrint(std::nearbyint(half)));
  const std::string rule(static_cast<std::size_t>(dashes), '-');
  return rule + "  MORE  " + rule;
}

// The walk through the file in the order of the key, a page at a time. A
// record read when the page is full heads the next one.
class PageWalk {
 public:
  PageWalk(BrowserFile& file, const std::string& fileName, std::int16_t keyNumber, std::string& keyBuffer,
           const Search& search, BrowserBuffer& buffer)
      : file_(file), fileName_(fileName), keyNumber_(keyNumber), keyBuffer_(keyBuffer), search_(search),
        buffer_(buffer), keyOrder_(file.KeyOrder(keyNumber)),
        operation_(search.after ? kOpGetGreater : kOpGetGreaterOrEqual) {}

  // Adds the records of the next page to `lines` (as shown, from
  // `displayPairs`) and `values` (from `returnPairs`) until the page holds
  // kPageLines. True when the walk ended: past the last match, at the end
  // of the file, or at a failure, which is reported.
  bool Fill(const std::vector<BrowserPair>& displayPairs, const std::vector<BrowserPair>& returnPairs,
            std::vector<std::string>& lines, std::vector<std::string>& values) {
    PageSnapshot snapshot(file_);
    for (;;) {
      std::size_t match = 0;
      if (pending_) {
        match = pendingMatch_;
        pending_ = false;
      } else {
        const std::int16_t status = snapshot.Call(operation_, keyNumber_);
        operation_ = kOpGetNext;
        if (Failed(file_.tk(), status, fileName_)) return true;
        if (!Advances()) {
          ShowRecordManagerError(file_.tk(), kDamaged, fileName_ + " " + file_.tk().ModuleName);
          return true;
        }
        if (!search_.text.empty()) {
          if (search_.mode == Mode::kPrefix) {
            if (FindUpper(keyBuffer_.data(), std::min(keyBuffer_.size(), search_.text.size()), search_.text) != 0) {
              return true;
            }
          } else if (search_.mode == Mode::kContains) {
            if (FindUpper(keyBuffer_.data(), keyBuffer_.size(), search_.text) == std::string::npos) continue;
          } else {
            // Only the record just read: the rest of the area holds older data.
            const std::size_t used = std::min<std::size_t>(file_.length(), kBufferSize);
            match = FindUpper(buffer_.data(), used, search_.text);
            if (match == std::string::npos) continue;
          }
        }
      }
      if (static_cast<int>(lines.size()) - 1 >= kPageLines) {
        pending_ = true;
        pendingMatch_ = match;
        return false;
      }
      std::string line;
      if (search_.mode == Mode::kGlobal) {
        const std::size_t count = std::min<std::size_t>(40, kBufferSize - match);
        line = Fields({displayPairs[0]}, buffer_) + " " + std::string(&buffer_[match], count);
      } else {
        line = Fields(displayPairs, buffer_);
      }
      line = line.substr(0, kLineWidth);
      width_ = line.size();
      lines.push_back(line);
      values.push_back(Fields(returnPairs, buffer_));
    }
  }
  // The width of the last line read.
  std::size_t width() const { return width_; }

 private:
  // Reads only go forward: a key that does not come after the one before
  // (or equal, where the key allows duplicates) means a damaged file, whose
  // walk could go round in a circle.
  bool Advances() {
    if (!keyOrder_ || keyBuffer_.size() < RawKeyLength(*keyOrder_)) return true;
    const std::string key = keyBuffer_.substr(0, RawKeyLength(*keyOrder_));
    const int order = lastKey_.empty() ? -1 : CompareRawKeys(*keyOrder_, lastKey_, key);
    lastKey_ = key;
    return order < 0 || (order == 0 && keyOrder_->duplicates);
  }

  BrowserFile& file_;
  const std::string& fileName_;
  const std::int16_t keyNumber_;
  std::string& keyBuffer_;
  const Search& search_;
  BrowserBuffer& buffer_;
  const std::optional<KeyShape> keyOrder_;  // none: the walk's order is not checked
  std::string lastKey_;
  Operation operation_;
  bool pending_ = false;  // a record read but not yet on a page
  std::size_t pendingMatch_ = 0;
  std::size_t width_ = 0;
};

// The whole call but the close, which the caller issues after it.
std::string Browse(BrowserFile& file, const std::string& fileName, std::int16_t keyNumber,
                   std::string& keyBuffer, std::string title, const std::string& layout, BrowserBuffer& buffer) {
  Toolkit& tk = file.tk();
  const Search search = ParseSearch(keyBuffer);

  keyBuffer = fileName + '\0';
  const std::int16_t opened = file.Call(kOpOpen, 0);
  EndIfInterrupted(tk, opened);
  if (opened != 0) {
    if (opened == 12) {
      MessageBox(tk, "CANNOT OPEN " + fileName, 0);
    } else if (opened == 20) {
      VideoWrite(tk, std::string(kCells, ' '), 1, 1, 0x07);
      VideoWrite(tk, "*** ERROR - RECORD MANAGER INACTIVE !!!", 1, 1, 0x07);
    } else {
      ShowRecordManagerError(tk, opened, fileName + " " + tk.ModuleName);
    }
    MessageBox(tk, "COULD NOT OPEN SEARCH FILE " + fileName, 0);
    return kEscResult;
  }
  if (search.mode == Mode::kGlobal && search.text.size() < 3) {
    MessageBox(tk, "YOU MUST SUPPLY AT LEAST 3 LETTERS FOR A GLOBAL SEARCH", 0);
    return kEscResult;
  }

  const std::string returnList = ItemText(layout, "#", 1);
  const std::string displayList = ItemText(layout, "#", 2);
  const std::string fixedLine = ItemText(layout, "#", 3).substr(0, kLineWidth);
  std::vector<BrowserPair> returnPairs, displayPairs;
  if (returnList.empty() || displayList.empty() || !ParseFieldList(returnList, returnPairs) ||
      !ParseFieldList(displayList, displayPairs)) {
    MessageBox(tk, "PARAMETERS INVALID !!!", 0);
    return kEscResult;
  }

  PageWalk walk(file, fileName, keyNumber, keyBuffer, search, buffer);
  StatusMessage(tk, "PLEASE WAIT.....", 0);
  keyBuffer = search.mode == Mode::kPrefix ? Padded(search.text, kSearchWidth)
                                           : std::string(kSearchWidth, ' ');
  for (;;) {
    std::vector<std::string> lines(1), values(1);  // element 0 unused
    if (!fixedLine.empty()) {
      lines.push_back(fixedLine);
      values.push_back(kFixedResult);
    }
    const bool endOfFile = walk.Fill(displayPairs, returnPairs, lines, values);
    if (lines.size() == 1) {
      MessageBox(tk, "NO RECORDS FOUND - PRESS ANY KEY", 1);
      return kEscResult;
    }
    if (lines[1].size() < walk.width()) lines[1].append(walk.width() - lines[1].size(), ' ');
    const std::size_t firstLength = lines[1].size();
    std::size_t moreIndex = 0;
    if (!endOfFile) {
      lines.push_back(MoreLine(firstLength));
      values.push_back("");
      moreIndex = lines.size() - 1;
    }
    const std::int16_t choice = PickList(tk, lines, 5, static_cast<std::int16_t>(77 - firstLength),
                                         static_cast<std::int16_t>(4 + lines.size() - 1), 78, 1, title);
    if (choice <= 0 || choice >= static_cast<std::int16_t>(lines.size())) return kEscResult;
    if (static_cast<std::size_t>(choice) != moreIndex) return values[static_cast<std::size_t>(choice)];
    title.clear();  // the first page only
  }
}

}  // namespace

std::string RecordBrowser(Toolkit& tk, const std::string& fileName, std::int16_t keyNumber, std::string& keyBuffer,
                          const std::string& title, const std::string& layout, BrowserBuffer& recordBuffer) {
  std::string result = kEscResult;
  BrowserErrorTrap(tk, [&] {
    BrowserFile file(tk, keyBuffer, recordBuffer, keyNumber);
    result = Browse(file, fileName, keyNumber, keyBuffer, title, layout, recordBuffer);
    file.Close(fileName);
  });
  return result;
}

bool ParseFieldList(const std::string& list, std::vector<BrowserPair>& pairs) {
  pairs.clear();
  std::vector<int> numbers;
  for (std::int16_t i = 1; i <= 255; ++i) {
    const std::string item = ItemText(list, ",", i);
    if (item.empty()) break;
    if (!IsNumber(item)) return false;
    const double value = std::nearbyint(NumericValue(item));
    if (value < 1) return false;
    numbers.push_back(static_cast<int>(std::min(value, 32767.0)));
  }
  if (numbers.size() > 20) return false;
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
    const int offset = numbers[i];
    if (offset > kBufferSize) return false;
    const int length = std::min(numbers[i + 1], kBufferSize - offset + 1);
    pairs.push_back({offset, length});
  }
  return !pairs.empty();
}

}  // namespace qw

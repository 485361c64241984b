/*
 * Runs toolkit code against a clock, keyboard and file store held in memory, so that tests depend
 * on no real time or terminal. Scripted keys carry due times on the fake clock; waiting for input
 * advances that clock, and a key can be taken once its time has come. The wait hook runs after
 * each advance, which lets a test record alert boxes while the program is waiting. Screen helpers
 * read cells back as text or attribute bytes for comparison.
 */
#include "fake_platform.h"

#include <chrono>
#include <cstdio>

#include "platform/keys.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"
#include "screen_text.h"

namespace qw::testing {

namespace {

// A script that ran dry is noticed after this much waiting in fake time.
constexpr std::int64_t kIdleLimitMs = 10 * 60 * 1000;

std::chrono::sys_seconds LocalNow(std::int64_t epochSeconds, std::int64_t nowMs) {
  return std::chrono::sys_seconds{std::chrono::seconds{epochSeconds + nowMs / 1000}};
}

}  // namespace

FakeClock::FakeClock() { SetDateTime(1995, 6, 20, 10, 0, 0); }

// Moves the calendar without touching the monotonic count, so due times already in a script stay
// valid. The elapsed whole seconds are subtracted because readers add them again: with nowMs_ at
// 90,000, setting 10:00:00 stores the epoch of 09:58:30.
void FakeClock::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month(month),
                                       std::chrono::day(day)};
  const auto at = date + hours{hour} + minutes{minute} + seconds{second};
  epochSeconds_ = at.time_since_epoch().count() - nowMs_ / 1000;
}

std::string FakeClock::DateText() {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(LocalNow(epochSeconds_, nowMs_))};
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", unsigned(ymd.month()), unsigned(ymd.day()),
                int(ymd.year()));
  return text;
}

std::string FakeClock::TimeText() {
  const std::int64_t seconds = static_cast<std::int64_t>(SecondsSinceMidnight());
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60),
                int(seconds % 60));
  return text;
}

double FakeClock::SecondsSinceMidnight() {
  const std::int64_t ms = (epochSeconds_ % 86400) * 1000 + nowMs_;
  // The second modulo handles running past midnight: a base of 23:59:59 with 2,500 ms elapsed
  // gives 86,401,500, which wraps to 1.5 seconds.
  return static_cast<double>(ms % 86'400'000) / 1000.0;
}

void ScriptedKeyboard::Type(const std::string& key) {
  // Sharing the last entry's due time keeps the queue in time order, which TakeKey needs because
  // it looks at the front alone.
  const std::int64_t at = script_.empty() ? clock_.MonotonicMillis() : script_.back().atMs;
  script_.push_back({at, key});
}

void ScriptedKeyboard::TypeText(const std::string& text) {
  for (char ch : text) Type(std::string(1, ch));
}

void ScriptedKeyboard::TypeAfter(std::int64_t delayMs, const std::string& key) {
  // The delay counts from the previous key's due time, not from now, unless the script is empty.
  const std::int64_t at = script_.empty() ? clock_.MonotonicMillis() : script_.back().atMs;
  script_.push_back({at + delayMs, key});
}

std::string ScriptedKeyboard::TakeKey() {
  if (script_.empty() || script_.front().atMs > clock_.MonotonicMillis()) return {};
  std::string key = std::move(script_.front().key);
  script_.pop_front();
  idleSinceMs_ = -1;
  return key;
}

void ScriptedKeyboard::WaitForInput(std::int64_t timeoutMs) {
  const std::int64_t now = clock_.MonotonicMillis();
  std::int64_t step = timeoutMs;
  // Stops at the next key's due time: a 1,000 ms timeout with a key due in 300 advances 300, and
  // an overdue key advances nothing.
  if (!script_.empty()) step = std::min(step, std::max<std::int64_t>(0, script_.front().atMs - now));
  clock_.Advance(step);
  waitedMs_ += step;
  if (onWait_) onWait_();
  if (script_.empty()) {
    // Uses the time from before the advance, so this wait counts towards the idle limit too.
    if (idleSinceMs_ < 0) idleSinceMs_ = now;
    if (clock_.MonotonicMillis() - idleSinceMs_ > kIdleLimitMs) throw ScriptExhausted{};
  }
}

bool FakeFiles::Append(const std::string& name, const std::string& bytes) {
  // A refused write leaves the contents untouched and creates no entry.
  if (failWrites) return false;
  contents[name] += bytes;
  return true;
}

void KeyScript::Type(const std::vector<std::string>& script) {
  for (const std::string& key : script) {
    if (key == kAfterBox) {
      nextMs_ = kAfterBoxMs;
      continue;
    }
    // Plain text is split into single keys; the first takes the pending delay, the rest stepMs_.
    if (key.size() > 1 && !IsExtendedKey(key)) {
      for (char ch : key) {
        keys_.TypeAfter(nextMs_, std::string(1, ch));
        nextMs_ = stepMs_;
      }
    } else {
      keys_.TypeAfter(nextMs_, key);
    }
    nextMs_ = stepMs_;
  }
}

std::string ToolkitTest::RowText(int row) const { return Text(row, 1, kColumns); }

std::string ToolkitTest::Text(int row, int first, int last) const {
  std::string text;
  for (int column = first; column <= last; ++column) {
    text += static_cast<char>(CellChar(tk, static_cast<std::int16_t>(row), static_cast<std::int16_t>(column)));
  }
  return text;
}

std::string ToolkitTest::RowAttrs(int row) const {
  std::string attrs;
  for (int column = 1; column <= kColumns; ++column) {
    attrs += static_cast<char>(CellAttr(tk, static_cast<std::int16_t>(row), static_cast<std::int16_t>(column)));
  }
  return attrs;
}

std::string ToolkitTest::GlyphText(int row, int first, int last) const { return Glyphs(Snapshot(), row, first, last); }


void ToolkitTest::WatchBoxes() {
  keys.OnWait([this] { RecordBox(); });
}

void ToolkitTest::RecordBox() {
  // The box's sides are the two double bars on row 12 in the alert colour.
  std::vector<int> sides;
  for (std::int16_t column = 1; column <= kColumns; ++column) {
    if (CellChar(tk, 12, column) == 186 && CellAttr(tk, 12, column) == 0x4C) sides.push_back(column);
  }
  if (sides.size() != 2) return;
  const std::string text = Text(12, sides[0] + 1, sides[1] - 1);
  // Repeated waits on one box record it once.
  if (boxes.empty() || boxes.back() != text) boxes.push_back(text);
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    // Backslash is escaped too, so a literal one cannot be mistaken for an escape.
    if (ch >= 32 && ch < 127 && ch != '\\') {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", ch);
      out += hex;
    }
  }
  return out;
}

std::string ScriptText(const std::vector<std::string>& script) {
  std::string text;
  for (const std::string& key : script) text += Printable(key) + " ";
  return text;
}

void DropLeftOverKeys(Toolkit& tk, ScriptedKeyboard& keys, FakeClock& clock) {
  // A key due later than one step stays queued and takes several rounds.
  while (!keys.Empty()) {
    clock.Advance(2'000);
    keys.TakeKey();
  }
  while (!ReadKey(tk).empty()) {
  }
}

}  // namespace qw::testing

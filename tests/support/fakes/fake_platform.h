// Fakes of the platform for the unit tests: a display that keeps the last
// frame it was shown, keys from a script, a clock that moves only while the
// program waits, a speaker that counts, files in memory; key scripts. ToolkitTest
// installs them and starts every test from the program's state as it starts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "screen/toolkit.h"

namespace qw::testing {

class FakeClock : public Clock {
 public:
  // Starts at 20 June 1995, 10:00:00.
  FakeClock();
  void SetDateTime(int year, int month, int day, int hour, int minute, int second);
  void Advance(std::int64_t millis) { nowMs_ += millis; }

  std::string DateText() override;
  std::string TimeText() override;
  double SecondsSinceMidnight() override;
  std::int64_t MonotonicMillis() override { return nowMs_; }

 private:
  std::int64_t epochSeconds_ = 0;  // local time at nowMs_ == 0, in seconds since 1970
  std::int64_t nowMs_ = 0;
};

// Keys come from a script, each due at a moment of the fake clock. Waiting
// advances the clock to the next due key (or by the whole timeout). A wait
// with nothing left in the script for a long stretch of fake time fails the
// test instead of hanging it.
class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(FakeClock& clock) : clock_(clock) {}

  // Keys due now (after those already scripted).
  void Type(const std::string& key);
  // Each character of the text as a key of its own.
  void TypeText(const std::string& text);
  // A key that becomes due `delayMs` after the last scripted one.
  void TypeAfter(std::int64_t delayMs, const std::string& key);
  bool Empty() const { return script_.empty(); }
  // When the last scripted key is due (now when none is scripted).
  std::int64_t LastDueMs() const { return script_.empty() ? clock_.MonotonicMillis() : script_.back().atMs; }
  // Called on every wait, after the clock moved: lets a test change the
  // world while the program waits (another program letting go of a file).
  void OnWait(std::function<void()> action) { onWait_ = std::move(action); }
  // Called whenever the program asks whether it is to end: lets a test
  // send a quit (throw ProgramEnd) or act at that moment of a write.
  void OnCheckForEnd(std::function<void()> action) { onCheck_ = std::move(action); }
  std::int64_t waitedMs() const { return waitedMs_; }

  std::string TakeKey() override;
  void WaitForInput(std::int64_t timeoutMs) override;
  void CheckForEnd() override {
    if (onCheck_) onCheck_();
  }
  // What EndRequested answers: a test sets it to stand for a quit signal.
  bool endRequested = false;
  bool EndRequested() override { return endRequested; }

 private:
  struct Due {
    std::int64_t atMs;
    std::string key;
  };
  FakeClock& clock_;
  std::deque<Due> script_;
  std::int64_t idleSinceMs_ = -1;
  std::int64_t waitedMs_ = 0;
  std::function<void()> onWait_;
  std::function<void()> onCheck_;
};

class FakeDisplay : public Display {
 public:
  void Present(const Frame& frame) override {
    last = frame;
    ++presents;
  }
  Frame last;
  int presents = 0;
};

class FakeSpeaker : public Speaker {
 public:
  void Tone(int hertz, int millis) override { tones.push_back({hertz, millis}); }
  void Bell() override { ++bells; }
  std::vector<std::pair<int, int>> tones;
  int bells = 0;
};

class FakeFiles : public Files {
 public:
  bool Exists(const std::string& name) override { return contents.count(name) > 0; }
  bool Append(const std::string& name, const std::string& bytes) override;
  bool Remove(const std::string& name) override { return contents.erase(name) > 0; }
  std::map<std::string, std::string> contents;
  bool failWrites = false;
};

// Not a key: in a key script, the key after it comes once a timed message box
// has closed (keys typed while one shows are dropped).
inline const std::string kAfterBox = "\x01" "after box";

// Types key scripts, each key `stepMs` after the one before, so that boxes and
// lists that open in between see them. A string of several ordinary
// characters is one key per character. A kAfterBox at the end of one script
// holds for the first key of the next.
class KeyScript {
 public:
  // Longer than a timed message box shows (one second).
  static constexpr std::int64_t kAfterBoxMs = 1100;

  KeyScript(ScriptedKeyboard& keys, std::int64_t stepMs) : keys_(keys), stepMs_(stepMs), nextMs_(stepMs) {}
  // Scripts the keys after those scripted already.
  void Type(const std::vector<std::string>& script);

 private:
  ScriptedKeyboard& keys_;
  std::int64_t stepMs_;
  std::int64_t nextMs_;  // before the next key
};

// One script, `stepMs` between keys.
inline void TypeScript(ScriptedKeyboard& keys, std::int64_t stepMs, const std::vector<std::string>& script) {
  KeyScript(keys, stepMs).Type(script);
}

// Thrown by the keyboard when the script ran dry and the program kept
// waiting: the routine under test wanted more keys than the test gave.
struct ScriptExhausted {};

// A test on a toolkit of its own, on the fakes: a blank screen, no event
// handlers, the colour scheme, as the program starts.
class ToolkitTest : public ::testing::Test {
 protected:
  // Puts the toolkit back as the program starts, on the same fakes.
  void ResetToolkitState() { tk = Toolkit(tk.platform); }

  // Row `row` of the grid as 80 characters.
  std::string RowText(int row) const;
  // Columns first..last of a row.
  std::string Text(int row, int first, int last) const;
  // The attributes of a row as 80 bytes.
  std::string RowAttrs(int row) const;
  // Columns first..last of a row of the grid, as the glyphs they show.
  std::string GlyphText(int row, int first, int last) const;
  Frame Snapshot() const { return tk.screen.frame; }

  // Records the text of every message box on the screen while the program
  // waits, in `boxes` (a box seen twice in a row counts once).
  void WatchBoxes();
  // Notes the message box on the screen now, if there is one.
  void RecordBox();
  std::vector<std::string> boxes;

  FakeClock clock;
  ScriptedKeyboard keys{clock};
  FakeDisplay display;
  FakeSpeaker speaker;
  FakeFiles files;
  Toolkit tk{Platform{&display, &keys, &clock, &speaker, &files}};
};

// The bytes of a key or text with control characters spelled out, for
// failure messages.
std::string Printable(const std::string& bytes);

// A key script for failure messages: its keys, spelled out, one blank apart.
std::string ScriptText(const std::vector<std::string>& script);

// Drops what a failed case left: keys still scripted and keys waiting in
// the toolkit's queue, so the next case starts clean.
void DropLeftOverKeys(Toolkit& tk, ScriptedKeyboard& keys, FakeClock& clock);

}  // namespace qw::testing

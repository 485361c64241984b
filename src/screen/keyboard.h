// The keyboard side of the toolkit: non-waiting key reads, the two small
// prompts, and the event hooks (the F9 and F10 hot keys and the three-second
// clock timer) whose handlers run at poll points.
//
// Every loop that waits for a key calls EventPoll on each pass. EventPoll is
// also where the grid reaches the display and where an idle program sleeps:
// when nothing is waiting it blocks on the keyboard until a key comes or the
// clock timer or the moment given to WakeBy is due, so a waiting loop costs
// next to no CPU and a key still takes effect at once. A loop that waits for a
// moment of the clock says so with WakeBy before its poll.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "screen/toolkit.h"

namespace qw {

// The next waiting key ("", one character, or 0 and a scan code); never waits.
std::string ReadKey(Toolkit& tk);

// ascii and scan of the next waiting key (ascii 0 for an extended key), or
// both 0 when none is waiting. Never waits.
struct KeyCodes {
  std::int16_t ascii = 0;
  std::int16_t scan = 0;
};
KeyCodes PollInput(Toolkit& tk);

// The poll point: runs the handlers of pending, enabled events.
void EventPoll(Toolkit& tk);
void ArmHotKeys(Toolkit& tk);
void ArmClock(Toolkit& tk);

// Waits for one key with the hooks armed; letters come back in upper case.
std::string GetKey(Toolkit& tk);
// Waits for Y, N or Esc with the hooks armed: "Y", "N" or the character 27.
// The question stands on the status line; the cursor waits one cell after
// its text.
std::string AskYesNo(Toolkit& tk);

inline constexpr std::int64_t kClockIntervalMs = 3000;
// The longest sleep of one idle poll pass.
inline constexpr std::int64_t kIdleSliceMs = 1000;

// The next idle poll pass wakes no later than `monotonicMs`.
void WakeBy(Toolkit& tk, std::int64_t monotonicMs);

// Waits about `millis` without a poll point: the grid is shown, keys typed
// meanwhile stay waiting and no event runs, but a terminal that goes away
// still ends the program.
void PauseWithoutPoll(Toolkit& tk, std::int64_t millis);

// True when Esc is among the keys typed so far and not yet read; that Esc
// is taken, every other key stays waiting for the next read. For a wait in
// which only Esc means anything.
bool EscapeTyped(Toolkit& tk);

// Fills an event's handler slot (an empty function empties it).
void SetEventHandler(Toolkit& tk, Event event, std::function<void()> handler);

// Puts the event table and the key queue back to the start of a run: no
// handlers, nothing armed, nothing pending, no keys waiting.
void ResetEvents(Toolkit& tk);

}  // namespace qw

// The toolkit's state: everything the screen routines, the keyboard with its
// event hooks and the error traps keep between calls, in one object. The
// program makes one where it starts (a test makes its own) and passes it to
// every routine that draws, reads keys or reports an error.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace qw {

// The screen: cells, cursor and the current text colour (foreground 0 to 31,
// background 0 to 15) that WriteText uses.
struct TextScreen {
  Frame frame;
  std::int16_t textForeground = 7;
  std::int16_t textBackground = 0;
};

// The events whose handlers run at poll points: the F9 and F10 hot keys and
// the three-second clock timer.
enum class Event { kF9HotKey, kF10HotKey, kClockTimer };

struct EventSlot {
  std::function<void()> handler;
  bool enabled = false;
  bool pending = false;
  bool running = false;
};

struct EventTable {
  std::array<EventSlot, 3> slots;
  std::int64_t nextTickMs = 0;
  std::int64_t wakeByMs = -1;  // a loop's moment, for the next idle pass
  std::deque<std::string> keys;  // typed and not yet read, hot keys taken out
};

// The run-time error being reported: number and line number.
struct CurrentError {
  std::int16_t number = 0;
  std::int16_t line = 0;
};

struct Toolkit {
  // A blank screen (grey on black, the cursor hidden), no event handlers,
  // the colour scheme set.
  explicit Toolkit(const Platform& platform);

  Platform platform;
  TextScreen screen;

  // The colour attributes of the screen elements.
  std::int16_t TitleColour = 0;
  std::int16_t WindowColour = 0;
  std::int16_t HighlightColour = 0;
  std::int16_t AlertColour = 0;
  std::int16_t FieldColour = 0;
  std::int16_t ListColour = 0;

  // The character that fills the work area (the light shade).
  char BackgroundChar = '\xB0';

  EventTable events;
  // When the grid last reached the display, on the monotonic clock.
  std::int64_t lastPresentMs = 0;

  // The name the program's own trap reports and logs with.
  std::string ModuleName = "QUILLWRK";
  CurrentError lastError;
  // An error was shown to the user in this run: the exit status says so.
  bool errorReported = false;
};

}  // namespace qw

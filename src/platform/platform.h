// The machine the toolkit runs on, as five small interfaces: display,
// keyboard, clock, speaker and files. Everything above src/platform reaches
// the machine through these only, so the unit tests plug in fakes (an
// in-memory grid, scripted keys, a fake clock) and the program the terminal.
//
// Thread rules: one thread; the platform outlives the toolkit that uses it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace qw {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr int kCells = kRows * kColumns;

// The text cursor as the display shows it. Its shape is a range of scan
// lines of a character cell 8 lines high: 6 to 7 is an underline, 0 to 8 a
// full block (the terminal shows the nearest shape it has).
struct CursorState {
  int row = 1;
  int column = 1;
  bool visible = false;
  int start = 6;
  int stop = 7;

  bool operator==(const CursorState&) const = default;
};

// One picture of the screen: 25 rows of 80 cells, each a 16-bit word with the
// code page 437 character in the low byte and the attribute in the high byte.
struct Frame {
  std::array<std::uint16_t, kCells> cells{};
  CursorState cursor;

  bool operator==(const Frame&) const = default;
};

class Display {
 public:
  virtual ~Display() = default;
  // Brings what the user sees up to date with `frame`, sending only what
  // changed since the last call.
  virtual void Present(const Frame& frame) = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key value: "" when none is waiting, one character, or the
  // character 0 followed by a scan code. Never blocks.
  virtual std::string TakeKey() = 0;
  // Blocks until more input arrives or `timeoutMs` milliseconds passed;
  // input that came earlier and is not yet taken does not end the wait. A
  // terminal that went away, or a request from outside to end, throws
  // ProgramEnd.
  virtual void WaitForInput(std::int64_t timeoutMs) = 0;
  // Throws ProgramEnd when a request from outside to end is waiting (a quit
  // signal); returns at once otherwise. Cheap enough to ask before every
  // record-manager call of a long write.
  virtual void CheckForEnd() = 0;
  // True while a request from outside to end is waiting. Never throws and
  // touches nothing but a flag, so the record manager may ask it from inside
  // a long call, which it then cuts short.
  virtual bool EndRequested() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::string DateText() = 0;           // "MM-DD-YYYY"
  virtual std::string TimeText() = 0;           // "HH:MM:SS", 24-hour clock
  virtual double SecondsSinceMidnight() = 0;    // restarts at 0 at midnight
  virtual std::int64_t MonotonicMillis() = 0;   // never goes back
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void Tone(int hertz, int millis) = 0;
  virtual void Bell() = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // True when the file can be opened for reading; it is closed again at once.
  // Never waits: a FIFO without a writer counts as there.
  virtual bool Exists(const std::string& name) = 0;
  // Appends the bytes to the file, creating it when missing. False when the
  // file cannot be opened or written, and when it is anything but a regular
  // file (a symbolic link, a FIFO, a device), which is never written or
  // waited on.
  virtual bool Append(const std::string& name, const std::string& bytes) = 0;
  // Removes the file. False when it cannot be removed.
  virtual bool Remove(const std::string& name) = 0;
};

struct Platform {
  Display* display = nullptr;
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  Speaker* speaker = nullptr;
  Files* files = nullptr;
};

// Thrown to end the program; main catches it, restores the terminal, prints
// `message` (when there is one) and exits with `status`. Unwinding to main
// is the only way out.
struct ProgramEnd {
  explicit ProgramEnd(int status = 0, std::string message = {})
      : status(status), message(std::move(message)) {}
  int status;
  std::string message;
};

}  // namespace qw

// Turns the bytes a terminal sends into key values (see keys.h). Pure: no
// I/O; the time is passed in, so the lone-Esc delay is tested without a clock.
//
// Understood: the cursor and editing keys and F1 to F12 as xterm, tmux and
// screen (TERM tmux-256color, screen-256color), rxvt and the Linux console
// (TERM linux) send them, in normal and application cursor mode; CR as Enter,
// DEL (127) as Backspace; UTF-8 characters, which become their code page 437
// code or are dropped when they have none. Any other escape sequence is
// dropped whole, never delivered as stray keys.
//
// Choices where a terminal says more than the keyboard could:
// - LF (10) stays 10. In raw mode (ICRNL off) Enter sends CR on every
//   terminal above; LF comes from Ctrl-J, which gives 10 on a PC keyboard
//   too. So the terminal must be in raw mode for Enter to work.
// - Modified keys (ESC [ 1;5A Ctrl-Up, ESC [ 3;2~ Shift-Del, rxvt's
//   ESC [ 3$ and ESC O a) are the unmodified key.
// - Alt with a key (ESC x, ESC with a UTF-8 character) is dropped whole.
//   ESC ESC is the Esc key followed by whatever the second ESC starts.
// - The application keypad (ESC O M, ESC O p to y, ...) types Enter, the
//   digits and = * + , - . /.
// - NUL (Ctrl-Space) is dropped; Shift-Tab and F13 up are dropped.
// - An escape sequence of more than 32 bytes is dropped whole; while it
//   goes on, KeyDecoder keeps only its first 32 bytes.
// - Control strings (ESC ] as a title report sends, ESC P, ESC _) are
//   dropped whole up to their end, BEL or ESC \; any other ESC ends them
//   and starts what follows, and one that never ends is dropped when the
//   lone-Esc delay runs out. Alt-], Alt-P and Alt-_ thus take the keys typed
//   within the delay with them. Of a long one KeyDecoder keeps only the
//   first 32 bytes and what may end it.
// - Bad UTF-8 is dropped a byte at a time, so the keys after it survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qw {

// Decodes the key at the start of `bytes`. Returns the number of bytes used,
// with `key` set to the key value, or to "" when those bytes were dropped (an
// unknown sequence, a character with no code page 437 code, a bad byte).
// Returns 0 when `bytes` holds only the start of a sequence and more may
// follow; with `atEnd` set nothing more will follow, so a lone ESC is the Esc
// key and any other unfinished sequence is dropped.
std::size_t DecodeKey(std::string_view bytes, bool atEnd, std::string& key);

class KeyDecoder {
 public:
  explicit KeyDecoder(std::int64_t escDelayMs = 50) : escDelayMs_(escDelayMs) {}

  // Adds bytes that arrived at `nowMs`. Drain Next, and call it again at
  // Deadline(), before feeding a later read: a lone ESC still pending would
  // join the new bytes as Alt with a key.
  void Feed(std::string_view bytes, std::int64_t nowMs);

  // The next whole key, or "" when none is whole at `nowMs`. An unfinished
  // sequence that has waited `escDelayMs` with nothing after it is finished as
  // if nothing more would come: a lone ESC becomes the Esc key.
  std::string Next(std::int64_t nowMs);

  // The time at which Next must be called again: the last Feed's time when a
  // key is whole already, that plus the delay when only an unfinished
  // sequence waits, or -1 when nothing is pending.
  std::int64_t Deadline() const;

 private:
  std::int64_t escDelayMs_;
  std::string pending_;
  std::int64_t pendingSince_ = 0;
};

}  // namespace qw

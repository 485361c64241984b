// The user's terminal, through ncursesw: shows the 80 by 25 grid at its top
// left, reads and decodes the keys, rings the bell. It runs the terminal in
// raw mode (Ctrl-C, Ctrl-Z and the like are keys) and gives it back as it
// was on every way out: destruction, a signal from outside (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT end the program through ProgramEnd at the next wait), and a
// crash (the fatal-signal handler writes the restore sequence itself).
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace qw {

class Terminal : public Display, public Keyboard, public Speaker {
 public:
  // Takes over the terminal on standard input and output. Null, with the
  // reason in `error`, when there is no usable terminal.
  static std::unique_ptr<Terminal> Open(std::string& error);
  ~Terminal() override = default;

  // Gives the terminal back: modes, colours, cursor and its shape, screen.
  // Safe to call more than once.
  virtual void Restore() = 0;
};

}  // namespace qw

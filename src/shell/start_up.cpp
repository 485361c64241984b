#include "shell/start_up.h"

#include "accessories/clock_line.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

void StartUp() {
  SetColourScheme();
  qw::InstallClockLine();
  TitleBar(qw::kProgramTitle);
  StatusMessage("PRESS <ESC> TO EXIT", 0);
  for (;;) {
    std::string key;
    GetKey(key);
    if (key == std::string(1, qw::kEsc)) ShutDown();
    MessageBox("PRESS <ESC> TO EXIT", 0);
  }
}

void ShutDown() {
  StatusMessage("Please Wait.....", 0);
  VideoWrite(std::string(qw::kCells, ' '), 1, 1, 0x07, 0, true);
  SetCursor(1, 1);
  qw::PresentScreen();
  throw qw::ProgramEnd{0};
}

#include "dictionary/shut_down.h"

#include "dictionary/access.h"
#include "platform/platform.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/text_screen.h"

void ShutDown() {
  StatusMessage("Please Wait.....", 0);
  for (std::int16_t n = 1; n <= 3; ++n) {
    FileNo = n;
    OpCode = kOpClose;
    AccessDictionary();
  }
  VideoWrite(std::string(qw::kCells, ' '), 1, 1, 0x07, 0, true);
  SetTextColour(7, 0);
  SetCursor(1, 1);
  qw::PresentScreen();
  throw qw::ProgramEnd{qw::ErrorWasReported() ? 2 : 0};
}


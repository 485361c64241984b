/*
 * Closes the dictionary, blanks the screen, then leaves by throwing ProgramEnd instead of
 * returning.
 */
#include "dictionary/shut_down.h"

#include "dictionary/access.h"
#include "platform/platform.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/text_screen.h"

namespace qw {

void ShutDown(DictionaryAccess& access, const std::string& why) {
  Toolkit& tk = access.tk;
  StatusMessage(tk, "Please Wait.....", 0);
  for (std::int16_t n = 1; n <= 3; ++n) {
    // IsExpected accepts kNotOpen on a close, so no open check comes first.
    access.AccessDictionary({n, kOpClose});
  }
  VideoWrite(tk, std::string(kCells, ' '), 1, 1, 0x07);
  SetTextColour(tk, 7, 0);
  SetCursor(tk, 1, 1);
  PresentScreen(tk);
  // Asked after the closes, so an error reported during them also gives 2.
  throw ProgramEnd{ErrorWasReported(tk) ? 2 : 0, why};
}

}  // namespace qw

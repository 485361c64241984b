#include "screen/error_trap.h"

#include <new>

#include "platform/text.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/runtime_error.h"

namespace qw {
namespace {

// A number as the log and the messages print it: a blank (or a minus sign)
// before the digits.
std::string SignedText(int value) {
  std::string text(1, value < 0 ? '-' : ' ');
  text += std::to_string(value < 0 ? -value : value);
  return text;
}

// The message of a device error, whose step the trap retries; nullptr for
// any other error.
const char* DeviceMessage(std::int16_t number) {
  switch (number) {
    case 57: return "PRINTER HMM";
    case 25: return "PRINTER OFF LINE - PRESS ANY KEY TO RETRY";
    case 24: return "PRINTER NOT CONNECTED - PRESS ANY KEY TO RETRY";
    case 27: return "PRINTER OUT OF PAPER - PRESS ANY KEY TO RETRY";
    case 68: return "PRINTER UNAVAILABLE - PRESS ANY KEY TO RETRY";
    default: return nullptr;
  }
}

}  // namespace

std::string ReportRuntimeError(Toolkit& tk, const std::string& moduleText) {
  const CurrentError error = tk.lastError;
  if (const char* message = DeviceMessage(error.number)) {
    MessageBox(tk, message, 1);
    return "";
  }
  NoteErrorReported(tk);
  MessageBox(tk, "ERROR " + std::to_string(error.number) + " HAS OCCURED NEAR " + SignedText(error.line) +
                     " - PRESS ANY KEY",
             1);
  const std::string module = Padded(moduleText, 10);
  try {
    AppendErrorLog(tk, {module + " ERROR " + SignedText(error.number) + " "});
  } catch (const RuntimeError&) {
    // The log itself cannot be written: the user has seen the error, which
    // is all that can be done.
  }
  return std::string(1, '\x1b');
}

void ErrorTrap(Toolkit& tk, const std::function<void()>& step) { RunTrapped(tk, tk.ModuleName, step); }

void BrowserErrorTrap(Toolkit& tk, const std::function<void()>& step) { RunTrapped(tk, "FSEARCH", step); }

void RunTrapped(Toolkit& tk, const std::string& moduleText, const std::function<void()>& step) {
  for (;;) {
    try {
      step();
      return;
    } catch (const RuntimeError& e) {
      tk.lastError = {e.number(), e.line()};
    } catch (const std::bad_alloc&) {
      tk.lastError = {kErrorOutOfMemory, 0};
    }
    if (!ReportRuntimeError(tk, moduleText).empty()) return;  // skip the step
  }
}

}  // namespace qw

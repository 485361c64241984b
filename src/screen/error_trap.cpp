#include "screen/error_trap.h"

#include <new>

#include "platform/text.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/runtime_error.h"

std::string ModuleName = "QUILLWRK";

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

void ReportRuntimeError(std::string& moduleText) {
  const qw::CurrentError error = qw::LastRuntimeError();
  if (const char* message = DeviceMessage(error.number)) {
    MessageBox(message, 1);
    moduleText.clear();
    return;
  }
  qw::NoteErrorReported();
  MessageBox("ERROR " + std::to_string(error.number) + " HAS OCCURED NEAR " + SignedText(error.line) +
                 " - PRESS ANY KEY",
             1);
  std::string module = qw::Padded(moduleText, 10);
  try {
    qw::AppendErrorLog({module + " ERROR " + SignedText(error.number) + " "});
  } catch (const qw::RuntimeError&) {
    // The log itself cannot be written: the user has seen the error, which
    // is all that can be done.
  }
  moduleText = std::string(1, '\x1b');
}

void ErrorTrap(const std::function<void()>& step) { qw::RunTrapped(ModuleName, step); }

void BrowserErrorTrap(const std::function<void()>& step) { qw::RunTrapped("FSEARCH", step); }

namespace qw {

CurrentError& LastRuntimeError() {
  static CurrentError error;
  return error;
}

void RunTrapped(const std::string& moduleText, const std::function<void()>& step) {
  for (;;) {
    try {
      step();
      return;
    } catch (const RuntimeError& e) {
      LastRuntimeError() = {e.number(), e.line()};
    } catch (const std::bad_alloc&) {
      LastRuntimeError() = {kErrorOutOfMemory, 0};
    }
    std::string decision = moduleText;
    ReportRuntimeError(decision);
    if (!decision.empty()) return;  // skip the step
  }
}

}  // namespace qw

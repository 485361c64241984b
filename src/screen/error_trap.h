// The run-time error traps. A run-time error (qw::RuntimeError, or memory
// that cannot be had) does not end the program: the trap of the running
// module has it shown and logged, then skips the failing step. The errors
// 24, 25, 27, 57 and 68, which ask the user to ready a device, instead show
// their own message (see ReportRuntimeError), are not logged, and retry the
// step.
//
// A step is the trapping module's statement: a failure deep inside a routine
// of another module abandons (or repeats) the whole call of it.
#pragma once

#include <functional>
#include <string>

#include "screen/toolkit.h"

namespace qw {

// Runs `step` under the program's own trap, which reports with the
// toolkit's ModuleName.
void ErrorTrap(Toolkit& tk, const std::function<void()>& step);
// Runs `step` under the record browser's trap (module text "FSEARCH").
void BrowserErrorTrap(Toolkit& tk, const std::function<void()>& step);

// Shows the toolkit's last run-time error and logs it (general errors
// only), as the trap of `moduleText` reports it. Returns the decision:
// empty to retry, the single character 27 to skip.
std::string ReportRuntimeError(Toolkit& tk, const std::string& moduleText);

// Runs `step` under a trap that reports with `moduleText`.
void RunTrapped(Toolkit& tk, const std::string& moduleText, const std::function<void()>& step);

}  // namespace qw

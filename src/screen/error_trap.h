// The run-time error traps. A run-time error (qw::RuntimeError, or memory
// that cannot be had) does not end the program: the trap of the running
// module has it shown and logged, then skips the failing step. The device
// errors 24, 25, 27, 57 and 68 instead show the device's message (see
// ReportRuntimeError), are not logged, and retry the step.
//
// A step is the trapping module's statement: a failure deep inside a routine
// of another module abandons (or repeats) the whole call of it.
#pragma once

#include <functional>
#include <string>

// The name the program's own trap reports and logs with: "QUILLWRK".
extern std::string ModuleName;

// Runs `step` under the program's own trap, which reports with ModuleName.
void ErrorTrap(const std::function<void()>& step);
// Runs `step` under the record browser's trap (module text "FSEARCH").
void BrowserErrorTrap(const std::function<void()>& step);

// Shows the current run-time error and logs it (general errors only). On
// return moduleText holds the decision: empty to retry, the single character
// 27 to skip.
void ReportRuntimeError(std::string& moduleText);

namespace qw {

// Runs `step` under a trap that reports with `moduleText`.
void RunTrapped(const std::string& moduleText, const std::function<void()>& step);

// The error being reported: number and line number.
struct CurrentError {
  std::int16_t number = 0;
  std::int16_t line = 0;
};
CurrentError& LastRuntimeError();

}  // namespace qw

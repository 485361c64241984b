// A run-time error of a library operation: a bad argument to a toolkit
// routine, a file that cannot be written, memory that cannot be had. It is
// thrown where the failure happens and caught by the trap of the running
// module, which shows it, logs it and skips the failing step (or retries it,
// for device errors).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qw {

// Error numbers the program raises.
inline constexpr std::int16_t kErrorIllegalCall = 5;       // an argument out of range
inline constexpr std::int16_t kErrorOutOfMemory = 7;
inline constexpr std::int16_t kErrorBadFieldType = 39;     // FieldInput type outside 1 to 6
inline constexpr std::int16_t kErrorDeviceIo = 57;
inline constexpr std::int16_t kErrorFileWrite = 75;        // a file that cannot be written

class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(std::int16_t number, std::int16_t line = 0)
      : std::runtime_error("run-time error " + std::to_string(number)), number_(number), line_(line) {}
  std::int16_t number() const { return number_; }
  std::int16_t line() const { return line_; }

 private:
  std::int16_t number_;
  std::int16_t line_;
};

}  // namespace qw

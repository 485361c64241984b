// The system's clock and file system.
#pragma once

#include "platform/platform.h"

namespace qw {

// Local date and time of day from the system clock; a monotonic clock for
// timers and waits.
class SystemClock final : public Clock {
 public:
  std::string DateText() override;
  std::string TimeText() override;
  double SecondsSinceMidnight() override;
  std::int64_t MonotonicMillis() override;
};

// Files in the current directory (or any path given).
class SystemFiles final : public Files {
 public:
  bool Exists(const std::string& name) override;
  bool Append(const std::string& name, const std::string& bytes) override;
  bool Remove(const std::string& name) override;
};

}  // namespace qw

// The tests' talk with another process beside them, line by line over a
// pipe, and its end by SIGKILL.
#pragma once

#include <sys/types.h>

#include <string>

namespace qw::testing {

// The lines that come from a pipe's reading end (not owned).
class LineReader {
 public:
  explicit LineReader(int fd = -1) : fd_(fd) {}
  int fd() const { return fd_; }

  // The next line, without its end; once the writer is gone, what is left
  // of an unfinished line ("" when nothing).
  std::string ReadLine();

 private:
  int fd_;
  std::string pending_;
};

// Writes `line` and a line end to `fd`, whole; false when it cannot.
bool WriteLine(int fd, const std::string& line);

// Kills the process `pid` with SIGKILL, waits for it and sets `pid` to -1;
// nothing when `pid` is not above 0.
void KillAndWait(pid_t& pid);

}  // namespace qw::testing

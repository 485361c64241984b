/*
 * Turns a pipe's bytes into lines and back, repeating calls that a signal interrupts, and ends a
 * child by a kill and a wait.
 */
#include "line_pipe.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qw::testing {

std::string LineReader::ReadLine() {
  for (;;) {
    // Bytes past a line end stay in pending_: after one read of "a\nb", "a" is returned and "b"
    // waits for the rest of its line.
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::exchange(pending_, std::string());
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    // A pipe may take just part of the text, so `done` marks where the next write goes on.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void KillAndWait(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

}  // namespace qw::testing

// Runs qw_engine_peer as a child process and talks to it line by line.
#pragma once

#include <sys/types.h>

#include <string>

#include "line_pipe.h"

namespace qw::testing {

class PeerProcess {
 public:
  PeerProcess();   // starts the peer
  ~PeerProcess();  // kills it if it still runs
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  void Send(const std::string& line) { WriteLine(in_, line); }
  // The next line the peer wrote, without its end; "" once it is gone.
  std::string ReadLine() { return out_.ReadLine(); }
  // Sends a command and returns the answer.
  std::string Ask(const std::string& line) {
    Send(line);
    return ReadLine();
  }
  // Kills the peer with SIGKILL and waits for it.
  void Kill() { KillAndWait(pid_); }

 private:
  pid_t pid_ = -1;
  int in_ = -1;     // the peer's standard input
  LineReader out_;  // its standard output
};

}  // namespace qw::testing

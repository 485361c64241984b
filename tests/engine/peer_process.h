// Runs qw_engine_peer as a child process and talks to it line by line.
#pragma once

#include <sys/types.h>

#include <string>

namespace qw::testing {

class PeerProcess {
 public:
  PeerProcess();   // starts the peer
  ~PeerProcess();  // kills it if it still runs
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  void Send(const std::string& line);
  // The next line the peer wrote, without its end; "" once it is gone.
  std::string ReadLine();
  // Sends a command and returns the answer.
  std::string Ask(const std::string& line) {
    Send(line);
    return ReadLine();
  }
  // Kills the peer with SIGKILL and waits for it.
  void Kill();

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // the peer's standard input
  int out_ = -1;  // its standard output
  std::string pending_;
};

}  // namespace qw::testing

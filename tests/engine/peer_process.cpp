/*
 * Spawns a program with its standard input and output tied to two pipes and exchanges
 * newline-terminated text with it. Bytes read past the first newline wait in a buffer, so one read
 * may serve several later calls. Killing the process leaves both pipe ends open, so lines it wrote
 * before dying can still be read until the destructor closes them.
 */
#include "peer_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

extern char** environ;

namespace qw::testing {

PeerProcess::PeerProcess() {
  int toPeer[2];
  int fromPeer[2];
  if (::pipe2(toPeer, O_CLOEXEC) != 0 || ::pipe2(fromPeer, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies at 0 and 1 survive exec, while the O_CLOEXEC originals close there.
  posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
  char* argv[] = {const_cast<char*>(QW_PEER), nullptr};
  if (posix_spawn(&pid_, QW_PEER, &actions, nullptr, argv, environ) != 0) {
    ADD_FAILURE() << "cannot start " << QW_PEER;
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(toPeer[0]);
  ::close(fromPeer[1]);
  in_ = toPeer[1];
  out_ = fromPeer[0];
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    ::close(in_);
    in_ = -1;
    Kill();
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

void PeerProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string PeerProcess::ReadLine() {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // At end of file an unterminated tail is handed out once.
    if (n <= 0) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void PeerProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Makes a later call return at once instead of signalling a process id that may be reused.
  pid_ = -1;
}

}  // namespace qw::testing

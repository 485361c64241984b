/*
 * Starts the peer with two pipes as its standard input and output; the destructor closes its
 * input, kills and collects it, then closes the output.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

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
  // The copies at 0 and 1 lose close-on-exec, while the four original ends close in the peer,
  // which would otherwise hold its own input open.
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
  out_ = LineReader(fromPeer[0]);
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    ::close(in_);
    in_ = -1;
    Kill();
  }
  if (in_ >= 0) ::close(in_);
  if (out_.fd() >= 0) ::close(out_.fd());
}

}  // namespace qw::testing

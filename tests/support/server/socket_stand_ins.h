// Stand-ins for a server's socket, for tests of a server that stops
// answering: one that takes connections and never answers, and a proxy to
// the test server that stalls on command. Unix sockets in a directory of
// their own, which a connection string names as its host.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_files.h"

namespace qw::testing {

// The port in the name of a server's socket (.s.PGSQL.PORT in the host's
// directory), as libpq takes it.
inline std::string SocketPort() {
  const char* port = std::getenv("PGPORT");
  return port != nullptr && *port != '\0' ? port : "5432";
}

// A Unix socket listening at `path`; -1 (and a failure) when it cannot be.
inline int ListenAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "too long for a socket: " << path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A socket where a server's would be, in a directory of its own: it takes
// connections and never answers.
class SilentServer {
 public:
  SilentServer() : listener_(ListenAt(dir_.File(".s.PGSQL." + SocketPort()))) {}
  ~SilentServer() {
    for (int fd : clients_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string Conninfo(const std::string& more = "") const { return "host=" + dir_.path() + " " + more; }
  // Takes a client that connected, waiting up to `wait` for one; true when
  // one did.
  bool TakeClient(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    clients_.push_back(fd);
    return true;
  }

 private:
  TempDir dir_;
  int listener_;
  std::vector<int> clients_;
};

// A socket where a server's would be that passes everything on to the test
// server and back until told to stall: from then on it moves nothing, on
// the connections it has or on new ones (a cancel request among them), and
// keeps them open until it is closed.
class StallingProxy {
 public:
  StallingProxy()
      : listener_(ListenAt(dir_.File(".s.PGSQL." + SocketPort()))),
        upstream_(std::string(std::getenv("PGHOST")) + "/.s.PGSQL." + SocketPort()) {
    if (::pipe2(commands_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    thread_ = std::thread([this] { Run(); });
  }
  ~StallingProxy() { Close(); }
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  const std::string& Host() const { return dir_.path(); }
  void Stall() { Command('s'); }
  // New connections wait unanswered (a cancel request among them) while
  // the ones made go on, until Release.
  void HoldNewConnections() { Command('h'); }
  void Release() { Command('r'); }
  // Closes every connection: the server sees its clients go.
  void Close() {
    if (!thread_.joinable()) return;
    Command('q');
    thread_.join();
    for (int fd : {listener_, commands_[0], commands_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    listener_ = commands_[0] = commands_[1] = -1;
  }

 private:
  void Command(char c) { [[maybe_unused]] auto n = ::write(commands_[1], &c, 1); }

  int Upstream() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, upstream_.c_str(), std::min(upstream_.size() + 1, sizeof address.sun_path - 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  // Moves what `from` has to `to`; false at its end or a failure.
  static bool Forward(int from, int to) {
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = ::write(to, buffer + sent, static_cast<std::size_t>(n - sent));
      if (m <= 0) return false;
      sent += m;
    }
    return true;
  }

  void Run() {
    std::vector<std::pair<int, int>> links;  // client, server
    bool stalled = false;
    bool held = false;
    for (;;) {
      std::vector<pollfd> fds{{commands_[0], POLLIN, 0}};
      if (!stalled) {
        fds.push_back({held ? -1 : listener_, POLLIN, 0});
        for (const auto& [client, server] : links) {
          fds.push_back({client, POLLIN, 0});
          fds.push_back({server, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents & POLLIN) {
        char c = 0;
        if (::read(commands_[0], &c, 1) != 1 || c == 'q') break;
        if (c == 's') stalled = true;
        if (c == 'h' || c == 'r') held = c == 'h';
        continue;
      }
      for (std::size_t i = 0; i < links.size(); ++i) {
        const short in = fds[2 + 2 * i].revents, out = fds[3 + 2 * i].revents;
        auto& [client, server] = links[i];
        const bool open = (!(in & (POLLIN | POLLHUP | POLLERR)) || Forward(client, server)) &&
                          (!(out & (POLLIN | POLLHUP | POLLERR)) || Forward(server, client));
        if (!open) {
          ::close(client);
          ::close(server);
          client = server = -1;
        }
      }
      std::erase_if(links, [](const std::pair<int, int>& link) { return link.first < 0; });
      if (fds[1].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = client >= 0 ? Upstream() : -1;
        if (server >= 0) {
          links.emplace_back(client, server);
        } else if (client >= 0) {
          ::close(client);
        }
      }
    }
    for (const auto& [client, server] : links) {
      ::close(client);
      ::close(server);
    }
  }

  TempDir dir_;
  int listener_;
  std::string upstream_;
  int commands_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace qw::testing

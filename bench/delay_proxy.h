// A delaying proxy for the benches on a server: the server as if it were
// farther away. It listens on a Unix socket of its own, in a new temporary
// directory, and connects each client that comes to the server's socket;
// every chunk read from either side is written to the other half the delay
// after it arrived, in the order it came. A round trip so gains the whole
// delay, as over a network, while the bytes stay those of the Unix socket.
//
// One thread runs it: epoll over the sockets and a timerfd set shortly
// before the earliest chunk due (absolute, on the monotonic clock, with the
// thread's timer slack at its least); the last stretch it waits out reading
// what comes meanwhile, so that the late wake-up of an idle processor does
// not add to the delay. Each chunk leaves on time however many wait. Only
// Unix sockets: nothing leaves the machine.
//
// It counts round trips: a chunk from a client after the server last
// answered on that connection (or the first) begins one, so that a
// pipeline of requests sent before any answer counts once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace qw::bench {

class DelayProxy {
 public:
  // Forwards to the server's socket at `serverSocket`, adding `roundTrip`
  // to each round trip (half each way). Listens on `socketName` in a new
  // directory under $TMPDIR or /tmp; ends the program (Die) when it cannot.
  DelayProxy(std::string serverSocket, const std::string& socketName, std::chrono::microseconds roundTrip);
  // Stops the thread, closes every connection, removes the directory.
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  // The directory the proxy's socket is in: a client's host.
  const std::string& directory() const { return directory_; }
  // Round trips begun so far, over every connection.
  long long RoundTrips() const { return roundTrips_.load(); }
  // Bytes delivered so far, either way.
  long long Bytes() const { return bytes_.load(); }

 private:
  void Run();

  std::string serverSocket_;
  std::string directory_;
  std::string socketPath_;
  std::chrono::nanoseconds oneWay_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::atomic<long long> roundTrips_{0};
  std::atomic<long long> bytes_{0};
  std::thread thread_;
};

// A proxy in front of the server that `conninfo` names (libpq's
// environment filling in), adding `millis` to each round trip: a session
// is made to learn the server's socket. Ends the program when the server
// cannot be reached or not through a Unix socket.
std::unique_ptr<DelayProxy> DelayProxyFor(const std::string& conninfo, double millis);

// The path of the socket of a PostgreSQL server reached through the Unix
// socket directory `host` on `port` (as libpq names it).
std::string ServerSocketPath(const std::string& host, const std::string& port);

// `conninfo` (a libpq connection string or URI) with its host put as
// `host` and any hostaddr dropped: a keyword string. Ends the program when
// libpq cannot read it.
std::string WithHost(const std::string& conninfo, const std::string& host);

}  // namespace qw::bench

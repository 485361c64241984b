// The delaying proxy between a client and a listening Unix socket of the
// test's own: what one side writes the other reads, byte for byte, in its
// order, both ways at once, to the end of each side's writing; several
// connections at once; and its count of round trips. Nothing here is timed:
// the delay is real, but only the bytes and the counts are looked at.
#include "delay_proxy.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace qw::bench {
namespace {

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// A generous guard against a hang, never a bound the test relies on.
void GuardAgainstHang(int fd) {
  timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void WriteAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    at += static_cast<std::size_t>(n);
  }
}

// Reads `size` bytes, or up to the end when size is 0; what came.
std::string Read(int fd, std::size_t size = 0) {
  std::string got;
  char buffer[8192];
  while (size == 0 || got.size() < size) {
    const std::size_t want = size == 0 ? sizeof buffer : std::min(sizeof buffer, size - got.size());
    const ssize_t n = ::recv(fd, buffer, want, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// A stream no two places of which look alike for long: a shift or a lost
// chunk shows.
std::string Stream(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// The "server": a listening socket in a directory of its own.
class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qw-proxy-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    path_ = dir_ + "/server.sock";
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(path_);
    if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 16) != 0) {
      std::abort();
    }
  }
  ~ProxyTest() override {
    ::close(listen_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }

  // A client's connection to the proxy.
  static int Connect(const DelayProxy& proxy) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(proxy.directory() + "/proxy.sock");
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    GuardAgainstHang(fd);
    return fd;
  }
  // The server's end of the next connection.
  int Accept() const {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    GuardAgainstHang(fd);
    return fd;
  }

  std::string dir_, path_;
  int listen_ = -1;
};

using std::chrono::microseconds;

// Both ways at once, in many writes of sizes that do not line up with any
// buffer, each side then ending its writing: the other reads it all and
// its end. With no delay and with one.
TEST_F(ProxyTest, BytesPassInOrderBothWaysToTheEnd) {
  for (const long delayMicros : {0L, 2000L}) {
    SCOPED_TRACE("delay " + std::to_string(delayMicros) + " us");
    DelayProxy proxy(path_, "proxy.sock", microseconds(delayMicros));
    const int client = Connect(proxy);
    const int server = Accept();
    ASSERT_GE(server, 0);
    const std::string up = Stream(700001, 1), down = Stream(500009, 2);
    auto writeInPieces = [](int fd, const std::string& bytes) {
      std::size_t at = 0;
      for (std::size_t piece = 1; at < bytes.size(); piece = piece * 7 % 65521 + 1) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        WriteAll(fd, bytes.substr(at, n));
        at += n;
      }
      ::shutdown(fd, SHUT_WR);
    };
    std::thread upWriter(writeInPieces, client, up);
    std::thread downWriter(writeInPieces, server, down);
    std::string atServer, atClient;
    std::thread serverReader([&] { atServer = Read(server); });
    atClient = Read(client);
    serverReader.join();
    upWriter.join();
    downWriter.join();
    EXPECT_TRUE(atServer == up) << "the server read " << atServer.size() << " of " << up.size() << " bytes";
    EXPECT_TRUE(atClient == down) << "the client read " << atClient.size() << " of " << down.size() << " bytes";
    EXPECT_EQ(proxy.Bytes(), static_cast<long long>(up.size() + down.size()));
    ::close(client);
    ::close(server);
  }
}

// A request and its answer, again and again, is a round trip each; a
// pipeline of requests sent before any answer is one; so is the first
// request of a connection. Over several connections at once, each its own.
TEST_F(ProxyTest, CountsRoundTripsAcrossConnections) {
  DelayProxy proxy(path_, "proxy.sock", microseconds(1000));
  const int a = Connect(proxy);
  const int serverA = Accept();
  const int b = Connect(proxy);
  const int serverB = Accept();
  ASSERT_GE(serverA, 0);
  ASSERT_GE(serverB, 0);
  for (int i = 0; i < 5; ++i) {
    for (const auto& [client, server] : {std::pair{a, serverA}, std::pair{b, serverB}}) {
      const std::string request = "request " + std::to_string(i);
      WriteAll(client, request);
      ASSERT_EQ(Read(server, request.size()), request);
      WriteAll(server, "answer " + request);
      ASSERT_EQ(Read(client, request.size() + 7), "answer " + request);
    }
  }
  EXPECT_EQ(proxy.RoundTrips(), 10);

  // Three requests in a row, then the three answers.
  std::string requests, answers;
  for (int i = 0; i < 3; ++i) {
    const std::string request = "pipelined " + std::to_string(i);
    WriteAll(a, request);
    requests += request;
    answers += "answer " + request;
  }
  ASSERT_EQ(Read(serverA, requests.size()), requests);
  WriteAll(serverA, answers);
  ASSERT_EQ(Read(a, answers.size()), answers);
  EXPECT_EQ(proxy.RoundTrips(), 11);

  // A client that leaves: the server reads its end, and the other
  // connection goes on.
  ::close(a);
  EXPECT_EQ(Read(serverA), "");
  WriteAll(b, "still here");
  EXPECT_EQ(Read(serverB, 10), "still here");
  ::close(serverA);
  ::close(b);
  EXPECT_EQ(Read(serverB), "");
  ::close(serverB);
}

// With the server's socket gone, a client of the proxy reads its end at
// once, as from a server that is not there.
TEST_F(ProxyTest, NoServerEndsTheClientsConnection) {
  DelayProxy proxy(dir_ + "/nothing-here.sock", "proxy.sock", microseconds(0));
  const int client = Connect(proxy);
  EXPECT_EQ(Read(client), "");
  ::close(client);
}

TEST(ConnectionString, TheHostIsReplacedInEitherForm) {
  EXPECT_EQ(WithHost("dbname=x host=/elsewhere hostaddr=1.2.3.4", "/tmp/p"), "host='/tmp/p' dbname='x'");
  EXPECT_EQ(WithHost("postgresql://me@/db?host=/srv", "/tmp/p"), "host='/tmp/p' user='me' dbname='db'");
  EXPECT_EQ(WithHost("application_name='a b\\'c'", "/q"), "host='/q' application_name='a b\\'c'");
  EXPECT_EQ(ServerSocketPath("/tmp/s", ""), "/tmp/s/.s.PGSQL.5432");
  EXPECT_EQ(ServerSocketPath("/tmp/s", "5433"), "/tmp/s/.s.PGSQL.5433");
}

}  // namespace
}  // namespace qw::bench

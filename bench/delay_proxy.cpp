#include "delay_proxy.h"

#include <fcntl.h>
#include <sched.h>
#include <libpq-fe.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "server_bench_support.h"

namespace qw::bench {
namespace {

using Clock = std::chrono::steady_clock;

// How long before a chunk is due the proxy wakes to wait for it.
constexpr std::chrono::microseconds kEarly(150);

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) Die("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// A chunk on its way, or (`end`) the sender's end of writing.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
  bool end = false;
};

// One socket of a connection, as epoll watches it.
struct Side {
  int fd = -1;
  std::uint32_t watched = 0;
  bool registered = false;
  bool readEnded = false;
};

// The bytes read from one side on their way to the other, in order.
struct Direction {
  std::deque<Chunk> queue;
  std::size_t written = 0;  // of the first chunk
  bool blocked = false;     // its socket took no more: waits to be writable
  bool ended = false;       // the end passed on
};

struct Link {
  Side sides[2];        // 0 the client, 1 the server
  Direction toward[2];  // toward[1]: from the client to the server
  bool answered = true;  // the server answered since the client last sent
  bool broken = false;
};

}  // namespace

std::string ServerSocketPath(const std::string& host, const std::string& port) {
  return host + "/.s.PGSQL." + (port.empty() ? std::string("5432") : port);
}

std::string WithHost(const std::string& conninfo, const std::string& host) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    const std::string why = error ? error : "cannot read the connection string";
    PQfreemem(error);
    Die(why);
  }
  std::string text = "host='" + host + "'";
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    const std::string keyword = o->keyword;
    if (o->val == nullptr || keyword == "host" || keyword == "hostaddr") continue;
    text += " " + keyword + "='";
    for (const char* c = o->val; *c; ++c) {
      if (*c == '\'' || *c == '\\') text += '\\';
      text += *c;
    }
    text += "'";
  }
  PQconninfoFree(options);
  return text;
}

std::unique_ptr<DelayProxy> DelayProxyFor(const std::string& conninfo, double millis) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) Die(std::string("the server: ") + PQerrorMessage(conn));
  const std::string host = PQhost(conn) ? PQhost(conn) : "";
  const std::string port = PQport(conn) ? PQport(conn) : "";
  PQfinish(conn);
  if (host.empty() || host[0] != '/') Die("--delay-ms needs a server reached through a Unix socket, not " + host);
  return std::make_unique<DelayProxy>(ServerSocketPath(host, port), ".s.PGSQL." + (port.empty() ? "5432" : port),
                                      std::chrono::microseconds(std::llround(millis * 1000)));
}

DelayProxy::DelayProxy(std::string serverSocket, const std::string& socketName,
                       std::chrono::microseconds roundTrip)
    : serverSocket_(std::move(serverSocket)), oneWay_(std::chrono::nanoseconds(roundTrip) / 2) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qw-proxy-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Die("cannot make the proxy's directory");
  directory_ = pattern;
  socketPath_ = directory_ + "/" + socketName;
  const sockaddr_un address = Address(socketPath_);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    Die("the proxy cannot listen on " + socketPath_ + ": " + std::strerror(errno));
  }
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) Die("eventfd");
  thread_ = std::thread([this] { Run(); });
}

DelayProxy::~DelayProxy() {
  const std::uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) != sizeof one) std::abort();
  thread_.join();
  ::close(stopFd_);
  ::close(listenFd_);
  ::unlink(socketPath_.c_str());
  ::rmdir(directory_.c_str());
}

void DelayProxy::Run() {
  // Timers of this thread as precise as the kernel keeps them.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (epoll < 0 || timer < 0) Die("the proxy cannot make its epoll or timer");
  // Event data: the link's number times 2 plus the side; these three below.
  constexpr std::uint64_t kListen = ~0ULL, kStop = ~1ULL, kTimer = ~2ULL;
  auto watchFixed = [&](int fd, std::uint64_t data) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = data;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) != 0) Die("epoll_ctl");
  };
  watchFixed(listenFd_, kListen);
  watchFixed(stopFd_, kStop);
  watchFixed(timer, kTimer);

  std::map<std::uint64_t, std::unique_ptr<Link>> links;
  std::uint64_t nextLink = 0;

  // What epoll watches of a side: reads until its end, writes while its
  // direction is blocked. Off epoll when neither, so that a hung-up socket
  // does not wake the loop.
  auto watch = [&](std::uint64_t id, Link& link, int s) {
    Side& side = link.sides[s];
    const std::uint32_t want =
        (side.readEnded ? 0u : std::uint32_t{EPOLLIN}) | (link.toward[s].blocked ? std::uint32_t{EPOLLOUT} : 0u);
    epoll_event e{};
    e.events = want;
    e.data.u64 = id * 2 + static_cast<std::uint64_t>(s);
    if (want == 0) {
      if (side.registered) ::epoll_ctl(epoll, EPOLL_CTL_DEL, side.fd, nullptr);
      side.registered = false;
    } else if (!side.registered) {
      if (::epoll_ctl(epoll, EPOLL_CTL_ADD, side.fd, &e) != 0) Die("epoll_ctl");
      side.registered = true;
    } else if (side.watched != want) {
      ::epoll_ctl(epoll, EPOLL_CTL_MOD, side.fd, &e);
    }
    side.watched = want;
  };

  auto accept = [&] {
    for (;;) {
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = Address(serverSocket_);
      if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // As a server that is not there: the client sees its end at once.
        if (server >= 0) ::close(server);
        ::close(client);
        continue;
      }
      ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
      auto link = std::make_unique<Link>();
      link->sides[0].fd = client;
      link->sides[1].fd = server;
      const std::uint64_t id = nextLink++;
      watch(id, *link, 0);
      watch(id, *link, 1);
      links.emplace(id, std::move(link));
    }
  };

  // Reads what side `s` has sent, each read a chunk due half the delay on.
  auto read = [&](Link& link, int s) {
    Side& side = link.sides[s];
    Direction& onward = link.toward[1 - s];
    char buffer[65536];
    while (!side.readEnded) {
      const ssize_t n = ::recv(side.fd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      const Clock::time_point due = Clock::now() + oneWay_;
      if (n <= 0) {
        side.readEnded = true;
        onward.queue.push_back({due, {}, true});
        return;
      }
      if (s == 0 && link.answered) {
        roundTrips_.fetch_add(1);
        link.answered = false;
      }
      if (s == 1) link.answered = true;
      onward.queue.push_back({due, std::string(buffer, static_cast<std::size_t>(n)), false});
    }
  };

  // Writes what is due toward side `s`, in order, as far as its socket takes.
  auto deliver = [&](Link& link, int s, Clock::time_point now) {
    Direction& d = link.toward[s];
    const int fd = link.sides[s].fd;
    d.blocked = false;
    while (!d.queue.empty() && d.queue.front().due <= now) {
      Chunk& chunk = d.queue.front();
      if (chunk.end) {
        ::shutdown(fd, SHUT_WR);
        d.ended = true;
        d.queue.clear();
        return;
      }
      while (d.written < chunk.bytes.size()) {
        const ssize_t n = ::send(fd, chunk.bytes.data() + d.written, chunk.bytes.size() - d.written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          d.blocked = true;
          return;
        }
        if (n < 0) {
          link.broken = true;
          return;
        }
        d.written += static_cast<std::size_t>(n);
        bytes_.fetch_add(n);
      }
      d.queue.pop_front();
      d.written = 0;
    }
  };

  std::vector<epoll_event> events(64);
  bool stop = false;
  // Takes what epoll reports; `waitMs` as epoll_wait's timeout.
  auto poll = [&](int waitMs) {
    const int count = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), waitMs);
    if (count < 0 && errno != EINTR) Die("epoll_wait");
    for (int i = 0; i < count; ++i) {
      const std::uint64_t data = events[static_cast<std::size_t>(i)].data.u64;
      if (data == kStop) {
        stop = true;
      } else if (data == kListen) {
        accept();
      } else if (data == kTimer) {
        std::uint64_t expired;
        while (::read(timer, &expired, sizeof expired) > 0) {
        }
      } else {
        const auto found = links.find(data / 2);
        if (found == links.end()) continue;
        const int s = static_cast<int>(data % 2);
        const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
        if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) read(*found->second, s);
      }
    }
  };
  while (!stop) {
    poll(-1);
    if (stop) break;

    // Everything due goes out; the timer is set for the next. A chunk due
    // within kEarly is waited for here: the wake-up of a timer on an idle
    // processor comes late by tens of microseconds (more in a virtual
    // machine), which would add to every delay.
    std::optional<Clock::time_point> next;
    for (;;) {
      const Clock::time_point now = Clock::now();
      next.reset();
      for (auto at = links.begin(); at != links.end();) {
        Link& link = *at->second;
        for (int s = 0; s < 2; ++s) {
          deliver(link, s, now);
          const Direction& d = link.toward[s];
          if (!d.blocked && !d.queue.empty() && (!next || d.queue.front().due < *next)) next = d.queue.front().due;
        }
        if (link.broken || (link.toward[0].ended && link.toward[1].ended)) {
          for (Side& side : link.sides) ::close(side.fd);
          at = links.erase(at);
          continue;
        }
        watch(at->first, link, 0);
        watch(at->first, link, 1);
        ++at;
      }
      if (stop || !next || *next - Clock::now() > kEarly) break;
      // What comes meanwhile is read as it comes: its own delay runs from
      // then. Other work that is ready to run on the processor goes first.
      while (!stop && Clock::now() < *next) {
        poll(0);
        ::sched_yield();
      }
    }
    itimerspec when{};
    if (next) {
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>((*next - kEarly).time_since_epoch()).count();
      // Zero would disarm the timer.
      when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
      when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
      if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
  }
  for (auto& [id, link] : links) {
    for (Side& side : link->sides) ::close(side.fd);
  }
  ::close(timer);
  ::close(epoll);
}

}  // namespace qw::bench

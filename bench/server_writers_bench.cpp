// Writers of one dictionary on a PostgreSQL server at once: 2 and 8 client
// processes, each running write transactions that walk the same 40
// records of one table, half of them upwards and half downwards (as a
// block that grows and a removal renumber the later ids), every record
// read and rewritten. Each transaction is tried five times at most, after
// pauses of 200 to 500 ms, as the editor tries a write. Prints, per number
// of clients, the longest and the mean time of a transaction from its
// first try to its end, and how many tries were repeated and how many
// transactions refused. On a throwaway server it starts itself.
//
// With --delay-ms N the clients reach the server through a delaying proxy
// of the bench's own (delay_proxy.h) that adds N ms to each round trip; the
// bench prints the round trip it measures through the proxy and the round
// trips the proxy counted per transaction tried.
//
//   server_writers_bench [--delay-ms N] [ROUNDS]     transactions per client (20)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "delay_proxy.h"
#include "engine/server/server_engine.h"
#include "field_bench.h"
#include "server_bench_support.h"

namespace {

namespace engine = qw::engine;
using bench::Clock;
using bench::FieldLayout;
using bench::Le16;
using bench::Record;

constexpr unsigned kRecords = 40;
const char kSchema[] = "qw_writers_bench";

std::string Conninfo() { return std::string("options=-csearch_path=") + kSchema; }

std::unique_ptr<engine::ServerEngine> Connect() {
  engine::ServerEngine::Connected c = engine::ServerEngine::Connect(Conninfo());
  if (c.engine == nullptr) qw::bench::Die("cannot connect: " + c.message);
  return std::move(c.engine);
}

// The table of kRecords records, made afresh.
void Build() {
  auto e = Connect();
  const std::string layout = engine::CreateSpecBytes(FieldLayout());
  e->Remove("FIELD.DDF");
  engine::Block block;
  block.fill(' ');
  if (e->Create("FIELD.DDF", layout.data(), static_cast<std::uint16_t>(layout.size())) != 0 ||
      e->Open(block, "FIELD.DDF", 0) != 0) {
    qw::bench::Die("cannot make FIELD.DDF: " + e->message());
  }
  for (unsigned id = 1; id <= kRecords; ++id) {
    const std::string record = Record(id, 1, id);
    if (e->Insert(block, record.data(), 32, 0) != 0) qw::bench::Die("insert: " + e->message());
  }
  e->Close(block);
}

struct Figures {
  double longest = 0;
  double total = 0;
  int transactions = 0;
  int retries = 0;
  int refused = 0;
};

constexpr char kUsage[] = "usage: server_writers_bench [--delay-ms N] [ROUNDS]";

// One client's run; its figures on `out`.
void Client(int number, int rounds, int out) {
  auto e = Connect();
  engine::Block block;
  block.fill(' ');
  if (e->Open(block, "FIELD.DDF", 0) != 0) qw::bench::Die("open: " + e->message());
  std::minstd_rand draw(static_cast<unsigned>(number) + 1);
  Figures f;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    bool done = false;
    for (int attempt = 1; attempt <= 5 && !done; ++attempt) {
      if (attempt > 1) {
        ++f.retries;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 500)(draw)));
      }
      if (e->Begin() != 0) continue;
      bool ok = true;
      for (unsigned n = 0; n < kRecords && ok; ++n) {
        const unsigned id = number % 2 ? kRecords - n : n + 1;
        char buffer[32];
        std::uint16_t length = sizeof buffer;
        std::string key = Le16(id);
        ok = e->Get(engine::Find::kEqual, block, buffer, length, key, 0) == 0;
        if (ok) {
          buffer[24] = static_cast<char>(round % 2);  // the data type: no key
          ok = e->Update(block, buffer, 32) == 0;
        }
      }
      if (ok && e->End() == 0) {
        done = true;
      } else {
        e->Abort();
      }
    }
    if (!done) ++f.refused;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.total += seconds;
    f.longest = std::max(f.longest, seconds);
    ++f.transactions;
  }
  e->Close(block);
  if (::write(out, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  qw::bench::SetProgramName("server_writers_bench");
  int rounds = 20;
  double delayMs = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::puts(kUsage);
      return 0;
    } else if (a == "--delay-ms" && i + 1 < argc) {
      delayMs = qw::bench::DelayMillis(argv[++i]);
    } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      rounds = std::atoi(a.c_str());
    } else {
      qw::bench::Die(kUsage);
    }
  }
  qw::bench::ThrowawayServer server;
  // Every client finds the proxy through PGHOST. Its thread serves the
  // clients' processes from this one.
  std::unique_ptr<qw::bench::DelayProxy> proxy;
  if (delayMs >= 0) {
    proxy = qw::bench::DelayProxyFor("", delayMs);
    ::setenv("PGHOST", proxy->directory().c_str(), 1);
    PGconn* raw = PQconnectdb("");
    if (PQstatus(raw) != CONNECTION_OK) qw::bench::Die(PQerrorMessage(raw));
    std::printf("through a delaying proxy adding %.3f ms a round trip: round trip %.1f us "
                "(prepared SELECT 1, median of 200)\n",
                delayMs, qw::bench::MedianRoundTripMicros(raw));
    PQfinish(raw);
  }
  {
    PGconn* raw = PQconnectdb("");
    PGresult* r = PQexec(raw, (std::string("CREATE SCHEMA ") + kSchema).c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) qw::bench::Die(PQerrorMessage(raw));
    PQclear(r);
    PQfinish(raw);
  }
  std::printf("%d write transactions per client, each over the same %u records, half of the clients walking up\n",
              rounds, kRecords);
  for (int clients : {2, 8}) {
    Build();
    const long long trips0 = proxy ? proxy->RoundTrips() : 0;
    int fds[2];
    if (::pipe(fds) != 0) qw::bench::Die("pipe");
    for (int i = 0; i < clients; ++i) {
      if (::fork() == 0) {
        ::close(fds[0]);
        Client(i, rounds, fds[1]);
        std::_Exit(0);
      }
    }
    ::close(fds[1]);
    Figures all;
    Figures f;
    while (::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f)) {
      all.longest = std::max(all.longest, f.longest);
      all.total += f.total;
      all.transactions += f.transactions;
      all.retries += f.retries;
      all.refused += f.refused;
    }
    ::close(fds[0]);
    for (int i = 0; i < clients; ++i) ::wait(nullptr);
    std::printf("%d clients: longest %.3f s, mean %.3f s, tries repeated %d, refused %d of %d", clients,
                all.longest, all.transactions ? all.total / all.transactions : 0.0, all.retries, all.refused,
                all.transactions);
    if (proxy) {
      // Each client's connection, open and close count too.
      const long long trips = proxy->RoundTrips() - trips0;
      std::printf(", round trips %lld (%.1f per try)", trips,
                  static_cast<double>(trips) / std::max(1, all.transactions + all.retries));
    }
    std::printf("\n");
  }
  return 0;
}

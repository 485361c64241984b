// What the benches on a PostgreSQL server share: a throwaway server, the
// pinning of the bench and of its sessions' server processes to one
// processor, and the round trip of a raw libpq session.
//
// Why pin: on a machine of many processors a round trip costs what the
// scheduler makes of it. Where it wakes a session's server process on
// another processor than the client's, one round trip of a trivial
// statement takes 80-130 us here; on the client's own, about 20. Which it
// is changes with every session and every burst of other work, and moved
// the engine-to-libpq ratios of a run by up to three times either way. With
// the client and every server process of the run on one processor, each
// round trip is the same two context switches on either side of a
// comparison, and the ratios are the work each side does.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace qw::bench {

// Ends the program: "PROGRAM: WHAT" on standard error, status 1.
[[noreturn]] void Die(const std::string& what);
// The program name Die puts first.
void SetProgramName(const char* name);

// A throwaway server (scripts/test-server.sh, its path given at build as
// QW_TEST_SERVER_SCRIPT) for this run; its PG* settings go into the
// environment. Stopped when destroyed.
class ThrowawayServer {
 public:
  ThrowawayServer();
  ~ThrowawayServer();
  ThrowawayServer(const ThrowawayServer&) = delete;
  ThrowawayServer& operator=(const ThrowawayServer&) = delete;

 private:
  std::string dir_;
};

// A schema of its own on the server, made through a raw session on
// `conninfo` and dropped (with everything in it) when destroyed.
class BenchSchema {
 public:
  BenchSchema(const std::string& conninfo, std::string name);
  ~BenchSchema();
  BenchSchema(const BenchSchema&) = delete;
  BenchSchema& operator=(const BenchSchema&) = delete;

  const std::string& name() const { return name_; }
  PGconn* raw() const { return raw_; }
  // Runs `sql` on the raw session; ends the program when it fails.
  void Run(const std::string& sql) const;

 private:
  PGconn* raw_;
  std::string name_;
};

// Pins the calling process to processor `cpu`, or (-1) to the one of those
// it may run on that other work left the most idle over a third of a
// second. The processor, or -1 when it cannot.
int PinSelf(int cpu);

// The process of this machine that serves session `conn`: only for a server
// reached through a Unix socket, whose process for the session is a
// postgres process. 0 otherwise.
int ServerProcess(PGconn* conn);
// The same for the session whose application_name is `name`, found through
// `conn` (another session of the same server).
int ServerProcessOf(PGconn* conn, const std::string& name);

// Pins process `pid` to `cpu`. False when it cannot (or `pid` is not above
// 0, as ServerProcess answers when it finds none).
bool PinProcess(int pid, int cpu);

// The processor time process `pid` (0: this one) has used, user and
// system, in seconds; -1 when it cannot be read.
double ProcessorSeconds(int pid);

// The median time of one round trip of a prepared trivial statement
// (SELECT 1, results in binary) on `conn`, in microseconds: `batches`
// batches of `count`, the median of their means.
double RoundTripMicros(PGconn* conn, int batches = 21, int count = 200);
// The median of `count` round trips of the same statement, each timed on
// its own, in microseconds: the figure for a server behind a delay, where
// batches of a mean would take long.
double MedianRoundTripMicros(PGconn* conn, int count = 200);

// The value of --delay-ms: milliseconds added to each round trip, at least
// 0 (fractions allowed). Ends the program for anything else.
double DelayMillis(const char* text);

}  // namespace qw::bench

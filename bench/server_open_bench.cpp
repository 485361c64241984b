// What reaching a dictionary on the server costs, step by step, through the
// server engine's public calls alone.
//
// Starts a throwaway server (scripts/test-server.sh) and writes two
// dictionaries, each into a schema of its own, as a load writes one: the
// seeded dictionary (its description of itself: 3, 17 and 9 records) and
// the benches' large one (1,000 definitions, 20,000 field records; see
// bench_dictionary.h). Then, over fresh sessions that alternate between the
// two, times each step a program takes to reach its dictionary and work in
// it: Connect; the Open of FILE.DDF, FIELD.DDF and INDEX.DDF (each, and the
// three together); Begin(read)+End and Begin(write)+End, with the three
// files open and with none; the Close of the three. Each session opens the
// files once and runs several transactions of each kind; the first after
// the opens is a step of its own. Prints, for each
// step and dictionary, the median, min and max time, and the round trips
// the engine counted (RoundTrips()).
//
// A session's first open on a file prepares its statements and reads the
// server's catalogs on a fresh server process, as every program's does:
// that is the cost measured, so no session is reused. The floor to hold a
// step against is its round trips x the round trip of a prepared SELECT 1
// on a libpq session, measured before and after the sessions and printed.
//
// The bench and the server processes of its sessions run pinned to one
// processor (the idlest when it starts, or --cpu N; see
// server_bench_support.h for why): the server's main process too, so that
// each session's server process starts there and Connect is measured
// pinned as well; --no-pin leaves them to the scheduler. The server runs
// without fsync (the test server's setting).
//
// With --delay-ms N every session goes through a delaying proxy of the
// bench's own (delay_proxy.h) that adds N ms to each round trip, and the
// bench prints beside each step the round trips the proxy counted (a
// connection's set-up among them); a delayed run has fewer sessions.
//
// The bench uses nothing but the engine's public calls and the dictionary's
// writer, so that it builds on any tree with them.
//
// usage: server_open_bench [--delay-ms N] [--sessions N] [--no-pin | --cpu N]
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_dictionary.h"
#include "delay_proxy.h"
#include "dictionary/dictionary_write.h"
#include "dictionary/record_manager.h"
#include "dictionary/records.h"
#include "engine/server/server_engine.h"
#include "server_bench_support.h"

namespace {

namespace engine = qw::engine;
using qw::bench::Die;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage = "usage: server_open_bench [--delay-ms N] [--sessions N] [--no-pin | --cpu N]";
constexpr const char* kFiles[3] = {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"};
constexpr int kTransactionsEach = 5;  // of each kind, per session

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A dictionary's schema on the server, made and filled through a raw
// session and the dictionary's writer; dropped (with what is in it) when
// destroyed.
class Dictionary {
 public:
  Dictionary(std::string label, const std::string& schema, const qw::DictionaryRecords& records)
      : label_(std::move(label)), schema_("", schema) {
    const qw::DictionaryPlace place = qw::DictionaryPlace::Server(Conninfo("qw_open_bench_load"));
    const qw::PlaceOpened opened = qw::OpenDictionaryPlace(place);
    if (opened.status != 0) Die(opened.message);
    const qw::DictionaryWriteEnd written = qw::WriteDictionary(place, records, false);
    qw::UseRecordEngine(nullptr);
    if (!written.faults.empty()) Die(label_ + ": " + written.faults.front());
    // So that no autovacuum of the new tables runs among the sessions.
    const std::string& s = schema_.name();
    schema_.Run("VACUUM ANALYZE " + s + ".\"FILE.DDF\", " + s + ".\"FIELD.DDF\", " + s + ".\"INDEX.DDF\", " + s +
                ".quillwork_catalog");
  }

  // A connection string whose session has the schema as its current one.
  std::string Conninfo(const std::string& applicationName) const {
    return "options='-csearch_path=" + schema_.name() + "' application_name=" + applicationName;
  }
  const std::string& label() const { return label_; }
  const std::string& schema() const { return schema_.name(); }

 private:
  std::string label_;
  qw::bench::BenchSchema schema_;
};

// One step's samples: its time, the engine's round trips, the proxy's.
struct Step {
  const char* name;
  std::vector<double> micros[2];  // per dictionary
  std::vector<long> engineTrips[2];
  std::vector<long long> proxyTrips[2];
};

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The parent process of `pid` (from /proc), 0 when it cannot be read.
int ParentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // pid (comm) state ppid ...: comm may hold spaces, so after its last ')'.
  const std::size_t close = text.rfind(')');
  char state = 0;
  int parent = 0;
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

struct Sitting {
  int pinnedCpu = -1;
  int sessionsPinned = 0;
  int sessionsMade = 0;
  const qw::bench::DelayProxy* proxy = nullptr;
  PGconn* look = nullptr;  // finds sessions' server processes

  long long ProxyTrips() const { return proxy ? proxy->RoundTrips() : 0; }
};

// One fresh session on `dictionary` through every step, its samples added
// to `steps` in their order (see main).
void Session(Sitting& run, const Dictionary& dictionary, int d, std::vector<Step>& steps) {
  std::size_t at = 0;
  engine::ServerEngine* e = nullptr;
  auto timed = [&](auto&& body) {
    Step& step = steps[at++];
    const long trips0 = e ? e->RoundTrips() : 0;
    const long long proxy0 = run.ProxyTrips();
    const auto start = Clock::now();
    body();
    step.micros[d].push_back(MicrosSince(start));
    step.engineTrips[d].push_back(e->RoundTrips() - trips0);
    step.proxyTrips[d].push_back(run.ProxyTrips() - proxy0);
  };
  auto check = [&](engine::Status st, const std::string& what) {
    if (st != 0) Die(dictionary.label() + ": " + what + " answers " + std::to_string(st) + ": " + e->message());
  };

  const std::string name = "qw_open_bench_" + std::to_string(++run.sessionsMade);
  std::unique_ptr<engine::ServerEngine> owner;
  timed([&] {
    engine::ServerEngine::Connected connected = engine::ServerEngine::Connect(dictionary.Conninfo(name));
    if (connected.status != 0) Die(connected.message);
    owner = std::move(connected.engine);
    e = owner.get();
  });
  if (e->schema() != dictionary.schema()) Die("the session's schema is " + e->schema());
  if (run.pinnedCpu >= 0 &&
      qw::bench::PinProcess(qw::bench::ServerProcessOf(run.look, name), run.pinnedCpu)) {
    ++run.sessionsPinned;
  }

  engine::Block blocks[3];
  auto openAll = [&] {
    for (int f = 0; f < 3; ++f) {
      blocks[f].fill(' ');
      timed([&] { check(e->Open(blocks[f], kFiles[f], 0), std::string("Open ") + kFiles[f]); });
    }
  };
  auto transactions = [&] {
    const std::size_t first = at;
    for (int i = 0; i < kTransactionsEach; ++i) {
      at = first;
      timed([&] {
        check(e->Begin(engine::TransactionMode::kRead), "Begin(read)");
        check(e->End(), "End");
      });
      timed([&] {
        check(e->Begin(engine::TransactionMode::kWrite), "Begin(write)");
        check(e->End(), "End");
      });
    }
  };
  // The three opens together: the sum of the three just timed.
  auto together = [&] {
    Step& step = steps[at++];
    double micros = 0;
    long trips = 0;
    long long proxied = 0;
    for (std::size_t s = at - 4; s < at - 1; ++s) {
      micros += steps[s].micros[d].back();
      trips += steps[s].engineTrips[d].back();
      proxied += steps[s].proxyTrips[d].back();
    }
    step.micros[d].push_back(micros);
    step.engineTrips[d].push_back(trips);
    step.proxyTrips[d].push_back(proxied);
  };

  openAll();
  together();
  // The first transaction over the opens on its own: its checks run for
  // the first time in the session.
  timed([&] {
    check(e->Begin(engine::TransactionMode::kRead), "Begin(read)");
    check(e->End(), "End");
  });
  transactions();
  timed([&] {
    for (engine::Block& block : blocks) check(e->Close(block), "Close");
  });
  transactions();
  owner.reset();
}

}  // namespace

int main(int argc, char** argv) {
  qw::bench::SetProgramName("server_open_bench");
  bool pin = true;
  int cpu = -1;
  int sessions = -1;
  double delayMs = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::puts(kUsage);
      return 0;
    } else if (a == "--delay-ms" && i + 1 < argc) {
      delayMs = qw::bench::DelayMillis(argv[++i]);
    } else if (a == "--sessions" && i + 1 < argc) {
      sessions = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-pin") {
      pin = false;
    } else if (a == "--cpu" && i + 1 < argc) {
      cpu = std::atoi(argv[++i]);
    } else {
      Die(kUsage);
    }
  }
  if (sessions < 0) sessions = delayMs > 0 ? 40 : 100;  // per dictionary

  qw::bench::ThrowawayServer server;
  Sitting run;
  if (pin) {
    run.pinnedCpu = qw::bench::PinSelf(cpu);
    if (run.pinnedCpu < 0) Die("cannot pin to a processor (--no-pin runs without)");
  }
  // Both written straight to the server, before any proxy.
  qw::DictionaryRecords seeded;
  seeded.files = qw::SeedRecords(1);
  seeded.fields = qw::SeedRecords(2);
  seeded.segments = qw::SeedRecords(3);
  const Dictionary dictionaries[2] = {{"seeded", "qw_open_seeded", seeded},
                                      {"large", "qw_open_large", qw::bench::LargeDictionary()}};

  PGconn* raw = PQconnectdb("");
  if (PQstatus(raw) != CONNECTION_OK) Die(std::string("the server: ") + PQerrorMessage(raw));
  bool mainPinned = false;
  if (run.pinnedCpu >= 0) {
    // Every session's server process is a child of the server's main one
    // and starts on its processors.
    const int serverProcess = qw::bench::ServerProcess(raw);
    mainPinned = qw::bench::PinProcess(ParentOf(serverProcess), run.pinnedCpu);
    qw::bench::PinProcess(serverProcess, run.pinnedCpu);
  }
  // Made after the pinning, so that its thread runs where the bench does;
  // every later session finds it through PGHOST.
  std::unique_ptr<qw::bench::DelayProxy> proxy;
  if (delayMs >= 0) {
    proxy = qw::bench::DelayProxyFor("", delayMs);
    ::setenv("PGHOST", proxy->directory().c_str(), 1);
    PQfinish(raw);
    raw = PQconnectdb("");
    if (PQstatus(raw) != CONNECTION_OK) Die(std::string("the proxy: ") + PQerrorMessage(raw));
    if (run.pinnedCpu >= 0) qw::bench::PinProcess(qw::bench::ServerProcess(raw), run.pinnedCpu);
  }
  run.proxy = proxy.get();
  run.look = raw;
  auto roundTrip = [&] {
    return proxy ? qw::bench::MedianRoundTripMicros(raw) : qw::bench::RoundTripMicros(raw);
  };

  std::vector<Step> steps = {
      {"Connect", {}, {}, {}},
      {"Open FILE.DDF", {}, {}, {}},
      {"Open FIELD.DDF", {}, {}, {}},
      {"Open INDEX.DDF", {}, {}, {}},
      {"the three Opens", {}, {}, {}},
      {"1st Begin(read)+End, 3 open", {}, {}, {}},
      {"Begin(read)+End, 3 open", {}, {}, {}},
      {"Begin(write)+End, 3 open", {}, {}, {}},
      {"Close of the three", {}, {}, {}},
      {"Begin(read)+End, none open", {}, {}, {}},
      {"Begin(write)+End, none open", {}, {}, {}},
  };
  std::vector<double> trips = {roundTrip()};
  // A session on each first, left out: the first on the server reads its
  // catalogs from disk.
  {
    std::vector<Step> warm = steps;
    for (int d = 0; d < 2; ++d) Session(run, dictionaries[d], d, warm);
  }
  for (int n = 0; n < sessions; ++n) {
    for (int k = 0; k < 2; ++k) {
      const int d = (n + k) % 2;  // who goes first alternates
      Session(run, dictionaries[d], d, steps);
    }
  }
  trips.push_back(roundTrip());

  std::printf("PostgreSQL over a Unix socket; %d fresh sessions a dictionary, %d transactions of each kind "
              "in each\n",
              sessions, kTransactionsEach);
  if (proxy) std::printf("through a delaying proxy adding %.3f ms a round trip\n", delayMs);
  std::printf("seeded: %d, %d and %d records; large: %d, %d and 0\n", qw::SeedCount(1), qw::SeedCount(2),
              qw::SeedCount(3), qw::bench::kDefinitions, qw::bench::kDefinitions * qw::bench::kFieldsEach);
  std::printf("%-28s %-6s %9s %9s %9s %6s%s\n", "step", "dict", "median us", "min us", "max us", "trips",
              proxy ? " proxy" : "");
  for (const Step& step : steps) {
    for (int d = 0; d < 2; ++d) {
      const auto [lo, hi] = std::minmax_element(step.micros[d].begin(), step.micros[d].end());
      const auto [tripsLo, tripsHi] =
          std::minmax_element(step.engineTrips[d].begin(), step.engineTrips[d].end());
      std::printf("%-28s %-6s %9.1f %9.1f %9.1f %6ld", d == 0 ? step.name : "", dictionaries[d].label().c_str(),
                  Median(step.micros[d]), *lo, *hi, Median(step.engineTrips[d]));
      if (proxy) std::printf(" %5lld", Median(step.proxyTrips[d]));
      // Round trips that vary between sessions: their range.
      if (*tripsLo != *tripsHi) std::printf("  (trips %ld-%ld)", *tripsLo, *tripsHi);
      if (proxy) {
        const auto [proxyLo, proxyHi] =
            std::minmax_element(step.proxyTrips[d].begin(), step.proxyTrips[d].end());
        if (*proxyLo != *proxyHi) std::printf("  (proxy %lld-%lld)", *proxyLo, *proxyHi);
      }
      std::printf("\n");
    }
  }
  std::printf("trips: round trips the engine counted (RoundTrips()), median per step%s\n",
              proxy ? "; proxy: those the proxy counted" : "");
  std::printf("raw round trip (prepared SELECT 1, a libpq session): %.1f us before, %.1f us after\n", trips[0],
              trips[1]);
  if (run.pinnedCpu >= 0) {
    std::printf("bench, the server's main process (%s) and %d of %d sessions' server processes pinned to "
                "processor %d\n",
                mainPinned ? "pinned" : "not pinned", run.sessionsPinned, run.sessionsMade, run.pinnedCpu);
  } else {
    std::printf("not pinned: the scheduler places every process\n");
  }
  PQfinish(raw);
  return 0;
}

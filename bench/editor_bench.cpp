// The editor's update and removal on a large dictionary: 1,000 definitions of
// 20 fields each (20,000 field records). Updates the first definition with
// one field more, which moves every later field, then removes it, which
// closes both gaps. Prints the time and the record-manager requests of each,
// on local files (the SQLite engine) and, when a server is named, on a
// PostgreSQL server (the server engine) beside them.
//
// On the server each request is at least one round trip, so the figure to
// hold the time against is requests x the round trip of a raw libpq session:
// a prepared SELECT 1 on a session of the same server over the same socket,
// measured in the same run before, between and after the two writes (the
// median of the three is used). The bench prints that product and the ratio
// of the measured time to it.
//
// The dictionary on the server lives in a schema of its own, made for the
// run and dropped at its end. The bench and the server processes of its
// sessions run pinned to one processor (the idlest when it starts, or
// --cpu N; see server_bench_support.h for why; only for a server on this
// machine); --no-pin leaves them to the scheduler.
//
// With --delay-ms N the sessions reach the server through a delaying proxy
// of the bench's own (delay_proxy.h), which adds N ms to each round trip:
// the server as if across a network. The bench then prints the round trip
// it measures through the proxy and, beside each time, the round trips the
// proxy counted (the proxy's thread is pinned with the bench).
//
// usage: editor_bench [--server[=CONNINFO] | --test-server] [--delay-ms N] [--definitions N] [--keys N] [--no-pin | --cpu N]
//   --server            the server libpq's environment names (PGHOST, ...)
//   --server=CONNINFO   the server of a libpq connection string or URI
//   --test-server       a throwaway server (scripts/test-server.sh)
//   --delay-ms N        N ms more on each round trip (a Unix socket server)
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_dictionary.h"
#include "delay_proxy.h"
#include "dictionary/access.h"
#include "dictionary/dictionary_check.h"
#include "dictionary/dictionary_write.h"
#include "dictionary/records.h"
#include "dictionary/seeding.h"
#include "editor/editor.h"
#include "editor/writes.h"
#include "engine/server/server_engine.h"
#include "fake_platform.h"
#include "platform/system.h"
#include "screen/text_screen.h"
#include "server_bench_support.h"

namespace qw {
namespace {

using qw::bench::Die;
using qw::testing::FakeClock;
using qw::testing::FakeDisplay;
using qw::testing::FakeSpeaker;
using qw::testing::ScriptedKeyboard;

using qw::bench::kDefinitions;
using qw::bench::kFieldsEach;

void Transaction(std::int16_t op) {
  PositionBlock block{};
  std::string key;
  std::uint16_t length = 0;
  CallRecordManager(op, block, nullptr, length, key, 0);
}

void OpenDictionary(qw::DictionaryAccess& access) {
  for (std::size_t n = 1; n <= 3; ++n) {
    qw::FileSlot& slot = access.FileTable[n];
    std::string key = slot.name + '\0';
    if (CallRecordManager(kOpOpen, slot.positionBlock, slot.buffer, slot.dataLength, key, 0) != 0) {
      Die("cannot open " + slot.name);
    }
  }
}

void CloseDictionary(qw::DictionaryAccess& access) {
  for (std::size_t n = 1; n <= 3; ++n) {
    qw::FileSlot& slot = access.FileTable[n];
    std::string key = "  ";
    CallRecordManager(kOpClose, slot.positionBlock, slot.buffer, slot.dataLength, key, 0);
  }
}

// Returns the description of the first definition.
std::string BuildDictionary(qw::DictionaryEditor& editor, int definitions, int keysEach) {
  qw::DictionaryAccess& access = editor.access;
  for (std::int16_t n = 1; n <= 3; ++n) CreateDictionaryFile(access, n);
  OpenDictionary(access);
  Transaction(kOpBeginTransaction);
  const qw::DictionaryRecords records = qw::bench::LargeDictionary(definitions);
  for (const std::string& record : records.files) {
    std::copy(record.begin(), record.end(), access.XFileRecord.begin());
    editor.writes.Request(kFileDdf, kOpInsert, 0, "  ");
  }
  for (const std::string& record : records.fields) {
    std::copy(record.begin(), record.end(), access.XFieldRecord.begin());
    editor.writes.Request(kFieldDdf, kOpInsert, 0, "  ");
  }
  // Each definition's keys: key k on its field k + 1.
  for (int file = 1; file <= definitions; ++file) {
    for (int k = 0; k < keysEach; ++k) {
      const auto field = static_cast<std::int16_t>((file - 1) * kFieldsEach + k + 1);
      access.XIndexRecord = qw::PackIndexRecord({static_cast<std::int16_t>(file), field, static_cast<std::int16_t>(k)});
      editor.writes.Request(kIndexDdf, kOpInsert, 0, "  ");
    }
  }
  Transaction(kOpEndTransaction);
  return records.files.front().substr(2, 20);
}

struct Figure {
  double seconds = 0;
  long long requests = 0;
  long long roundTrips = -1;  // as the proxy counted them; -1 no proxy
  double benchCpu = -1;   // processor seconds of the bench (the client)
  double serverCpu = -1;  // and of the engine session's server process
};

// The engine session's server process, when it is on this machine; 0 none.
int serverProcess = 0;

template <typename Step>
Figure Measure(qw::DictionaryAccess& access, const qw::bench::DelayProxy* proxy, Step step) {
  const std::int64_t calls = access.AccessCount;
  const long long trips = proxy ? proxy->RoundTrips() : 0;
  const double bench0 = qw::bench::ProcessorSeconds(0);
  const double server0 = serverProcess > 0 ? qw::bench::ProcessorSeconds(serverProcess) : -1;
  const auto start = std::chrono::steady_clock::now();
  step();
  Figure f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.requests = static_cast<long long>(access.AccessCount - calls);
  if (proxy) f.roundTrips = proxy->RoundTrips() - trips;
  const double bench1 = qw::bench::ProcessorSeconds(0);
  const double server1 = serverProcess > 0 ? qw::bench::ProcessorSeconds(serverProcess) : -1;
  if (bench0 >= 0 && bench1 >= 0) f.benchCpu = bench1 - bench0;
  if (server0 >= 0 && server1 >= 0) f.serverCpu = server1 - server0;
  return f;
}

struct Figures {
  double build = 0;  // seconds
  Figure update;
  Figure removal;
};

// The dictionary built, the first definition updated and then removed, on
// the record manager installed. `between` runs before, between and after
// the two writes.
template <typename Between>
Figures RunEditor(qw::Toolkit& tk, ScriptedKeyboard& keys, const qw::bench::DelayProxy* proxy, int definitions, int keysEach,
                  Between between) {
  qw::DictionaryAccess access(tk);
  qw::DictionaryEditor editor(tk, access);
  qw::EditorState& Editor = editor.Editor;
  Figures out;
  const auto start = std::chrono::steady_clock::now();
  const std::string first = BuildDictionary(editor, definitions, keysEach);
  out.build = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  editor.DrawEditorScreen();
  between();
  editor.LoadDefinition(first);
  Editor.Line(Editor.NumLines + 1) = {"ONE MORE", 0, 4, 0, 0};
  ++Editor.NumLines;
  keys.Type("y");
  out.update = Measure(access, proxy, [&] { editor.UpdateDefinition(); });
  between();

  editor.LoadDefinition(first);
  keys.Type("y");
  out.removal = Measure(access, proxy, [&] { editor.RemoveDefinition(); });
  between();
  CloseDictionary(access);
  return out;
}


// A name for a schema of the run's own.
std::string FreshSchemaName() {
  std::random_device random;
  return "qw_editor_bench_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 100000);
}

// The server engine on the schema, installed as the record manager; its
// session named after the schema, so that its server process can be found.
void UseServer(const std::string& conninfo, const std::string& schema) {
  // Through libpq's environment, which a connection string of either form
  // (keywords or a URI) leaves in force unless it sets them itself.
  std::string options = std::getenv("PGOPTIONS") ? std::getenv("PGOPTIONS") : "";
  const std::string kept = options;
  options += (options.empty() ? "" : " ") + std::string("-csearch_path=") + schema;
  ::setenv("PGOPTIONS", options.c_str(), 1);
  ::setenv("PGAPPNAME", schema.c_str(), 1);
  qw::engine::ServerEngine::Connected c = qw::engine::ServerEngine::Connect(conninfo);
  if (kept.empty()) ::unsetenv("PGOPTIONS");
  else ::setenv("PGOPTIONS", kept.c_str(), 1);
  ::unsetenv("PGAPPNAME");
  if (c.engine == nullptr) Die("the server: " + c.message);
  if (c.engine->schema() != schema) {
    Die("the connection string sets the search path itself (options): the bench's schema " +
        schema + " is not the session's");
  }
  UseRecordEngine(std::move(c.engine));
}

void PrintRow(const char* what, const Figure& local, const Figure* server, double trip) {
  std::printf("%-34s %8.3f %7lld", what, local.seconds, local.requests);
  if (server != nullptr) {
    const double floor = static_cast<double>(server->requests) * trip * 1e-6;
    std::printf(" %9.3f %7lld %9.3f %6.2f %7.1f", server->seconds, server->requests, floor,
                server->seconds / floor, server->seconds * 1e6 / static_cast<double>(server->requests));
    if (server->roundTrips >= 0) std::printf(" %7lld", server->roundTrips);
  }
  std::printf("\n");
}


int Main(int argc, char** argv) {
  qw::bench::SetProgramName("editor_bench");
  std::optional<std::string> conninfo;
  bool testServer = false;
  bool pin = true;
  int cpu = -1;
  int keysEach = 0;  // key segments of each definition
  int definitions = kDefinitions;
  double delayMs = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::puts("usage: editor_bench [--server[=CONNINFO] | --test-server] [--delay-ms N] [--definitions N] [--keys N] [--no-pin | --cpu N]");
      return 0;
    } else if (a == "--delay-ms" && i + 1 < argc) {
      delayMs = qw::bench::DelayMillis(argv[++i]);
    } else if (a == "--server") {
      conninfo = "";
    } else if (a.rfind("--server=", 0) == 0) {
      conninfo = a.substr(9);
    } else if (a == "--test-server") {
      testServer = true;
      conninfo = "";
    } else if (a == "--definitions" && i + 1 < argc) {
      definitions = std::clamp(std::atoi(argv[++i]), 1, 32767 / kFieldsEach);
    } else if (a == "--keys" && i + 1 < argc) {
      keysEach = std::clamp(std::atoi(argv[++i]), 0, kFieldsEach);
    } else if (a == "--no-pin") {
      pin = false;
    } else if (a == "--cpu" && i + 1 < argc) {
      cpu = std::atoi(argv[++i]);
    } else {
      Die("usage: editor_bench [--server[=CONNINFO] | --test-server] [--delay-ms N] [--definitions N] [--keys N] [--no-pin | --cpu N]");
    }
  }
  if (delayMs >= 0 && !conninfo) Die("--delay-ms needs a server (--server or --test-server)");
  std::unique_ptr<qw::bench::ThrowawayServer> throwaway;
  if (testServer) throwaway = std::make_unique<qw::bench::ThrowawayServer>();
  const int pinned = pin ? qw::bench::PinSelf(cpu) : -1;
  if (pin && pinned < 0) Die("cannot pin to a processor (--no-pin runs without)");
  // Made after the pinning, so that its thread runs where the bench does.
  std::unique_ptr<qw::bench::DelayProxy> proxy;
  if (delayMs >= 0) {
    proxy = qw::bench::DelayProxyFor(*conninfo, delayMs);
    conninfo = qw::bench::WithHost(*conninfo, proxy->directory());
  }

  char dir[] = "/tmp/qw-editor-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  FakeClock clock;
  ScriptedKeyboard keys(clock);
  FakeDisplay display;
  FakeSpeaker speaker;
  qw::SystemFiles files;
  qw::Toolkit tk({&display, &keys, &clock, &speaker, &files});

  int status = 0;
  try {
    const Figures local = RunEditor(tk, keys, nullptr, definitions, keysEach, [] {});
    std::printf("dictionary: %d definitions, %d field records, %d key segments\n", definitions,
                definitions * kFieldsEach, definitions * keysEach);
    if (!conninfo) {
      std::printf("%-34s %8s %7s\n", "local files (SQLite)", "s", "requests");
      PrintRow("update, one field more", local.update, nullptr, 0);
      PrintRow("removal", local.removal, nullptr, 0);
    } else {
      const qw::bench::BenchSchema schema(*conninfo, FreshSchemaName());
      UseServer(*conninfo, schema.name());
      // The engine's session ends before the schema is dropped, however the
      // run ends.
      struct Disconnect {
        ~Disconnect() { UseRecordEngine(nullptr); }
      } disconnect;
      serverProcess = qw::bench::ServerProcessOf(schema.raw(), schema.name());
      int pinnedSessions = 0;
      if (pinned >= 0) {
        pinnedSessions += qw::bench::PinProcess(qw::bench::ServerProcess(schema.raw()), pinned);
        pinnedSessions += qw::bench::PinProcess(serverProcess, pinned);
      }
      // The round trips, and the processor time they take on either side.
      std::vector<double> trips;
      const int rawProcess = qw::bench::ServerProcess(schema.raw());
      double tripBenchCpu = 0, tripServerCpu = 0;
      constexpr int kTripBatches = 21, kTripsEach = 200;
      const bool delayed = delayMs > 0;
      const int tripsEach = delayed ? 200 : kTripBatches * kTripsEach;
      const Figures server = RunEditor(tk, keys, proxy.get(), definitions, keysEach, [&] {
        const double bench0 = qw::bench::ProcessorSeconds(0);
        const double server0 = qw::bench::ProcessorSeconds(rawProcess);
        // Behind a delay, batches of means would take minutes: the median
        // of 200 trips timed one by one.
        trips.push_back(delayed ? qw::bench::MedianRoundTripMicros(schema.raw(), tripsEach)
                                : qw::bench::RoundTripMicros(schema.raw(), kTripBatches, kTripsEach));
        tripBenchCpu += qw::bench::ProcessorSeconds(0) - bench0;
        tripServerCpu += qw::bench::ProcessorSeconds(rawProcess) - server0;
      });
      std::vector<double> sorted = trips;
      std::sort(sorted.begin(), sorted.end());
      const double trip = sorted[sorted.size() / 2];

      std::printf("%-34s %16s %43s\n", "", "local (SQLite)", "server (PostgreSQL)");
      std::printf("%-34s %8s %7s %9s %7s %9s %6s %7s%s\n", "", "s", "requests", "s", "requests",
                  "req x rt", "ratio", "us/req", proxy ? "   trips" : "");
      PrintRow("update, one field more", local.update, &server.update, trip);
      PrintRow("removal", local.removal, &server.removal, trip);
      std::printf("raw round trip (prepared SELECT 1, a libpq session of the same server): %.1f us\n"
                  "  (median of before %.1f, between %.1f, after %.1f)\n",
                  trip, trips[0], trips[1], trips[2]);
      if (proxy) {
        std::printf("through a delaying proxy adding %.3f ms a round trip; trips: round trips the proxy counted\n",
                    delayMs);
      }
      std::printf("dictionary built in one transaction (%d inserts): local %.3f s, server %.3f s\n",
                  definitions * (kFieldsEach + 1 + keysEach), local.build, server.build);
      // The whole dictionary read as --check and --json read it, and written
      // into an empty schema as quillwork-load writes it.
      {
        const qw::DictionaryPlace place = qw::DictionaryPlace::Server(*conninfo);
        auto timed = [&](const char* what, const std::function<void()>& step) {
          const long long trips0 = proxy ? proxy->RoundTrips() : 0;
          const auto start = std::chrono::steady_clock::now();
          step();
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          std::printf("%-34s %8.3f s", what, seconds);
          if (proxy) std::printf(", %lld round trips", proxy->RoundTrips() - trips0);
          std::printf("\n");
        };
        timed("the check (--check --keys)", [&] {
          if (!qw::CheckDictionaryAndKeys(place).faults.empty()) Die("the check failed");
        });
        qw::DictionaryRecords read;
        timed("the dictionary read (--json)", [&] {
          std::vector<std::string> faults;
          if (!qw::ReadDictionary(place, read, faults)) Die("the read failed");
        });
        const qw::bench::BenchSchema empty(*conninfo, FreshSchemaName());
        UseServer(*conninfo, empty.name());
        timed("a load into an empty schema", [&] {
          if (!qw::WriteDictionary(place, read, false).faults.empty()) Die("the load failed");
        });
        UseRecordEngine(nullptr);
      }
      if (server.update.serverCpu >= 0 && rawProcess > 0) {
        // Pinned to one processor, the time of a request is the processor
        // time of the two sides: where the requests spend more than the
        // round trip shows here.
        const double trips3 = 3.0 * tripsEach;
        auto perRequest = [](double seconds, const Figure& f) {
          return seconds * 1e6 / static_cast<double>(f.requests);
        };
        std::printf("processor time per request, us: bench (client%s) / server process\n",
                    proxy ? " and the proxy" : "");
        // 600 trips take too little processor time to be read in ticks.
        if (!delayed) {
          std::printf("  raw round trip %5.1f / %5.1f\n", tripBenchCpu * 1e6 / trips3,
                      tripServerCpu * 1e6 / trips3);
        }
        std::printf("  update         %5.1f / %5.1f\n", perRequest(server.update.benchCpu, server.update),
                    perRequest(server.update.serverCpu, server.update));
        std::printf("  removal        %5.1f / %5.1f\n", perRequest(server.removal.benchCpu, server.removal),
                    perRequest(server.removal.serverCpu, server.removal));
      }
      const char* host = PQhost(schema.raw());
      std::printf("server %s%s\n", host ? host : "", host && host[0] == '/' ? " (Unix socket)" : "");
      if (pinned >= 0) {
        std::printf("bench and %d of 2 server processes pinned to processor %d\n", pinnedSessions, pinned);
      } else {
        std::printf("not pinned: the scheduler places every process\n");
      }
    }
  } catch (const qw::ProgramEnd& end) {
    std::fprintf(stderr, "editor_bench: %s\n", end.message.c_str());
    status = 1;
  }

  std::fflush(stdout);
  if (chdir("/") != 0) status = 1;
  std::string command = std::string("rm -rf ") + dir;
  if (std::system(command.c_str()) != 0) status = 1;
  return status;
}

}  // namespace
}  // namespace qw

int main(int argc, char** argv) { return qw::Main(argc, argv); }

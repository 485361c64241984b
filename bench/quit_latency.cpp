// quit_latency: how soon quillwork ends when it is told to quit in the
// middle of an update.
//
// Runs the built program in a pseudo-terminal on a copy of the benchmarks'
// dictionary (1,000 definitions of 20 fields), adds a field to the first
// definition and answers the update's question; once the write is under way
// it sends SIGTERM and times from the signal until the program has exited.
// The signals come at moments spread over the first half of the write,
// whose whole length one run measures first. Prints the write's length and
// the minimum, median and maximum time from the signal to the exit.
// Usage: quit_latency [runs]   (default 15)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_dictionary.h"
#include "dictionary/dictionary_write.h"
#include "pty_session.h"

namespace qw {
namespace {

using qw::e2e::Millis;
using qw::e2e::PtySession;
using Steady = std::chrono::steady_clock;

const std::string kEnter = "\r", kEsc = "\x1b", kDown = "\x1b[B", kEnd = "\x1b[F";

[[noreturn]] void Fail(const std::string& what, const PtySession* session = nullptr) {
  std::fprintf(stderr, "quit_latency: %s\n", what.c_str());
  if (session != nullptr) std::fprintf(stderr, "%s\n", session->Dump().c_str());
  std::exit(1);
}

double MillisSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// quillwork on a copy of the dictionary in `pristine`, taken to the update's
// question after a field was added to the first definition.
std::unique_ptr<PtySession> StartUpdate(const std::string& pristine) {
  qw::e2e::SessionOptions options;
  options.argv = {"sh", "-c", "cp '" + pristine + "'/*.DDF . && exec '" + std::string(QW_QUILLWORK) + "'"};
  auto session = std::make_unique<PtySession>(options);
  auto await = [&](const std::string& text) {
    const bool shown = session->WaitUntil(
        [&] { return session->Text(24, 1, static_cast<int>(text.size())) == text; }, Millis(20000));
    if (!shown) Fail("the status line never showed \"" + text + "\"", session.get());
  };
  await("USE ARROW KEYS TO SELECT");
  session->Send(kDown);
  session->Send(kEnter);
  await("PRESS (A)MEND LINE");
  session->Send(kEnd);
  session->Send(kDown);
  await("ENTER FIELD DESCRIPTION");
  session->Send("NEWFIELD" + kEnter + kEnter + "4" + kEnter + kEnter);
  await("ENTER FIELD DESCRIPTION");
  session->Send(kEsc);
  await("PRESS (A)MEND LINE");
  session->Send("U");
  await("UPDATE DDF ? (Y/N)");
  return session;
}


int Main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char base[] = "/tmp/qw-quit-bench-XXXXXX";
  if (mkdtemp(base) == nullptr) Fail("no scratch directory");
  const std::string pristine = base;
  if (!qw::WriteDictionary(DictionaryPlace::Directory(pristine), qw::bench::LargeDictionary(), false).faults.empty()) {
    Fail("the dictionary cannot be built");
  }

  double writeMs = 0;
  {
    auto session = StartUpdate(pristine);
    const auto start = Steady::now();
    session->Send("y");
    if (!session->WaitUntil([&] { return session->Text(24, 1, 24) == "USE ARROW KEYS TO SELECT"; }, Millis(60000))) {
      Fail("the update did not end", session.get());
    }
    writeMs = MillisSince(start);
  }
  std::printf("dictionary: %d definitions of %d fields; the update takes %.0f ms\n", qw::bench::kDefinitions,
              qw::bench::kFieldsEach, writeMs);

  std::vector<double> latencies;
  for (int run = 0; run < runs; ++run) {
    auto session = StartUpdate(pristine);
    const auto delay = std::chrono::duration<double, std::milli>(writeMs * (run + 1) / (2.0 * (runs + 1)));
    session->Send("y");
    session->Pump(Millis(0));
    std::this_thread::sleep_for(delay);
    const auto sent = Steady::now();
    kill(session->Pid(), SIGTERM);
    const auto exit = session->WaitExit(Millis(30000));
    const double took = MillisSince(sent);
    if (!exit) Fail("the program did not end after SIGTERM", session.get());
    if (exit->signalled || exit->code != 128 + SIGTERM) {
      Fail("the program ended with " + std::string(exit->signalled ? "signal " : "status ") +
           std::to_string(exit->signalled ? exit->signal : exit->code));
    }
    latencies.push_back(took);
  }
  std::filesystem::remove_all(pristine);

  std::sort(latencies.begin(), latencies.end());
  const std::size_t n = latencies.size();
  const double median = n % 2 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2;
  std::printf("SIGTERM during the update, %zu runs: from the signal to the exit min %.1f ms, median %.1f ms, "
              "max %.1f ms\n",
              n, latencies.front(), median, latencies.back());
  return 0;
}

}  // namespace
}  // namespace qw

int main(int argc, char** argv) { return qw::Main(argc, argv); }

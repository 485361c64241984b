// terminal_response: how quickly quillwork answers a key in a real terminal,
// and how little processor it takes while it waits for one.
//
// Runs the built program in a pseudo-terminal read by a terminal emulator,
// takes it through start-up in a scratch directory, then
//  (a) presses a key again and again and times each press from the byte
//      written to the terminal until the emulator shows the whole message
//      box the key opens;
//  (b) leaves it waiting and reads its processor time from /proc over the
//      idle period.
// Usage: terminal_response [presses] [idle seconds]   (default 50 and 10)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_session.h"

namespace {

using qw::e2e::Millis;
using qw::e2e::PtySession;
using Steady = std::chrono::steady_clock;

// Processor time of a process in seconds: utime + stime of /proc/PID/stat
// (clock ticks), and the scheduler's nanosecond count where the kernel keeps
// one (/proc/PID/schedstat; -1 when it does not).
struct CpuTime {
  double ticksSeconds = 0;
  double schedSeconds = -1;
  long wakeups = 0;  // voluntary context switches: times it went to sleep
};

CpuTime ReadCpu(pid_t pid) {
  CpuTime cpu;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  // Fields after the name start with the state (field 3); utime and stime
  // are fields 14 and 15.
  std::vector<std::string> rest;
  while (fields >> field) rest.push_back(field);
  if (rest.size() > 12) {
    cpu.ticksSeconds = (std::stod(rest[11]) + std::stod(rest[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  if (sched >> ns) cpu.schedSeconds = ns / 1e9;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) cpu.wakeups = std::stol(line.substr(24));
  }
  return cpu;
}

bool StatusStartsWith(const PtySession& session, const std::string& text) {
  return session.Text(24, 1, static_cast<int>(text.size())) == text;
}

// Answers the create questions of a start in an empty directory until the
// program waits for keys at the exit hint.
bool ReachTheExitHint(PtySession& session) {
  const auto deadline = Steady::now() + std::chrono::seconds(20);
  while (Steady::now() < deadline) {
    session.Pump(Millis(10));
    if (StatusStartsWith(session, "PRESS <ESC> TO EXIT")) return session.Settle(Millis(200), Millis(3000));
    const std::string status = session.RowText(24);
    if (status.starts_with("File Not Found - ") && status.find("(Y/N)") != std::string::npos) {
      session.Send("Y");
      session.WaitUntil([&] { return session.RowText(24) != status; }, Millis(5000));
    }
  }
  return false;
}

// The box of the exit hint is whole once its bottom-right corner (row 13,
// column 50), the last cell the terminal is sent, shows.
bool BoxShown(const PtySession& session) {
  return session.At(12, 31).code == 'P' && session.At(13, 50).code == 188;
}

// The cells under the box are back as they were.
bool BoxGone(const PtySession& session, const std::vector<qw::e2e::Cell>& before) {
  for (int row = 11; row <= 13; ++row) {
    for (int column = 30; column <= 50; ++column) {
      if (!(session.At(row, column) == before[static_cast<std::size_t>((row - 1) * 80 + column - 1)])) return false;
    }
  }
  return true;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 50;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

  qw::e2e::SessionOptions options;
  options.argv = {QW_QUILLWORK};
  PtySession session(options);
  if (!ReachTheExitHint(session)) {
    std::fprintf(stderr, "terminal_response: the program did not reach the exit hint:\n%s", session.Dump().c_str());
    return 1;
  }
  const pid_t pid = session.FindProcess("quillwork", Millis(1000));
  if (pid <= 0) {
    std::fprintf(stderr, "terminal_response: cannot find the program's process\n");
    return 1;
  }
  const auto before = session.Snapshot();

  std::vector<double> millis;
  for (int i = 0; i < presses; ++i) {
    session.Send("x");
    const auto sent = Steady::now();
    if (!session.WaitUntil([&] { return BoxShown(session); }, Millis(2000))) {
      std::fprintf(stderr, "terminal_response: press %d showed no box\n", i + 1);
      return 1;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
    // The box closes after its second; the next press waits for that.
    if (!session.WaitUntil([&] { return BoxGone(session, before); }, Millis(3000))) {
      std::fprintf(stderr, "terminal_response: press %d: the screen did not come back\n", i + 1);
      return 1;
    }
    session.Settle(Millis(20), Millis(500));
  }

  double total = 0;
  for (double m : millis) total += m;
  std::printf("key to screen, %d presses (key byte written -> message box shown):\n", presses);
  std::printf("  median %.2f ms  mean %.2f ms  p90 %.2f ms  worst %.2f ms  best %.2f ms\n",
              Percentile(millis, 0.5), total / static_cast<double>(millis.size()), Percentile(millis, 0.9),
              *std::max_element(millis.begin(), millis.end()), *std::min_element(millis.begin(), millis.end()));

  session.Settle(Millis(300), Millis(3000));
  const CpuTime start = ReadCpu(pid);
  const auto from = Steady::now();
  const std::size_t mark = session.Output().size();
  // Reads what the program sends meanwhile (the clock line) so it never
  // blocks on a full terminal.
  session.WaitUntil([] { return false; }, std::chrono::seconds(idleSeconds));
  const CpuTime end = ReadCpu(pid);
  const double elapsed = std::chrono::duration<double>(Steady::now() - from).count();

  std::printf("idle at the exit hint, %.1f s:\n", elapsed);
  std::printf("  cpu (utime+stime) %.3f s = %.2f %% of one core\n", end.ticksSeconds - start.ticksSeconds,
              100 * (end.ticksSeconds - start.ticksSeconds) / elapsed);
  if (start.schedSeconds >= 0) {
    std::printf("  cpu (scheduler)   %.6f s = %.4f %% of one core\n", end.schedSeconds - start.schedSeconds,
                100 * (end.schedSeconds - start.schedSeconds) / elapsed);
  }
  std::printf("  wake-ups %.1f per second, %zu bytes sent to the terminal\n",
              static_cast<double>(end.wakeups - start.wakeups) / elapsed, session.Output().size() - mark);

  session.Send("\x1b");
  session.WaitExit(Millis(3000));
  return 0;
}

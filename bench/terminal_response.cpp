// terminal_response: how quickly quillwork answers a key in a real terminal,
// and how little processor it takes while it waits for one.
//
// Runs the built program in a pseudo-terminal read by a terminal emulator,
// takes it through start-up in a scratch directory (answering the create
// questions), then
//  (a) times key presses from the byte written to the terminal until the
//      emulator shows their effect: letters and Backspace typed into the
//      description entry of a new definition (the key appears or goes), and
//      Enter on a description already stored (the message box appears);
//  (b) leaves it waiting, in the file selection and in the description
//      entry, and reads its processor time from /proc over each idle period.
// Usage: terminal_response [presses] [idle seconds]   (default 50 and 10)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

const std::string kSelection = "USE ARROW KEYS TO SELECT";
const std::string kDescription = "ENTER UNIQUE FILE DESCRIPTION";

// Answers the create questions of a start in an empty directory until the
// editor's file selection waits for keys.
bool ReachFileSelection(PtySession& session) {
  const auto deadline = Steady::now() + std::chrono::seconds(20);
  while (Steady::now() < deadline) {
    session.Pump(Millis(10));
    if (StatusStartsWith(session, kSelection)) return session.Settle(Millis(200), Millis(3000));
    const std::string status = session.RowText(24);
    if (status.starts_with("File Not Found - ") && status.find("(Y/N)") != std::string::npos) {
      session.Send("Y");
      session.WaitUntil([&] { return session.RowText(24) != status; }, Millis(5000));
    }
  }
  return false;
}

// Enter on the first entry of the selection opens the description entry.
bool OpenDescription(PtySession& session) {
  session.Send("\r");
  return session.WaitUntil([&] { return StatusStartsWith(session, kDescription); }, Millis(3000)) &&
         session.Settle(Millis(100), Millis(2000));
}

// Milliseconds from sending `key` until `shown` holds; negative on timeout
// or when the effect showed already before the key.
double TimeKey(PtySession& session, const std::string& key, const std::function<bool()>& shown) {
  if (shown()) return -1;
  session.Send(key);
  const auto sent = Steady::now();
  if (!session.WaitUntil(shown, Millis(3000))) return -1;
  return std::chrono::duration<double, std::milli>(Steady::now() - sent).count();
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void PrintTimes(const char* what, const std::vector<double>& millis) {
  double total = 0;
  for (double m : millis) total += m;
  std::printf("%s, %zu presses:\n", what, millis.size());
  std::printf("  median %.2f ms  mean %.2f ms  p90 %.2f ms  worst %.2f ms  best %.2f ms\n", Percentile(millis, 0.5),
              total / static_cast<double>(millis.size()), Percentile(millis, 0.9),
              *std::max_element(millis.begin(), millis.end()), *std::min_element(millis.begin(), millis.end()));
}

// Processor use of `pid` over `seconds` of waiting, printed under `what`.
void MeasureIdle(PtySession& session, pid_t pid, int seconds, const char* what) {
  session.Settle(Millis(300), Millis(3000));
  const CpuTime start = ReadCpu(pid);
  const auto from = Steady::now();
  const std::size_t mark = session.Output().size();
  // Reads what the program sends meanwhile (the clock line) so it never
  // blocks on a full terminal.
  session.WaitUntil([] { return false; }, std::chrono::seconds(seconds));
  const CpuTime end = ReadCpu(pid);
  const double elapsed = std::chrono::duration<double>(Steady::now() - from).count();
  std::printf("idle %s, %.1f s:\n", what, elapsed);
  std::printf("  cpu (utime+stime) %.3f s = %.2f %% of one core\n", end.ticksSeconds - start.ticksSeconds,
              100 * (end.ticksSeconds - start.ticksSeconds) / elapsed);
  if (start.schedSeconds >= 0) {
    std::printf("  cpu (scheduler)   %.6f s = %.4f %% of one core\n", end.schedSeconds - start.schedSeconds,
                100 * (end.schedSeconds - start.schedSeconds) / elapsed);
  }
  std::printf("  %.1f wake-ups per second, %zu bytes sent to the terminal\n",
              static_cast<double>(end.wakeups - start.wakeups) / elapsed, session.Output().size() - mark);
}

// The screen below the title line is `picture` again (the clock on the
// title line runs on).
bool ShowsBelowTitle(const PtySession& session, const std::vector<qw::e2e::Cell>& picture) {
  const auto now = session.Snapshot();
  return std::equal(now.begin() + 80, now.end(), picture.begin() + 80, picture.end());
}

int Fail(const char* what, const PtySession& session) {
  std::fprintf(stderr, "terminal_response: %s:\n%s", what, session.Dump().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char usage[] =
      "usage: terminal_response [PRESSES] [IDLE_SECONDS]   (default 50 and 10)\n"
      "  key-to-screen time and idle processor use of quillwork in a pseudo-terminal\n";
  auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc > 3 || (argc > 1 && !digits(argv[1])) || (argc > 2 && !digits(argv[2]))) {
    std::fputs(usage, stderr);
    return 2;
  }
  const int presses = argc > 1 ? std::max(2, std::atoi(argv[1])) : 50;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

  qw::e2e::SessionOptions options;
  options.argv = {QW_QUILLWORK};
  PtySession session(options);
  if (!ReachFileSelection(session)) return Fail("the program did not reach the file selection", session);
  const pid_t pid = session.FindProcess("quillwork", Millis(1000));
  if (pid <= 0) return Fail("cannot find the program's process", session);
  const auto selection = session.Snapshot();

  MeasureIdle(session, pid, idleSeconds, "in the file selection");

  // Letters and Backspace in turn: each shows in, or goes from, cell (4, 12).
  if (!OpenDescription(session)) return Fail("no description entry", session);
  std::vector<double> typing;
  for (int i = 0; i < presses; ++i) {
    const bool letter = i % 2 == 0;
    const double ms = TimeKey(session, letter ? "Q" : "\x7f", [&] { return session.At(4, 12).code == (letter ? 'Q' : ' '); });
    if (ms < 0) return Fail("a typed key did not show", session);
    typing.push_back(ms);
    session.Settle(Millis(5), Millis(200));
  }
  MeasureIdle(session, pid, idleSeconds, "in the description entry");

  // Enter on a stored description: the refusal box; it closes after a
  // second and the selection comes back.
  session.Send("\x1b");
  std::vector<double> boxes;
  const int boxPresses = std::max(1, presses / 5);
  for (int i = 0; i < boxPresses; ++i) {
    if (!session.WaitUntil([&] { return ShowsBelowTitle(session, selection); }, Millis(3000))) {
      return Fail("the selection did not come back", session);
    }
    if (!OpenDescription(session)) return Fail("no description entry", session);
    session.Send("X$File");
    session.Settle(Millis(50), Millis(1000));
    // The box is whole once its bottom-right corner, the last cell sent, shows.
    const double ms = TimeKey(session, "\r", [&] { return session.At(12, 29).code == 'F' && session.At(13, 52).code == 188; });
    if (ms < 0) return Fail("no message box", session);
    boxes.push_back(ms);
  }

  std::printf("\nkey to screen (key byte written -> effect shown by the emulator):\n");
  PrintTimes("letter or Backspace in a field", typing);
  PrintTimes("Enter -> message box (includes the record look-up)", boxes);

  session.WaitUntil([&] { return ShowsBelowTitle(session, selection); }, Millis(3000));
  session.Send("\x1b");
  session.WaitExit(Millis(3000));
  return 0;
}

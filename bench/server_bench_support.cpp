/*
 * Sets up and measures a PostgreSQL server for a bench: a script starts and stops it, sessions and
 * their server processes are moved to one processor, and prepared statements are timed on it. The
 * server object has to come first, since it puts the script's settings into this process's
 * environment, where libpq looks for them when a session connects. A process id found for a
 * session is then handed to the pinning and to the reading of processor time. Failed scripts and
 * statements end the program, while a failed lookup or pinning answers 0, -1 or false and leaves
 * the choice to the caller.
 */
#include "server_bench_support.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

extern char** environ;

namespace qw::bench {
namespace {

const char* programName = "bench";

// Runs the test-server script with `args`; its standard output.
std::string RunScript(const std::vector<std::string>& args) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the script; the copy made on descriptor 1 below does
  // not inherit the flag, so it survives as standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) Die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv = {const_cast<char*>(QW_TEST_SERVER_SCRIPT)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, QW_TEST_SERVER_SCRIPT, &actions, nullptr, argv.data(), environ) != 0) {
    Die("cannot run " + std::string(QW_TEST_SERVER_SCRIPT));
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[512];
  // Ends at end of file, which comes only when no process holds the write end: hence the parent's
  // own close above, and a process left running with this output open would keep the loop waiting.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Waiting comes after the reading: a script that filled the pipe would block and never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("the test server script failed");
  return text;
}

// True when `pid` is a postgres process.
bool IsServerProcess(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  return pid > 0 && std::getline(comm, name) && name == "postgres";
}

// libpq gives a socket directory, which starts with a slash, as the host of a Unix socket session.
// Only then does the session's process id belong to this machine. A failed or null connection is
// not local.
bool Local(PGconn* conn) {
  if (PQstatus(conn) != CONNECTION_OK) return false;
  const char* host = PQhost(conn);
  return host != nullptr && host[0] == '/';
}

}  // namespace

void Die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", programName, what.c_str());
  std::exit(1);
}

// Keeps the pointer, not a copy, so the text must outlive every later Die; a string literal does.
void SetProgramName(const char* name) { programName = name; }

ThrowawayServer::ThrowawayServer() {
  const std::string text = RunScript({"start"});
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Only lines such as "export NAME=value" count; 7 below is the length of "export ". The value
    // is taken as it stands, with no shell unquoting.
    if (line.rfind("export ", 0) != 0) continue;
    const std::size_t eq = line.find('=');
    const std::string name = line.substr(7, eq - 7);
    const std::string value = line.substr(eq + 1);
    ::setenv(name.c_str(), value.c_str(), 1);
    if (name == "QW_TEST_SERVER") dir_ = value;
  }
  if (dir_.empty()) Die("the test server script printed no directory");
}

ThrowawayServer::~ThrowawayServer() { RunScript({"stop", dir_}); }

namespace {

// Idle time of each processor so far (/proc/stat, clock ticks; idle and
// iowait), by processor number.
std::vector<long long> IdleTicks() {
  std::vector<long long> idle;
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    // Skips the total line "cpu " and keeps "cpu0", "cpu1" and so on.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    long long n = 0, user = 0, nice = 0, system = 0, idleTicks = 0, iowait = 0;
    if (!(fields >> n >> user >> nice >> system >> idleTicks >> iowait)) continue;
    // Numbers can have gaps: with cpu0 and cpu2 listed, entry 1 stays -1, which marks it as not
    // present.
    if (n >= static_cast<long long>(idle.size())) idle.resize(static_cast<std::size_t>(n) + 1, -1);
    idle[static_cast<std::size_t>(n)] = idleTicks + iowait;
  }
  return idle;
}

// The processor, of those this process may run on, that was idle the most
// over a short look; -1 when none can be told.
int IdlestProcessor() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  // The counts only accumulate, so it takes two readings to see which processor is idle now.
  const std::vector<long long> before = IdleTicks();
  ::usleep(300000);
  const std::vector<long long> after = IdleTicks();
  int best = -1;
  long long most = -1;
  for (std::size_t n = 0; n < before.size() && n < after.size(); ++n) {
    if (before[n] < 0 || after[n] < 0 || !CPU_ISSET(n, &allowed)) continue;
    // A tie keeps the lower number: gains of 12, 30 and 30 choose processor 1. Starting from -1
    // lets a processor with no idle time at all still be chosen.
    if (after[n] - before[n] > most) {
      most = after[n] - before[n];
      best = static_cast<int>(n);
    }
  }
  return best;
}

}  // namespace

int PinSelf(int cpu) {
  if (cpu < 0) cpu = IdlestProcessor();
  // Without a reading of idle times, stays on the processor it is running on.
  if (cpu < 0) cpu = ::sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

bool PinProcess(int pid, int cpu) {
  // To sched_setaffinity a pid of 0 means the caller, so a lookup that found nothing would
  // otherwise pin the bench itself.
  if (pid <= 0 || cpu < 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(pid, sizeof set, &set) == 0;
}

int ServerProcess(PGconn* conn) {
  if (!Local(conn)) return 0;
  const int pid = PQbackendPID(conn);
  return IsServerProcess(pid) ? pid : 0;
}

int ServerProcessOf(PGconn* conn, const std::string& name) {
  if (!Local(conn)) return 0;
  const char* values[] = {name.c_str()};
  PGresult* r = PQexecParams(conn,
                             "SELECT pid FROM pg_catalog.pg_stat_activity "
                             "WHERE application_name = $1",
                             1, nullptr, values, nullptr, nullptr, 0);
  int pid = 0;
  // Names need not be unique on a server; with two sessions of the same name the answer is 0, not
  // a guess.
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
    pid = std::atoi(PQgetvalue(r, 0, 0));
  }
  PQclear(r);
  return IsServerProcess(pid) ? pid : 0;
}

double ProcessorSeconds(int pid) {
  std::ifstream in(pid == 0 ? std::string("/proc/self/stat") : "/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  // After the name in parentheses: state, then fields 4..; utime and stime
  // are fields 14 and 15.
  const std::size_t close = text.rfind(')');
  // The last parenthesis is sought because the process name may itself hold parentheses or spaces.
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Counting starts at 3, the state. With 100 ticks a second, a utime of 250 and an stime of 50
  // give 3.0 seconds.
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double RoundTripMicros(PGconn* conn, int batches, int count) {
  static int prepared = 0;
  const std::string name = "qw_bench_round_trip_" + std::to_string(++prepared);
  PGresult* r = PQprepare(conn, name.c_str(), "SELECT 1", 0, nullptr);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQerrorMessage(conn));
  PQclear(r);
  std::vector<double> means;
  for (int b = 0; b < batches; ++b) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      r = PQexecPrepared(conn, name.c_str(), 0, nullptr, nullptr, nullptr, 1);
      if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(PQerrorMessage(conn));
      PQclear(r);
    }
    means.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
                    count);
  }
  r = PQexec(conn, ("DEALLOCATE " + name).c_str());
  PQclear(r);
  std::sort(means.begin(), means.end());
  // With 21 batches this is entry 10, with ten means on either side. Both `batches` and `count`
  // must be at least 1.
  return means[means.size() / 2];
}

double MedianRoundTripMicros(PGconn* conn, int count) {
  static int prepared = 0;
  const std::string name = "qw_bench_median_trip_" + std::to_string(++prepared);
  PGresult* r = PQprepare(conn, name.c_str(), "SELECT 1", 0, nullptr);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQerrorMessage(conn));
  PQclear(r);
  std::vector<double> trips;
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    r = PQexecPrepared(conn, name.c_str(), 0, nullptr, nullptr, nullptr, 1);
    // The time is taken before the result is checked and freed, so a trip holds the call alone.
    trips.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(PQerrorMessage(conn));
    PQclear(r);
  }
  r = PQexec(conn, ("DEALLOCATE " + name).c_str());
  PQclear(r);
  std::sort(trips.begin(), trips.end());
  // For an even count this is the upper of the two middle values: entry 100 of 200. `count` must
  // be at least 1.
  return trips[trips.size() / 2];
}

double DelayMillis(const char* text) {
  char* end = nullptr;
  const double ms = std::strtod(text, &end);
  // Refuses text without a number, trailing text as in "5ms", and values above 10000; the negated
  // comparison also catches NaN, which a plain `ms < 0` would let through.
  if (end == text || *end != '\0' || !(ms >= 0) || ms > 10000) Die(std::string("not a delay in ms: ") + text);
  return ms;
}

// The name goes into the SQL unquoted, so it must be a plain identifier, and one not yet in use,
// or CREATE SCHEMA ends the program.
BenchSchema::BenchSchema(const std::string& conninfo, std::string name)
    : raw_(PQconnectdb(conninfo.c_str())), name_(std::move(name)) {
  if (PQstatus(raw_) != CONNECTION_OK) Die(std::string("the server: ") + PQerrorMessage(raw_));
  // Drops the server's notices, such as those DROP SCHEMA ... CASCADE sends, which libpq would
  // print on standard error.
  PQsetNoticeProcessor(raw_, [](void*, const char*) {}, nullptr);
  Run("CREATE SCHEMA " + name_);
}

// The drop waits for locks, so other sessions must have ended their transactions on the schema by
// now.
BenchSchema::~BenchSchema() {
  Run("DROP SCHEMA " + name_ + " CASCADE");
  PQfinish(raw_);
}

void BenchSchema::Run(const std::string& sql) const {
  PGresult* r = PQexec(raw_, sql.c_str());
  // A query that returns rows answers PGRES_TUPLES_OK and so counts as a failure here; this is for
  // commands only.
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) Die(sql + ": " + PQerrorMessage(raw_));
}

}  // namespace qw::bench

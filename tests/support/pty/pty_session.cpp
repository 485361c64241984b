/*
 * Runs a program on a pseudo-terminal of its own and keeps a libvterm screen of what it draws.
 * Pump reads the terminal's master side and hands the bytes to Feed, which logs them in output_
 * and passes them to libvterm, whose callbacks record cursor, bell and screen state. The waiting
 * methods pump while they wait, so the screen that At, Text, Dump and Cursor show is as fresh as
 * the last Pump. The session also adopts orphaned descendants: found_ lists the pids the
 * destructor must kill and collect beside the started process.
 */
#include "pty_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/cp437.h"

extern char** environ;

namespace qw::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The terminal numbers its eight colours red-green-yellow-blue (ANSI), the
// screen blue-green-cyan-red: the two orders differ by swapping bits 0 and 2.
int AnsiToScreenColour(int ansi) {
  // Bit 3, the bright half, passes through unchanged: ANSI 9 gives kLow[1] | 8 = 12.
  static constexpr int kLow[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kLow[ansi & 7] | (ansi & 8);
}

// The palette index 0 to 15 (ANSI order) a cell colour stands for, or -1.
// libvterm hands out colours as RGB, so compare with its palette.
int PaletteIndex(const VTermState* state, const VTermColor& colour) {
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx < 16 ? colour.indexed.idx : -1;
  for (int i = 0; i < 16; ++i) {
    VTermColor entry;
    vterm_state_get_palette_color(state, i, &entry);
    vterm_state_convert_color_to_rgb(state, &entry);
    if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green &&
        entry.rgb.blue == colour.rgb.blue) {
      return i;
    }
  }
  return -1;
}

// A parent of 0 or 1 ends the upward walks through the process tree.
struct ProcInfo {
  pid_t parent = 0;
  std::string name;
  char state = '?';
};

// /proc/PID/stat: "pid (name) state ppid ..."; the name may hold blanks and
// parentheses, so it ends at the last ')'.
bool ReadProc(pid_t pid, ProcInfo& info) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  // The state letter stands two past the ')': in "7 (a b) S 1" the ')' is at 6 and the S at 8. A
  // line cut short before that would make substr throw.
  if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) return false;
  info.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  rest >> info.state >> info.parent;
  return true;
}

// Not an atomic picture: a process that ends between readdir and ReadProc is left out, so the
// walks up the tree must cope with a missing parent.
std::map<pid_t, ProcInfo> AllProcesses() {
  std::map<pid_t, ProcInfo> all;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return all;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    ProcInfo info;
    if (ReadProc(static_cast<pid_t>(pid), info)) all[static_cast<pid_t>(pid)] = info;
  }
  closedir(dir);
  return all;
}

// The caller's environment without the names set here, then the wanted ones. A name dropped below
// still reaches the program when the options ask for it.
std::vector<std::string> BuildEnvironment(const SessionOptions& options) {
  std::vector<std::pair<std::string, std::string>> wanted = {{"TERM", options.term}};
  bool haveLang = false;
  for (const auto& [name, value] : options.environment) {
    if (name == "LANG") haveLang = true;
  }
  if (!haveLang) wanted.emplace_back("LANG", "C.UTF-8");
  for (const auto& entry : options.environment) wanted.push_back(entry);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // LC_ALL would override LANG, and LINES and COLUMNS could override the size the terminal
    // reports.
    bool drop = name == "LC_ALL" || name == "LINES" || name == "COLUMNS";
    for (const auto& w : wanted) drop = drop || w.first == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [name, value] : wanted) env.push_back(name + "=" + value);
  return env;
}

void SleepFor(Millis wait) {
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

}  // namespace

// libvterm's screen callbacks, with access to the session they report to.
struct SessionCallbacks {
  // The position is ignored, as Cursor asks libvterm for it; only the visibility has to be kept
  // here.
  static int MoveCursor(VTermPos, VTermPos, int visible, void* user) {
    static_cast<PtySession*>(user)->cursorVisible_ = visible != 0;
    return 1;
  }
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<PtySession*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: session->cursorVisible_ = value->boolean != 0; break;
      case VTERM_PROP_ALTSCREEN: session->altScreen_ = value->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE:
        // A shape that is neither underline nor left bar counts as a block.
        session->cursorShape_ = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? CursorShape::kUnderline
                                : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::kBar
                                                                                   : CursorShape::kBlock;
        break;
      default: break;
    }
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
  // Answers the terminal gives (to status queries) go back to the program.
  static void Output(const char* bytes, std::size_t length, void* user) {
    auto* session = static_cast<PtySession*>(user);
    if (session->master_ >= 0) [[maybe_unused]] auto n = write(session->master_, bytes, length);
  }
};

int Cell::Attribute() const {
  // The attribute byte has four bits for the foreground, three for the background and the top one
  // for blink, so a background above 7 does not fit. Foreground 14 on 1, blinking, gives 14 + 16 +
  // 128 = 158.
  if (fg < 0 || bg < 0 || bg > 7) return -1;
  return fg | (bg << 4) | (blink ? 0x80 : 0);
}

std::string Describe(const Cell& cell) {
  std::string text = "{" + std::to_string(cell.code);
  if (cell.glyph >= 32) text += " '" + EncodeUtf8(cell.glyph) + "'";
  text += " fg " + std::to_string(cell.fg) + (cell.defaultFg ? "(default)" : "");
  text += " bg " + std::to_string(cell.bg) + (cell.defaultBg ? "(default)" : "");
  if (cell.bold) text += " bold";
  if (cell.blink) text += " blink";
  if (cell.reverse) text += " reverse";
  return text + "}";
}

std::vector<std::string> UnderFakeTime(const std::string& dateTime, const std::string& program, int speed) {
  // The "@" sets where the clock starts, and it runs on from there; speed 10 appends " x10", while
  // 1 or less appends nothing.
  const std::string faked = speed > 1 ? "@" + dateTime + " x" + std::to_string(speed) : "@" + dateTime;
  // The time library preloaded straight, where the build found it: the
  // faketime wrapper keeps a named semaphore per process id, which stays
  // behind when the wrapper is killed, and a later wrapper given the same id
  // cannot start.
  const std::string library = QW_LIBFAKETIME;
  // env replaces itself with the program, so the started pid is the program's own and no wrapper
  // stands between.
  if (!library.empty()) return {"env", "LD_PRELOAD=" + library, "FAKETIME=" + faked, program};
  return {"faketime", "-f", faked, program};
}

PtySession::PtySession(const SessionOptions& options) : rows_(options.rows), columns_(options.columns) {
  if (options.argv.empty()) throw std::invalid_argument("PtySession: empty command");
  // Orphans of the program (its faketime wrapper gone) come to us.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  std::string pattern = (std::filesystem::temp_directory_path() / "qw-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so `pattern` holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  workDir_ = pattern;

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) Fail("openpty");
  // Close-on-exec keeps the master out of programs started later; a copy held there would stop
  // HangUp from hanging up the terminal.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // Pump reads until EAGAIN and Send pumps when the terminal is full; both need a master that does
  // not block.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Taken before the fork, so the program cannot have changed them yet.
  tcgetattr(slave, &initialModes_);
  if (const char* name = ptsname(master_)) slaveName_ = name;

  // Everything the child needs is built before the fork.
  const std::vector<std::string> env = BuildEnvironment(options);
  // These arrays only point into `env` and `options.argv`, which must stay unchanged until the
  // exec.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string dir = workDir_;

  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // A blocked or ignored signal stays so across exec. Without this reset the program would
    // inherit whatever the calling process had set, and Ctrl-C or a resize might not reach it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signo : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH}) {
      signal(signo, SIG_DFL);
    }
    close(master_);
    // Makes the child leader of a new session and process group, with the terminal as its
    // controlling one and as descriptors 0 to 2. The destructor's kill(-pid_) relies on that
    // group. Exit code 126 means the setup failed, 127 that the exec did.
    if (login_tty(slave) != 0) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While this process held the slave side, reads from the master would never report that the last
  // user had gone.
  close(slave);

  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, SessionCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer, not a copy.
  static const VTermScreenCallbacks callbacks = {
      nullptr, nullptr, SessionCallbacks::MoveCursor, SessionCallbacks::TermProp, SessionCallbacks::Bell,
      nullptr, nullptr, nullptr};
  // Set before the reset, so that the properties the reset announces reach the session too.
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
  // Whatever still runs below the started process, also in sessions of its
  // own, and the process group the terminal started.
  const auto all = AllProcesses();
  // Walks from each process up through its parents until it meets pid_. This has to come before
  // the kills: once a parent is dead its children are handed on, and the chain to pid_ is broken.
  // FindProcess noted earlier finds in found_ for the same reason.
  for (const auto& [pid, info] : all) {
    for (pid_t p = info.parent; p > 1;) {
      if (p == pid_) {
        kill(pid, SIGKILL);
        if (std::find(found_.begin(), found_.end(), pid) == found_.end()) found_.push_back(pid);
        break;
      }
      const auto up = all.find(p);
      if (up == all.end()) break;
      p = up->second.parent;
    }
  }
  // Once exit_ is set the pid has been collected and the system may have given it to another
  // process.
  if (pid_ > 0 && !exit_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
  }
  for (pid_t p : found_) {
    if (p != pid_) kill(p, SIGKILL);
  }
  if (pid_ > 0 && !exit_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Descendants handed to us when their parent ended.
  for (pid_t p : found_) {
    // The started process is collected by now, so its children have been handed to this one and
    // can be waited for. For a pid that is not a child, waitpid fails with ECHILD and the loop
    // ends.
    if (p == pid_) continue;
    int status = 0;
    while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
  std::error_code ignored;
  // Comes after the kills, so that no collected process can still write there; the error code
  // keeps the destructor from throwing.
  if (!workDir_.empty()) std::filesystem::remove_all(workDir_, ignored);
}

void PtySession::Feed(const char* bytes, std::size_t length) {
  // Marks for OutputSince are byte offsets into this log, which only grows here.
  output_.append(bytes, length);
  vterm_input_write(vt_, bytes, length);
}

// Waits up to `wait` for output, then takes all there is; true when bytes came. An end of the
// terminal found after some bytes still answers true.
bool PtySession::Pump(Millis wait) {
  if (master_ < 0 || masterEof_) {
    // Sleeps in place of poll, so that callers looping until a deadline do not spin.
    SleepFor(wait);
    return false;
  }
  pollfd in{master_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&in, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  bool got = false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      Feed(buffer, static_cast<std::size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO: no process holds the terminal any more.
    if (n == 0 || (n < 0 && errno != EAGAIN)) masterEof_ = true;
    break;
  }
  // poll returns at once on a terminal that has ended, so the wait is made up here.
  if (!got && masterEof_) SleepFor(wait);
  return got;
}

// After the first check the condition is tried again only when new output came, and once more at
// the deadline. That last check also catches a condition that changed without output.
bool PtySession::WaitUntil(const std::function<bool()>& condition, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  if (condition()) return true;
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    // The remaining time is cut to whole milliseconds, so 0.4 ms left becomes 0; the lower bound
    // makes that 1.
    if (Pump(std::clamp(left, Millis(1), Millis(10))) && condition()) return true;
  }
  Pump();
  return condition();
}

// Asks how many input bytes the program has yet to read. Zero means it has read them, not that it
// has acted on them. If the slave side cannot be opened, the answer is false after the timeout.
bool PtySession::WaitUntilInputTaken(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int waiting = -1;
    // The queue is the terminal's, shared by every descriptor of its side.
    const int fd = slaveName_.empty() ? -1 : open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
      // Closed in each round, since a slave descriptor kept here would hide the end of the
      // terminal from Pump.
      close(fd);
    }
    if (waiting == 0) return true;
    if (Clock::now() >= deadline) return false;
    // A program stuck writing to a full terminal would never get to its input, so its output is
    // drained meanwhile.
    Pump(Millis(1));
  }
}

bool PtySession::Settle(Millis quiet, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  // Silence counts from the call: with `quiet` 50 ms and output at 30 ms, it answers true at about
  // 80 ms. A timeout shorter than `quiet` gives false.
  auto lastOutput = Clock::now();
  while (Clock::now() < deadline) {
    if (Pump(Millis(5))) lastOutput = Clock::now();
    if (Clock::now() - lastOutput >= quiet) return true;
  }
  return false;
}

std::string PtySession::OutputSince(std::size_t mark) const {
  return mark >= output_.size() ? std::string() : output_.substr(mark);
}

Cell PtySession::At(int row, int column) const {
  Cell cell;
  // Rows and columns count from 1, libvterm's from 0; a place off the screen gives a default Cell.
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return cell;
  VTermScreenCell raw{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &raw);
  // A cell never written holds 0 and reads as a blank. Combining characters after the first are
  // left out.
  cell.glyph = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
  cell.code = cell.glyph == U' ' ? 32 : UnicodeToCp437(cell.glyph);
  const VTermState* state = vterm_obtain_state(vt_);
  cell.defaultFg = VTERM_COLOR_IS_DEFAULT_FG(&raw.fg);
  cell.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&raw.bg);
  const int fg = PaletteIndex(state, raw.fg);
  const int bg = PaletteIndex(state, raw.bg);
  // Default colours read as 7 on 0, and a colour outside the 16 gives -1. Reverse is only
  // reported: fg and bg are not swapped for it.
  cell.fg = cell.defaultFg ? 7 : (fg < 0 ? -1 : AnsiToScreenColour(fg));
  cell.bg = cell.defaultBg ? 0 : (bg < 0 ? -1 : AnsiToScreenColour(bg));
  cell.bold = raw.attrs.bold;
  cell.blink = raw.attrs.blink;
  cell.reverse = raw.attrs.reverse;
  return cell;
}

// Answers code page 437 bytes, not UTF-8, with '?' for a negative code.
std::string PtySession::Text(int row, int column, int length) const {
  std::string text;
  for (int c = column; c < column + length; ++c) {
    const int code = At(row, c).code;
    text += static_cast<char>(code < 0 ? '?' : code);
  }
  return text;
}

// Row by row: the cell at (r, c) has index (r - 1) * columns + c - 1, so row 2, column 1 of 80
// columns is 80.
std::vector<Cell> PtySession::Snapshot() const {
  std::vector<Cell> cells;
  cells.reserve(static_cast<std::size_t>(rows_ * columns_));
  for (int r = 1; r <= rows_; ++r) {
    for (int c = 1; c <= columns_; ++c) cells.push_back(At(r, c));
  }
  return cells;
}

std::string PtySession::Dump() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", r);
    text += number;
    for (int c = 1; c <= columns_; ++c) text += EncodeUtf8(At(r, c).glyph);
    text += "|\n";
  }
  return text;
}

CursorInfo PtySession::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1, cursorVisible_, cursorShape_};
}

void PtySession::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The program may itself be waiting for room to write; taking its output lets it go on and
        // read.
        Pump(Millis(1));
        continue;
      }
      Fail("writing to the terminal");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// At checks its bounds against rows_ and columns_ but reads from libvterm, so these must change
// together. The ioctl makes the kernel send SIGWINCH to the foreground processes.
void PtySession::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) Fail("TIOCSWINSZ");
}

void PtySession::HangUp() {
  if (master_ >= 0) close(master_);
  // From here on Pump only sleeps, terminal answers are dropped and the destructor does not close
  // the descriptor again.
  master_ = -1;
}

termios PtySession::Modes() const {
  termios modes{};
  if (master_ < 0 || tcgetattr(master_, &modes) != 0) Fail("tcgetattr");
  return modes;
}

// Finds the started process or a descendant by its kernel name, which Linux cuts to 15 characters;
// the lowest matching pid wins. It looks at least once, even with no time, and answers -1 at the
// deadline.
pid_t PtySession::FindProcess(const std::string& name, Millis timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto all = AllProcesses();
    for (const auto& [pid, info] : all) {
      if (info.name != name) continue;
      std::vector<pid_t> chain;
      for (pid_t p = pid; p > 1;) {
        if (p == pid_) {
          // The processes between come to us too when their parents end;
          // the destructor collects them.
          for (pid_t q : chain) {
            if (std::find(found_.begin(), found_.end(), q) == found_.end()) found_.push_back(q);
          }
          return pid;
        }
        // With 100 started, 101 below it and 102 found, the chain is 102, 101; the started process
        // itself never joins it.
        chain.push_back(p);
        const auto up = all.find(p);
        if (up == all.end()) break;
        p = up->second.parent;
      }
    }
    if (Clock::now() >= deadline) return -1;
    SleepFor(Millis(5));
  }
}

// True only when a status was taken, which works once per process, so callers must keep it. `code`
// is 0 for a signalled process too: look at `signalled` first.
bool PtySession::Collect(pid_t pid, int options, ExitStatus& status) {
  int raw = 0;
  pid_t got;
  do {
    got = waitpid(pid, &raw, options);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return false;
  status.signalled = WIFSIGNALED(raw);
  status.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 0;
  status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return true;
}

// Keeps the status in exit_, so later calls answer without waiting. The drain at the end stops
// after three empty pumps in a row, as a surviving child can hold the terminal open and no end
// would come.
std::optional<ExitStatus> PtySession::WaitExit(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exit_) {
    ExitStatus status;
    if (Collect(pid_, WNOHANG, status)) {
      exit_ = status;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    Pump(Millis(5));
  }
  // What the program wrote last is still in the terminal's buffer.
  for (int idle = 0; idle < 3 && !masterEof_ && master_ >= 0;) idle = Pump(Millis(10)) ? 0 : idle + 1;
  return exit_;
}

PtySession::Ending PtySession::WaitProcessEnd(pid_t pid, Millis timeout) {
  if (pid == pid_) {
    const auto status = WaitExit(timeout);
    return {status.has_value(), status};
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // When the started process ends, its children pass to this one, and only then can their status
    // be collected below.
    if (!exit_) {
      ExitStatus own;
      if (Collect(pid_, WNOHANG, own)) exit_ = own;
    }
    ExitStatus status;
    if (Collect(pid, WNOHANG, status)) {
      // A collected pid may be reused, so the destructor must no longer signal it.
      std::erase(found_, pid);
      return {true, status};
    }
    ProcInfo info;
    // Gone from /proc without being collected here: another parent took the status, so there is
    // none to give.
    if (!ReadProc(pid, info)) {
      std::erase(found_, pid);
      return {true, std::nullopt};
    }
    // A zombie its own parent has yet to collect has ended all the same.
    if (info.state == 'Z' && info.parent != getpid()) return {true, std::nullopt};
    if (Clock::now() >= deadline) return {false, std::nullopt};
    Pump(Millis(5));
  }
}

}  // namespace qw::e2e

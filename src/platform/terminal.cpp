// The terminal backend. Output goes through ncursesw, which sends only what
// changed; input is read from the terminal ourselves and decoded by
// KeyDecoder, so the same table-tested decoding serves every terminal.
#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>

#define NCURSES_WIDECHAR 1
#include <ncurses.h>
#include <term.h>

#include "platform/cell_look.h"
#include "platform/frame_changes.h"
#include "platform/key_decoder.h"

namespace qw {
namespace {

// Set by the signal handlers, acted on by the wait loop.
volatile sig_atomic_t quitSignal = 0;
volatile sig_atomic_t resized = 0;
// Write end of the pipe that wakes WaitForInput, -1 while there is none. A global, since a signal
// handler gets no object to work on.
int wakeWrite = -1;

// What the fatal-signal handler writes to give the terminal back.
char emergencyRestore[256];
// Zero until Start has filled the buffer and again after Restore, so OnFatal writes nothing while
// curses does not hold the terminal.
std::size_t emergencyLength = 0;
struct termios savedModes;
bool haveSavedModes = false;

// Only sets the flag and wakes the poll. The pipe does not block, so a full one cannot hang the
// handler, and losing the byte is harmless because the flag carries the news.
void OnQuit(int signo) {
  quitSignal = signo;
  if (wakeWrite >= 0) [[maybe_unused]] auto n = write(wakeWrite, "q", 1);
}

void OnResize(int) {
  resized = 1;
  if (wakeWrite >= 0) [[maybe_unused]] auto n = write(wakeWrite, "r", 1);
}

// The signals the terminal takes over, and what each does: a quit ends the
// program through the wait loop, a resize redraws, a fatal signal gives the
// terminal back before the program dies of it.
enum class OnSignal { kQuit, kResize, kFatal };
struct HandledSignal {
  int signo;
  OnSignal action;
};
// The position in this table is also the slot in oldActions_: InstallSignals saves by it and
// Restore puts back by it.
constexpr HandledSignal kHandledSignals[] = {
    {SIGTERM, OnSignal::kQuit},  {SIGHUP, OnSignal::kQuit},   {SIGINT, OnSignal::kQuit},
    {SIGQUIT, OnSignal::kQuit},  {SIGWINCH, OnSignal::kResize}, {SIGSEGV, OnSignal::kFatal},
    {SIGBUS, OnSignal::kFatal},  {SIGFPE, OnSignal::kFatal},   {SIGILL, OnSignal::kFatal},
    {SIGABRT, OnSignal::kFatal},
};
constexpr std::size_t kHandledCount = std::size(kHandledSignals);

// Uses only calls allowed in a signal handler, hence the sequence prepared in advance. The signal
// stays blocked while its handler runs, so the raised one takes effect on return, with the default
// action, and the parent sees the program die of the real signal.
void OnFatal(int signo) {
  if (emergencyLength > 0) [[maybe_unused]] auto n = write(STDOUT_FILENO, emergencyRestore, emergencyLength);
  if (haveSavedModes) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  signal(signo, SIG_DFL);
  raise(signo);
}

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

// tigetstr answers null for a capability the terminal lacks and -1 for a name that is no string
// capability; both become null here, so callers need one test.
const char* Capability(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  return value == nullptr || value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

static_assert(TerminalColour(1) == COLOR_BLUE && TerminalColour(4) == COLOR_RED &&
                  TerminalColour(6) == COLOR_YELLOW && TerminalColour(7) == COLOR_WHITE,
              "the terminal's colour numbers are not the ones LookOfCell gives");

// The ACS_ names read a table that curses fills when the terminal is set up, so this works only
// after newterm. The plain character goes through unsigned char because a negative char would
// spread into the attribute bits.
chtype LineCharacter(NarrowGlyph narrow) {
  switch (narrow.line) {
    case LineGlyph::kVLine: return ACS_VLINE;
    case LineGlyph::kHLine: return ACS_HLINE;
    case LineGlyph::kULCorner: return ACS_ULCORNER;
    case LineGlyph::kURCorner: return ACS_URCORNER;
    case LineGlyph::kLLCorner: return ACS_LLCORNER;
    case LineGlyph::kLRCorner: return ACS_LRCORNER;
    case LineGlyph::kLTee: return ACS_LTEE;
    case LineGlyph::kRTee: return ACS_RTEE;
    case LineGlyph::kTTee: return ACS_TTEE;
    case LineGlyph::kBTee: return ACS_BTEE;
    case LineGlyph::kPlus: return ACS_PLUS;
    case LineGlyph::kCheckerboard: return ACS_CKBOARD;
    case LineGlyph::kBlock: return ACS_BLOCK;
    case LineGlyph::kNone: break;
  }
  return static_cast<unsigned char>(narrow.plain);
}

// Owns the curses screen, the signal handlers and the wake pipe from Start to Restore. Keys run
// from ReadAvailable through decoder_ into keys_ and out by TakeKey; frames run from Present
// through shown_ to curses. Signals leave only flags, acted on in ordinary calls. As the flags,
// the pipe's write end and the saved modes are globals, just one may be open at a time.
class CursesTerminal final : public Terminal {
 public:
  bool Start(std::string& error);
  ~CursesTerminal() override { Restore(); }

  void Present(const Frame& frame) override;
  std::string TakeKey() override;
  void WaitForInput(std::int64_t timeoutMs) override;
  void CheckForEnd() override { CheckSignals(); }
  bool EndRequested() override { return quitSignal != 0; }
  void Tone(int, int) override { Bell(); }
  void Bell() override {
    beep();
    fflush(stdout);
  }
  void Restore() override;

 private:
  void InstallSignals();
  void SetUpColours();
  void ReadAvailable();
  void DrainDecoder();
  void CheckSignals();
  void HandleResize();
  void DrawCell(int index, std::uint16_t cell);
  void ShowCursor(const CursorState& cursor);
  void Send(const std::string& sequence);

  SCREEN* screen_ = nullptr;
  bool active_ = false;
  bool utf8_ = false;
  int colours_ = 0;          // 16, 8 or 0 (no colour)
  bool pairZeroUsed_ = false;
  int wakeRead_ = -1;
  KeyDecoder decoder_;
  std::deque<std::string> keys_;  // decoded, not yet taken
  // Meaningful only while repaint_ is false; after a resize it no longer matches the terminal.
  Frame shown_;              // what the terminal shows now
  Frame last_;               // the latest frame asked for
  bool haveLast_ = false;
  bool repaint_ = true;      // the terminal shows nothing we know of
  bool tooSmall_ = false;
  int shapeSent_ = -1;       // 0 underline, 1 block, -1 nothing sent yet
  std::string shapeUnderline_, shapeBlock_, shapeReset_;
  struct sigaction oldActions_[kHandledCount]{};
};

// The order matters: the locale is set before curses starts so that curses knows the character
// set, and the modes are saved before curses changes them. A failure after the pipe exists goes
// through Restore, which undoes just what was done so far.
bool CursesTerminal::Start(std::string& error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    error = "quillwork needs a terminal on its standard input and output";
    return false;
  }
  std::setlocale(LC_ALL, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (tcgetattr(STDIN_FILENO, &savedModes) == 0) haveSavedModes = true;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot set up signal handling: ") + std::strerror(errno);
    return false;
  }
  wakeRead_ = fds[0];
  wakeWrite = fds[1];
  // Before ncurses starts, so it leaves these signals to us.
  InstallSignals();

  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) {
    error = "cannot use this terminal (TERM=" + std::string(getenv("TERM") ? getenv("TERM") : "") + ")";
    Restore();
    return false;
  }
  set_term(screen_);
  active_ = true;
  // Without cursor addressing (TERM=dumb and the like) the screen would come
  // out as one long line.
  if (Capability("cup") == nullptr) {
    error = "cannot use this terminal (TERM=" + std::string(getenv("TERM") ? getenv("TERM") : "") +
            "): it cannot place the cursor";
    Restore();
    return false;
  }
  // Raw mode delivers Ctrl-C and the like as bytes instead of signals, and nonl keeps Enter a CR,
  // as KeyDecoder expects. keypad stays off because curses reads no keys here. leaveok stays off
  // so that refresh leaves the cursor where ShowCursor moved it.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  curs_set(0);
  SetUpColours();

  // tiparm reuses its result buffer, so each sequence is copied into a string at once. On a
  // terminal with neither Ss nor a TERM starting with "linux" the three strings stay empty and
  // Send does nothing.
  if (const char* ss = Capability("Ss")) {
    shapeUnderline_ = tiparm(ss, 3);
    shapeBlock_ = tiparm(ss, 1);
    shapeReset_ = "\033[0 q";
  } else if (const char* term = getenv("TERM"); term && std::strncmp(term, "linux", 5) == 0) {
    shapeUnderline_ = "\033[?2c";
    shapeBlock_ = "\033[?6c";
    shapeReset_ = "\033[?0c";
  }

  // Collected now because the fatal-signal handler can neither allocate nor look up capabilities.
  std::string restore;
  for (const char* cap : {"sgr0", "cnorm", "rmcup"}) {
    if (const char* value = Capability(cap)) restore += value;
  }
  restore += shapeReset_;
  emergencyLength = std::min(restore.size(), sizeof emergencyRestore);
  std::memcpy(emergencyRestore, restore.data(), emergencyLength);
  // Takes the real window size and shows the notice if it is too small; no frame is known yet, so
  // none is drawn.
  HandleResize();
  return true;
}

void CursesTerminal::InstallSignals() {
  struct sigaction quit{};
  quit.sa_handler = OnQuit;
  sigemptyset(&quit.sa_mask);
  struct sigaction resize = quit;
  resize.sa_handler = OnResize;
  struct sigaction fatal = quit;
  fatal.sa_handler = OnFatal;
  // The default action is back as soon as OnFatal starts, so a second fault of the same kind
  // inside it ends the program instead of looping.
  fatal.sa_flags = SA_RESETHAND;
  for (std::size_t slot = 0; slot < kHandledCount; ++slot) {
    const HandledSignal& handled = kHandledSignals[slot];
    const struct sigaction* action = handled.action == OnSignal::kQuit     ? &quit
                                     : handled.action == OnSignal::kResize ? &resize
                                                                           : &fatal;
    sigaction(handled.signo, action, &oldActions_[slot]);
  }
  // Writing to a pipe whose reader has gone then fails with an error instead of killing the
  // program before Restore runs.
  signal(SIGPIPE, SIG_IGN);
}

void CursesTerminal::SetUpColours() {
  if (!has_colors() || start_color() != OK) return;
  // 16 foregrounds on 8 backgrounds make 128 pairs; with pair 0, which init_pair cannot set, that
  // is 129.
  if (COLORS >= 16 && COLOR_PAIRS >= 129) {
    colours_ = 16;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) init_pair(ColourPair(fg, bg, 16), TerminalColour(fg), TerminalColour(bg));
    }
  } else if (COLOR_PAIRS >= 64) {
    // Sixty-four pairs: pair 0, which cannot be set up, must serve grey on
    // black (ColourPair numbers the pairs so); the default colours give it.
    colours_ = 8;
    pairZeroUsed_ = true;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg) {
        const short pair = ColourPair(fg, bg, 8);
        if (pair != 0) init_pair(pair, TerminalColour(fg), TerminalColour(bg));
      }
    }
  }
}

void CursesTerminal::DrawCell(int index, std::uint16_t cell) {
  const CellLook look = LookOfCell(cell, colours_);
  attr_t attrs = A_NORMAL;
  if (look.blink) attrs |= A_BLINK;
  if (look.bold) attrs |= A_BOLD;
  if (look.reverse) attrs |= A_REVERSE;
  // Cell 165 is row 2, column 5, counted from 0 as curses does.
  const int y = index / kColumns;
  const int x = index % kColumns;
  if (utf8_) {
    wchar_t glyph[2] = {static_cast<wchar_t>(look.glyph), 0};
    cchar_t cc;
    setcchar(&cc, glyph, attrs, look.pair, nullptr);
    mvadd_wch(y, x, &cc);
  } else {
    // In a window of exactly 80 x 25 curses reports an error for the last cell, having no place to
    // advance to, though the character is stored; so the result is not looked at.
    mvaddch(y, x, LineCharacter(look.narrow) | attrs | COLOR_PAIR(look.pair));
  }
}

void CursesTerminal::Send(const std::string& sequence) {
  if (sequence.empty()) return;
  putp(sequence.c_str());
  fflush(stdout);
}

void CursesTerminal::ShowCursor(const CursorState& cursor) {
  const bool onGrid = cursor.row >= 1 && cursor.row <= kRows && cursor.column >= 1;
  // A hidden cursor goes to its place too: a screen reader follows it, and a
  // terminal that cannot hide it shows it there. One cell past the last
  // column shows on the last column.
  if (onGrid) move(cursor.row - 1, std::min(cursor.column, kColumns) - 1);
  if (cursor.visible && onGrid) {
    curs_set(1);
    const int shape = cursor.stop - cursor.start >= 3 ? 1 : 0;
    if (shape != shapeSent_) {
      shapeSent_ = shape;
      Send(shape == 1 ? shapeBlock_ : shapeUnderline_);
    }
  } else {
    curs_set(0);
  }
}

void CursesTerminal::Present(const Frame& frame) {
  if (!active_) return;
  last_ = frame;
  haveLast_ = true;
  // HandleResize may call Present again with last_, which is already this frame. The inner call
  // then draws everything and the comparison below finds nothing left to send.
  if (resized) HandleResize();
  // shown_ and repaint_ stay as they are, so the frame is drawn in full once the window is large
  // enough.
  if (tooSmall_) return;
  const FrameChanges changes = ChangesBetween(shown_, frame, repaint_);
  for (int i : changes.cells) DrawCell(i, frame.cells[i]);
  repaint_ = false;
  if (!changes.Any()) return;
  shown_ = frame;
  // Must follow the drawing, since every DrawCell moves the curses cursor.
  ShowCursor(frame.cursor);
  refresh();
}

void CursesTerminal::HandleResize() {
  // Cleared before the size is read, so a resize arriving meanwhile sets it again and is not lost;
  // it also keeps the Present below from coming back here.
  resized = 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resize_term(size.ws_row, size.ws_col);
  }
  tooSmall_ = LINES < kRows || COLS < kColumns;
  erase();
  // Makes the next refresh clear the terminal and send everything, as a resize may have left
  // anything on it.
  clearok(curscr, TRUE);
  repaint_ = true;
  if (tooSmall_) {
    char notice[160];
    // The size first: a narrow window cuts the end of the line.
    std::snprintf(notice, sizeof notice, "%d x %d: Quillwork needs a window of 80 x 25 or more", COLS, LINES);
    curs_set(0);
    attrset(A_REVERSE);
    mvaddnstr(0, 0, notice, COLS);
    attrset(A_NORMAL);
    refresh();
    return;
  }
  if (haveLast_) Present(last_);
}

void CursesTerminal::CheckSignals() {
  // The shell's convention for death by signal: SIGTERM, 15, gives status 143.
  if (quitSignal != 0) throw ProgramEnd{128 + quitSignal};
}

// Never blocks, as each poll has a zero timeout. A read that fills the buffer may have left more
// behind, so only a shorter one ends the loop.
void CursesTerminal::ReadAvailable() {
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    if (in.revents & (POLLERR | POLLNVAL)) throw ProgramEnd{1};
    char bytes[512];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of input or a failing read: the terminal went away.
    if (n <= 0) throw ProgramEnd{1};
    // Keys already whole (a lone Esc whose delay ran out) go out first, so
    // the new bytes cannot join them.
    DrainDecoder();
    decoder_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), NowMs());
    if (static_cast<std::size_t>(n) < sizeof bytes) return;
  }
}

void CursesTerminal::DrainDecoder() {
  // One reading of the time serves the whole loop, so all keys are judged by the same moment.
  const std::int64_t now = NowMs();
  for (std::string key = decoder_.Next(now); !key.empty(); key = decoder_.Next(now)) {
    keys_.push_back(std::move(key));
  }
}

std::string CursesTerminal::TakeKey() {
  // A waiting quit signal comes before any key, even one already in keys_.
  CheckSignals();
  ReadAvailable();
  DrainDecoder();
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void CursesTerminal::WaitForInput(std::int64_t timeoutMs) {
  CheckSignals();
  // Take in what is there already, so the wait is for input still to come.
  ReadAvailable();
  const std::int64_t deadline = decoder_.Deadline();
  // A pending escape sequence shortens the wait: with 20 ms of its delay left, a 1000 ms wait
  // becomes 20 ms, and Next can then finish a lone Esc in time. With a whole key pending the
  // deadline has already passed and the wait is 0.
  if (deadline >= 0) timeoutMs = std::min(timeoutMs, std::max<std::int64_t>(0, deadline - NowMs()));
  // The pipe closes the gap between the check above and poll: a signal landing there leaves a
  // byte, and poll returns at once.
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  // A negative timeout would make poll wait without end, hence the floor of 0.
  if (poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, timeoutMs))) > 0 &&
      (fds[1].revents & POLLIN)) {
    char drain[64];
    // Empties the pipe, or the next wait would end at once on an old byte.
    while (read(wakeRead_, drain, sizeof drain) > 0) {
    }
  }
  CheckSignals();
  if (fds[0].revents & POLLHUP) throw ProgramEnd{1};
  if (resized) HandleResize();
}

// Each step tests and clears its own mark, so a second call, as from the destructor, does nothing
// more, and Start can call it half-way.
void CursesTerminal::Restore() {
  if (active_) {
    active_ = false;
    if (shapeSent_ >= 0) Send(shapeReset_);
    curs_set(1);
    endwin();
  }
  if (screen_ != nullptr) {
    delscreen(screen_);
    screen_ = nullptr;
  }
  if (wakeWrite >= 0) {
    // The old handlers return before the pipe closes, so OnQuit and OnResize cannot write to a
    // closed descriptor.
    for (std::size_t slot = 0; slot < kHandledCount; ++slot) {
      sigaction(kHandledSignals[slot].signo, &oldActions_[slot], nullptr);
    }
    close(wakeWrite);
    close(wakeRead_);
    wakeWrite = -1;
    wakeRead_ = -1;
  }
  emergencyLength = 0;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::Open(std::string& error) {
  auto terminal = std::make_unique<CursesTerminal>();
  // On failure the destructor runs here, and `error` already holds the reason.
  if (!terminal->Start(error)) return nullptr;
  return terminal;
}

}  // namespace qw

// Runs a program in a pseudo-terminal and reads its screen through a real
// terminal emulator (libvterm), so the end-to-end tests and the response
// bench see what a user would see: characters as code page 437 codes and
// colours as the screen's own colour numbers.
//
// The window size is set on the pseudo-terminal before the program starts.
// Output is read only when the caller pumps it (Pump, WaitUntil, WaitExit),
// so every reading of the screen is consistent with the bytes read so far.
//
// Thread rules: one thread. The process becomes a child subreaper, so a
// program whose wrapper (faketime) ended can still be collected.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace qw::e2e {

using Millis = std::chrono::milliseconds;

// How long a wait for a screen, a process or a reply may take before the
// test gives up: only a guard against a hang, far beyond what the slowest
// loaded machine needs, since every wait ends as soon as its condition holds.
inline constexpr Millis kPatience{30000};
// How long the output must have been quiet for the screen to count as still:
// longer than a program drawing one picture is ever kept off a busy
// processor between its writes.
inline constexpr Millis kStill{200};

// One cell as the emulator shows it. Colours are the screen's colour numbers
// (0 black, 1 blue, 4 red, 6 brown, 7 light grey, 12 light red, 15 bright
// white ...), mapped back from the terminal's ANSI order; -1 when the cell
// shows a colour outside the sixteen. The terminal's default colours count
// as 7 on 0, and are flagged.
struct Cell {
  int code = 32;          // code page 437 code; -1 when the glyph has none
  char32_t glyph = U' ';  // what the emulator holds (blank for an empty cell)
  int fg = 7;
  int bg = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool defaultFg = true;
  bool defaultBg = true;

  // The screen attribute byte this cell shows (foreground, background,
  // bit 7 blinking), or -1 when it shows none (colours outside the sixteen
  // or a bright background).
  int Attribute() const;
  bool operator==(const Cell&) const = default;
};

// Prints a cell for failure messages, e.g. {176 '░' fg 15 bg 1 bold}.
std::string Describe(const Cell& cell);

enum class CursorShape { kBlock, kUnderline, kBar };

struct CursorInfo {
  int row = 1;     // 1-based
  int column = 1;  // 1-based
  bool visible = true;
  CursorShape shape = CursorShape::kBlock;  // the terminal's default until set
};

struct ExitStatus {
  bool signalled = false;
  int code = 0;    // exit status when not signalled
  int signal = 0;  // the signal that ended it when signalled
};

struct SessionOptions {
  std::vector<std::string> argv;  // searched on PATH like a shell would
  std::string term = "xterm-256color";
  int rows = 25;
  int columns = 80;
  // Added to (or replacing in) the inherited environment; LANG is C.UTF-8
  // unless given here. LC_ALL, LINES and COLUMNS are removed.
  std::vector<std::pair<std::string, std::string>> environment;
};

// The argv that runs `program` with libfaketime (or its faketime wrapper
// where the library was not found), its clock running
// on from `dateTime` ("YYYY-MM-DD hh:mm:ss"), `speed` times as fast as the
// real one: its pauses and waits take 1/speed of the time they ask for.
std::vector<std::string> UnderFakeTime(const std::string& dateTime, const std::string& program, int speed = 1);

class PtySession {
 public:
  // Starts the program in a fresh temporary directory, which is removed
  // again on destruction. Throws std::runtime_error when the pseudo-terminal
  // or the process cannot be made; a program that cannot be executed ends
  // with status 127.
  explicit PtySession(const SessionOptions& options);
  ~PtySession();  // kills what still runs of the program's process group
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // --- Output -------------------------------------------------------------
  // Reads all output waiting, first waiting up to `wait` for some to come.
  // False when nothing was read.
  bool Pump(Millis wait = Millis(0));
  // Pumps until `condition` holds (checked after every read) or `timeout`
  // passes. The condition is checked once more at the end.
  bool WaitUntil(const std::function<bool()>& condition, Millis timeout);
  // Pumps until no output came for `quiet`, or `timeout` passed; true when
  // the output went quiet.
  bool Settle(Millis quiet, Millis timeout);

  // Every byte the program wrote so far, as received.
  const std::string& Output() const { return output_; }
  // The bytes received after `mark` (an earlier Output().size()).
  std::string OutputSince(std::size_t mark) const;

  // --- The emulated screen (rows and columns 1-based) ------------------------
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  Cell At(int row, int column) const;
  // `length` cells from (row, column) as code page 437 bytes; '?' for a glyph
  // without a code.
  std::string Text(int row, int column, int length) const;
  std::string RowText(int row) const { return Text(row, 1, columns_); }
  // Every cell, row by row.
  std::vector<Cell> Snapshot() const;
  // The screen as UTF-8 lines, for failure messages.
  std::string Dump() const;
  CursorInfo Cursor() const;
  bool AltScreen() const { return altScreen_; }
  int Bells() const { return bells_; }

  // --- Input and the terminal --------------------------------------------------
  void Send(std::string_view bytes);
  // Pumps output until the program has read every byte sent to it so far
  // (none waits in the terminal's input queue); false when `timeout` passed
  // first. From then on the program's own clock times what it read.
  bool WaitUntilInputTaken(Millis timeout);
  // Changes the window size as a user dragging the window would: the kernel
  // sends the program SIGWINCH; the emulator takes the new size too.
  void Resize(int rows, int columns);
  // The terminal goes away: closes the master side. Output can no longer be
  // read afterwards.
  void HangUp();
  // The terminal modes as they are now (shared by both sides of the pty),
  // and as they were before the program started.
  termios Modes() const;
  const termios& InitialModes() const { return initialModes_; }

  // --- Processes ---------------------------------------------------------------
  pid_t Pid() const { return pid_; }
  const std::string& WorkDirectory() const { return workDir_; }
  // The started process or one of its descendants whose command name is
  // `name`, waiting up to `timeout` for it to appear; -1 when none did.
  pid_t FindProcess(const std::string& name, Millis timeout) const;
  // Pumps output until the started process ends or `timeout` passes.
  std::optional<ExitStatus> WaitExit(Millis timeout);
  // The exit of `pid` (the started process or a descendant): waits up to
  // `timeout`. A descendant whose parent collected it reports an empty
  // status with ended true.
  struct Ending {
    bool ended = false;
    std::optional<ExitStatus> status;
  };
  Ending WaitProcessEnd(pid_t pid, Millis timeout);

 private:
  friend struct SessionCallbacks;
  void Feed(const char* bytes, std::size_t length);
  bool Collect(pid_t pid, int options, ExitStatus& status);

  int master_ = -1;
  bool masterEof_ = false;
  pid_t pid_ = -1;
  mutable std::vector<pid_t> found_;  // descendants handed out, reaped at the end
  std::optional<ExitStatus> exit_;
  std::string workDir_;
  std::string slaveName_;  // the terminal's side the program holds
  termios initialModes_{};
  int rows_ = 25;
  int columns_ = 80;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string output_;
  bool cursorVisible_ = true;
  CursorShape cursorShape_ = CursorShape::kBlock;
  bool altScreen_ = false;
  int bells_ = 0;
};

}  // namespace qw::e2e

// How the program ends and what it leaves behind: Esc, signals from
// outside and a terminal that goes away; control keys that must stay keys.
// The program starts in an empty directory, so it first asks whether to
// create the dictionary files; answered Y, it reaches the file selection.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <fstream>
#include <optional>

#include "e2e_support.h"

namespace qw::e2e {
namespace {

const std::string kMarker = "BEFORE-QUILLWORK";

// A shell prints a line on the primary screen first, so that the test can
// see the program give that screen back. The clock is faked as everywhere
// (UnderFakeTime): the faketime wrapper cannot start under a process id
// whose semaphore a killed wrapper or program left behind.
std::unique_ptr<PtySession> StartAfterMarker() {
  SessionOptions options;
  options.argv = {"sh", "-c", "printf '" + kMarker + "\\r\\n'; exec \"$@\"", "sh"};
  for (const std::string& word : UnderFakeTime("2025-06-02 10:20:05", kQuillwork)) options.argv.push_back(word);
  return std::make_unique<PtySession>(options);
}

// The parameter of the last cursor-shape request (CSI n SP q) in the bytes,
// 0 for the terminal's default; none when there was no request.
std::optional<int> LastCursorShapeRequest(const std::string& out) {
  std::optional<int> last;
  for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
    if (out.compare(end, 2, " q") == 0) last = end == at + 2 ? 0 : std::stoi(out.substr(at + 2, end - at - 2));
  }
  return last;
}

// The terminal as it was before the program: primary screen with the
// marker, cursor visible, modes back, and the bytes that say so sent last.
void ExpectTerminalRestored(PtySession& session) {
  EXPECT_FALSE(session.AltScreen());
  EXPECT_TRUE(session.Cursor().visible);
  EXPECT_EQ(session.Text(1, 1, static_cast<int>(kMarker.size())), kMarker) << session.Dump();
  EXPECT_EQ(session.RowText(2).find(Cp437Of(kShade)), std::string::npos) << session.Dump();

  const std::string& out = session.Output();
  const auto enter = out.rfind("\x1b[?1049h");
  const auto leave = out.rfind("\x1b[?1049l");
  ASSERT_NE(enter, std::string::npos);
  ASSERT_NE(leave, std::string::npos) << "the alternate screen was never left";
  EXPECT_GT(leave, enter);
  const auto hide = out.rfind("\x1b[?25l");
  const auto show = out.rfind("\x1b[?25h");
  ASSERT_NE(show, std::string::npos) << "the cursor was never shown again";
  EXPECT_TRUE(hide == std::string::npos || show > hide);

  // A cursor shape set while the program ran is put back to the default.
  const auto shape = LastCursorShapeRequest(out);
  if (shape.has_value()) {
    EXPECT_EQ(*shape, 0) << "the last cursor shape request";
  }

  ExpectModesAsFound(session);
}

enum class EscFrom { kFirstQuestion, kFileSelection, kSelectionAfterInsertMode };

struct EscCase {
  const char* where;
  EscFrom from;
};

TEST(Ending, EscEndsWithStatusZeroAndTheTerminalRestored) {
  const EscCase cases[] = {
      {"at the first create question", EscFrom::kFirstQuestion},
      {"in the file selection", EscFrom::kFileSelection},
      {"in the file selection, the cursor shape changed before", EscFrom::kSelectionAfterInsertMode},
  };
  for (const EscCase& c : cases) {
    SCOPED_TRACE(c.where);
    auto session = StartAfterMarker();
    if (c.from == EscFrom::kFirstQuestion) {
      ASSERT_TRUE(WaitForStatus(*session, kFirstQuestion));
    } else {
      ASSERT_TRUE(ReachFileSelection(*session));
    }
    if (c.from == EscFrom::kSelectionAfterInsertMode) {
      ASSERT_TRUE(OpenDescriptionEntry(*session));
      session->Send("\x1b[2~");  // Ins: block cursor
      ASSERT_TRUE(session->WaitUntil([&] { return session->Cursor().shape == CursorShape::kBlock; }, kPatience));
      session->Send("\x1b");
      ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt));
    }
    ASSERT_TRUE(session->AltScreen());
    session->Send("\x1b");
    const auto status = session->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "Esc did not end the program:\n" << session->Dump();
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 0);
    ExpectTerminalRestored(*session);
  }
}

struct SignalCase {
  const char* name;
  int signo;
};

// Starts the program, sends it `signo` at the first question and answers
// how it ended (nothing when it did not end).
std::optional<ExitStatus> KilledAtTheFirstQuestion(std::unique_ptr<PtySession>& session, int signo) {
  session = StartAfterMarker();
  EXPECT_TRUE(WaitForStatus(*session, kFirstQuestion));
  const pid_t program = session->FindProcess("quillwork", kPatience);
  EXPECT_GT(program, 0);
  if (program > 0) {
    EXPECT_EQ(kill(program, signo), 0);
  }
  return session->WaitExit(kPatience);
}

TEST(Ending, ASignalFromOutsideEndsWith128PlusItAndTheTerminalRestored) {
  const SignalCase cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT}};
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<PtySession> session;
    // The wrapper hands on the program's exit status.
    const auto status = KilledAtTheFirstQuestion(session, c.signo);
    ASSERT_TRUE(status.has_value()) << "the program did not end:\n" << session->Dump();
    EXPECT_FALSE(status->signalled) << "died of signal " << status->signal;
    EXPECT_EQ(status->code, 128 + c.signo);
    ExpectTerminalRestored(*session);
  }
}

// A crash: the program dies of the signal, but its handler gives the
// terminal back first. (The faketime wrapper, where the time library was
// not found to preload, reports any death by a signal as 1.)
TEST(Ending, ACrashStillGivesTheTerminalBack) {
  const SignalCase cases[] = {{"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT}};
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<PtySession> session;
    const auto status = KilledAtTheFirstQuestion(session, c.signo);
    ASSERT_TRUE(status.has_value()) << "the program did not end:\n" << session->Dump();
    if (status->signalled) {
      EXPECT_EQ(status->signal, c.signo);
    } else {
      EXPECT_NE(status->code, 0);
    }
    ExpectTerminalRestored(*session);
  }
}

struct HangUpCase {
  const char* how;
  std::vector<std::string> argv;
};

// Closing the terminal hangs up: the session's leader gets SIGHUP, and reads
// and waits on the terminal fail. In a session of its own the program sees
// only the failing terminal.
TEST(Ending, ATerminalThatGoesAwayEndsTheProgramPromptly) {
  const std::vector<std::string> program = UnderFakeTime("2025-06-02 10:20:05", kQuillwork);
  std::vector<std::string> ownSession = {"setsid", "-w"};
  ownSession.insert(ownSession.end(), program.begin(), program.end());
  const HangUpCase cases[] = {{"with the hang-up signal", program}, {"without a hang-up signal", ownSession}};
  for (const HangUpCase& c : cases) {
    SCOPED_TRACE(c.how);
    SessionOptions options;
    options.argv = c.argv;
    PtySession session(options);
    ASSERT_TRUE(WaitForStatus(session, kFirstQuestion));
    const pid_t pid = session.FindProcess("quillwork", kPatience);
    ASSERT_GT(pid, 0);
    session.HangUp();
    const auto ending = session.WaitProcessEnd(pid, kPatience);
    if (!ending.ended) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      ADD_FAILURE() << "still running long after the hang-up: " << line;
    }
  }
}

struct ControlKeyCase {
  const char* name;
  char byte;
};

// In the description entry a control key is refused with a beep: the beep
// shows the key arrived as a key.
TEST(ControlKeys, AreKeysNotSignals) {
  const ControlKeyCase cases[] = {
      {"Ctrl-C (interrupt)", 3}, {"Ctrl-Z (suspend)", 26}, {"Ctrl-\\ (quit)", 28}, {"Ctrl-S (stop output)", 19}};
  auto session = StartQuillwork("2025-06-02 10:20:05");
  ASSERT_TRUE(ReachFileSelection(*session));
  ASSERT_TRUE(OpenDescriptionEntry(*session));
  const pid_t program = session->FindProcess("quillwork", kPatience);
  ASSERT_GT(program, 0);
  for (const ControlKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int bells = session->Bells();
    session->Send(std::string(1, c.byte));
    EXPECT_TRUE(session->WaitUntil([&] { return session->Bells() > bells; }, kPatience))
        << "the key did not reach the program";
    std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
    std::string line;
    ASSERT_TRUE(std::getline(stat, line)) << "the program is gone";
    const char state = line[line.rfind(')') + 2];
    EXPECT_NE(state, 'T') << "the program was stopped";
    EXPECT_NE(state, 'Z') << "the program ended";
  }
  // Still answering, and its output still flows.
  session->Send("OK");
  EXPECT_TRUE(session->WaitUntil([&] { return session->Text(4, 12, 2) == "OK"; }, kPatience)) << session->Dump();
}

}  // namespace
}  // namespace qw::e2e

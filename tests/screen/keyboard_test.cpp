// Key reads, the two prompts and the delivery of hot keys and timer ticks.
#include "screen/keyboard.h"

#include "fake_platform.h"
#include "screen/elements.h"
#include "screen/text_screen.h"
#include "test_keys.h"

namespace qw::testing {
namespace {

// Feeds scripted keys to the toolkit and watches what each read returns and when handlers run.
// ReadKey and PollInput return at once, while GetKey and AskYesNo wait, and it is waiting that
// moves the fake clock. Handlers run at poll points, either an explicit EventPoll or those inside
// GetKey's wait. A handler must be set and its hot key or clock armed before it is served; GetKey
// does the arming itself.
class KeyboardTest : public ToolkitTest {};

TEST_F(KeyboardTest, ReadsNeverWait) {
  EXPECT_EQ(ReadKey(tk), "");
  KeyCodes polled = PollInput(tk);
  EXPECT_EQ(polled.ascii, 0);
  EXPECT_EQ(polled.scan, 0);
  EXPECT_EQ(clock.MonotonicMillis(), 0);

  keys.Type("q");
  keys.Type(kDel);
  polled = PollInput(tk);
  EXPECT_EQ(polled.ascii, 'q');
  EXPECT_EQ(polled.scan, 0);
  // An ordinary key fills ascii and leaves scan 0; an extended key does the reverse, so the two
  // fields tell them apart.
  polled = PollInput(tk);
  EXPECT_EQ(polled.ascii, 0);
  EXPECT_EQ(polled.scan, kScanDel);
}

TEST_F(KeyboardTest, GetKeyUpperCasesLetters) {
  struct Case {
    std::string typed, expected;
  };
  // Only a to z change. The byte 0x82, the digit, Esc and the extended key must come back as
  // typed.
  const Case cases[] = {{"a", "A"}, {"z", "Z"}, {"Q", "Q"}, {"1", "1"}, {"\x82", "\x82"},
                        {kUp, kUp}, {"\x1b", "\x1b"}};
  for (const Case& c : cases) {
    keys.TypeAfter(700, c.typed);
    const std::string key = GetKey(tk);
    EXPECT_EQ(key, c.expected) << Printable(c.typed);
  }
}

TEST_F(KeyboardTest, AskYesNoTakesOnlyYNOrEsc) {
  struct Case {
    std::vector<std::string> typed;
    std::string expected;
  };
  const Case cases[] = {
      {{"\r", "5", ExtendedKey(kScanDown), ExtendedKey(89), "x", "y"}, "Y"},  // scan 89 is not Y
      {{"n"}, "N"},
      {{"b", "N"}, "N"},
      {{kUp, "\x1b"}, "\x1b"},
  };
  for (const Case& c : cases) {
    const std::string trace = ScriptText(c.typed);
    TypeScript(keys, 40, c.typed);
    const std::string answer = AskYesNo(tk);
    EXPECT_EQ(answer, c.expected) << trace;
    // Refused keys are consumed, not left for the next read, and nothing after the answer is
    // taken.
    EXPECT_TRUE(keys.Empty()) << trace;
  }
}

// The question is the caller's, on the status line; the cursor waits after
// it, for a screen reader to follow.
TEST_F(KeyboardTest, AskYesNoWaitsWithTheCursorAfterTheQuestion) {
  struct Case {
    std::string question;
    int column;
  };
  // The column is the length plus 2, leaving one blank: 22 characters give 24 and 42 give 44. It
  // stops at 80, as 79 would give 81, and an empty line gives column 1.
  const Case cases[] = {
      {"ABORT DDF EDIT ? (Y/N)", 24},
      {"File Not Found - FILE.DDF - Create ? (Y/N)", 44},
      {std::string(79, 'Q'), 80},
      {std::string(80, 'Q'), 80},
      {"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    // Starting elsewhere keeps a position left by the previous case from passing as the right one.
    SetCursor(tk, 7, 9);
    StatusMessage(tk, c.question, 0);
    std::pair<int, int> waiting;
    keys.OnWait([&] { waiting = {CursorRow(tk), CursorColumn(tk)}; });
    keys.TypeAfter(100, "n");
    EXPECT_EQ(AskYesNo(tk), "N");
    keys.OnWait(nullptr);
    EXPECT_EQ(waiting, std::make_pair(24, c.column));
  }
}

TEST_F(KeyboardTest, HotKeysBeforeArmingAreOrdinaryKeys) {
  int calculator = 0;
  SetEventHandler(tk, Event::kF9HotKey, [&] { ++calculator; });
  keys.Type(kF9);
  // The poll must leave the unarmed key in the input, where the next read finds it.
  EventPoll(tk);
  EXPECT_EQ(ReadKey(tk), kF9);
  EXPECT_EQ(calculator, 0);
}

TEST_F(KeyboardTest, ArmedHotKeyIsTakenOutAndServedAtThePollPoint) {
  std::vector<std::string> log;
  SetEventHandler(tk, Event::kF9HotKey, [&] { log.push_back("F9"); });
  SetEventHandler(tk, Event::kF10HotKey, [&] { log.push_back("F10"); });
  ArmHotKeys(tk);
  keys.Type("a");
  keys.Type(kF9);
  keys.Type("b");
  EXPECT_EQ(ReadKey(tk), "a");  // F9 is taken out of the input on the way
  EXPECT_TRUE(log.empty());   // but not served before a poll point
  EXPECT_EQ(ReadKey(tk), "b");
  EventPoll(tk);
  EXPECT_EQ(log, std::vector<std::string>{"F9"});
  keys.TypeAfter(100, kF10);
  keys.TypeAfter(100, "c");
  // No explicit poll is needed here: GetKey serves F10 during its own wait and goes on until an
  // ordinary key comes.
  const std::string key = GetKey(tk);
  EXPECT_EQ(key, "C");
  EXPECT_EQ(log, (std::vector<std::string>{"F9", "F10"}));
}

// Inside its own handler a hot key is an ordinary key; the other hot key
// opens its handler nested inside.
TEST_F(KeyboardTest, HotKeyInsideItsOwnHandler) {
  std::vector<std::string> log;
  SetEventHandler(tk, Event::kF9HotKey, [&] {
    log.push_back("calculator opens");
    std::string key;
    do {
      key = GetKey(tk);  // arms the hot keys again: F9 must stay an ordinary key
      log.push_back(key == kF9 ? "calculator got F9" : "calculator got " + Printable(key));
    } while (key != "\x1b");
    log.push_back("calculator closes");
  });
  SetEventHandler(tk, Event::kF10HotKey, [&] { log.push_back("calendar"); });
  ArmHotKeys(tk);
  keys.Type(kF9);
  // The first F9 in this script reaches the open calculator as a key, and F10 runs the calendar
  // inside it. After Esc the next F9 opens the calculator afresh, which takes z and the second
  // Esc, so q is left for the outer GetKey.
  TypeScript(keys, 10, {kF9, kF10, kEscKey, kF9, "z", kEscKey, "q"});
  const std::string key = GetKey(tk);
  EXPECT_EQ(key, "Q");
  EXPECT_EQ(log, (std::vector<std::string>{"calculator opens", "calculator got F9", "calendar",
                                           "calculator got \\x1b", "calculator closes",
                                           "calculator opens", "calculator got Z",
                                           "calculator got \\x1b", "calculator closes"}))
      << "the second F9, after the handler closed, must open it again";
}

TEST_F(KeyboardTest, TimerFiresOnlyAtPollPointsEveryThreeSeconds) {
  int ticks = 0;
  SetEventHandler(tk, Event::kClockTimer, [&] { ++ticks; });
  EventPoll(tk);
  clock.Advance(10'000);
  EventPoll(tk);
  EXPECT_EQ(ticks, 0) << "no timer before the first ArmClock";

  ArmClock(tk);
  clock.Advance(3'500);
  // The time is up, but no handler runs until the poll on the next line.
  EXPECT_EQ(ticks, 0);
  EventPoll(tk);
  EXPECT_EQ(ticks, 1);

  ArmClock(tk);  // restarts the countdown
  keys.TypeAfter(2'900, "x");
  std::string key = GetKey(tk);  // arms the clock again at 0 ms of its wait
  EXPECT_EQ(ticks, 1);
  // The wait arms the clock at its start and ticks at 3, 6 and 9 seconds, all before the key at
  // 9.1 seconds; with the earlier tick that makes 4.
  keys.TypeAfter(9'100, "y");
  key = GetKey(tk);
  EXPECT_EQ(ticks, 4);
}

TEST_F(KeyboardTest, IdleWaitSleepsInSlicesAndAnswersKeysAtOnce) {
  keys.TypeAfter(10'000, "k");
  const std::string key = GetKey(tk);
  EXPECT_EQ(key, "K");
  // Equality shows that an arriving key ends the wait itself, rather than being noticed at the end
  // of a slice.
  EXPECT_EQ(clock.MonotonicMillis(), 10'000) << "the key is taken the moment it arrives";
  EXPECT_EQ(keys.waitedMs(), 10'000);
  EXPECT_GE(display.presents, 1);
}

TEST_F(KeyboardTest, AHandlerThatEndsTheProgramLeavesItsKeyUsable) {
  SetEventHandler(tk, Event::kF9HotKey, [] { throw ProgramEnd{3}; });
  ArmHotKeys(tk);
  keys.Type(kF9);
  EXPECT_THROW(EventPoll(tk), ProgramEnd);
  // The exception leaves the handler without a normal return, yet the state that makes F9 an
  // ordinary key inside it must be undone. The key must also still be armed, since nothing arms it
  // again here.
  keys.Type(kF9);
  EXPECT_THROW(EventPoll(tk), ProgramEnd) << "F9 must still be a hot key";
}

}  // namespace
}  // namespace qw::testing

// The run-time error traps and the error log.
#include "screen/error_trap.h"

#include "fake_platform.h"
#include "screen/error_log.h"
#include "screen/runtime_error.h"

namespace qw::testing {
namespace {

class ErrorTrapTest : public ToolkitTest {
 protected:
  // Records box texts as they appear, because a box is off the screen again by the time the trap
  // returns.
  ErrorTrapTest() { WatchBoxes(); }
  // The last message box shown.
  std::string BoxText() const { return boxes.empty() ? "" : boxes.back(); }
  // A log that was never written reads as empty text, which is how a test shows that nothing was
  // logged.
  std::string Log() { return files.contents[kErrorLogName]; }
};

TEST(ZonedLine, ItemsStartEvery14Columns) {
  // "06-20-1995" has 10 characters and gets 4 blanks, "10:00:00" has 8 and gets 6. The last item
  // is not padded.
  EXPECT_EQ(ZonedLine({"06-20-1995", "10:00:00", "QUILLWRK   ERROR  5 "}),
            "06-20-1995    10:00:00      QUILLWRK   ERROR  5 \r\n");
  // An item that fills its zone gets a whole zone of blanks after it.
  EXPECT_EQ(ZonedLine({std::string(14, 'a'), "b"}), std::string(14, 'a') + std::string(14, ' ') + "b\r\n");
  EXPECT_EQ(ZonedLine({"abc", ""}), "abc" + std::string(11, ' ') + "\r\n");
}

TEST_F(ErrorTrapTest, GeneralErrorIsShownLoggedAndSkipped) {
  // The key comes after two seconds and the log line says 10:00:02, so the line is written after
  // the box has closed.
  keys.TypeAfter(2000, " ");
  int reached = 0;
  ErrorTrap(tk, [&] {
    ++reached;
    throw RuntimeError(5, 0);
  });
  EXPECT_EQ(reached, 1) << "a general error is not retried";
  EXPECT_EQ(BoxText(), "ERROR 5 HAS OCCURED NEAR  0 - PRESS ANY KEY");
  EXPECT_EQ(Log(), "06-20-1995    10:00:02      QUILLWRK   ERROR  5 \r\n");
  EXPECT_TRUE(keys.Empty()) << "the box waits for a key";
}

TEST_F(ErrorTrapTest, BrowserTrapLogsItsModuleAndNegativeNumbers) {
  keys.TypeAfter(100, " ");
  BrowserErrorTrap(tk, [] { throw RuntimeError(-3, 120); });
  EXPECT_EQ(BoxText(), "ERROR -3 HAS OCCURED NEAR  120 - PRESS ANY KEY");
  EXPECT_EQ(Log(), "06-20-1995    10:00:00      FSEARCH    ERROR -3 \r\n");
}

TEST_F(ErrorTrapTest, DeviceErrorIsRetriedAfterEachKeyAndNotLogged) {
  keys.TypeAfter(100, "a");  // keys typed before a box opens are dropped
  keys.TypeAfter(100, "b");
  int tries = 0;
  ErrorTrap(tk, [&] {
    // Two failures need two keys; the third run of the same body succeeds and ends the retrying.
    if (++tries < 3) throw RuntimeError(25);
  });
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(BoxText(), "PRINTER OFF LINE - PRESS ANY KEY TO RETRY");
  EXPECT_EQ(Log(), "");
}

TEST_F(ErrorTrapTest, OutOfMemoryIsARunTimeError) {
  keys.TypeAfter(100, " ");
  ErrorTrap(tk, [] { throw std::bad_alloc(); });
  EXPECT_EQ(BoxText(), "ERROR 7 HAS OCCURED NEAR  0 - PRESS ANY KEY");
}

TEST_F(ErrorTrapTest, ALogThatCannotBeWrittenStillShowsTheError) {
  files.failWrites = true;
  keys.TypeAfter(100, " ");
  bool after = false;
  // The trap must not let the failed log write out as a second error, though AppendErrorLog called
  // directly does throw it.
  ErrorTrap(tk, [] { throw RuntimeError(5); });
  after = true;
  EXPECT_TRUE(after);
  EXPECT_EQ(BoxText(), "ERROR 5 HAS OCCURED NEAR  0 - PRESS ANY KEY");
  EXPECT_THROW(AppendErrorLog(tk, {"x"}), RuntimeError);
}

TEST_F(ErrorTrapTest, ProgramEndPassesThroughTheTrap) {
  // The end of the program travels as an exception too, and a trap that caught it would keep the
  // program running.
  EXPECT_THROW(ErrorTrap(tk, [] { throw ProgramEnd{0}; }), ProgramEnd);
}

}  // namespace
}  // namespace qw::testing

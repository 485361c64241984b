// Start-up and shut-down over real dictionary files in a fresh directory:
// the create questions, creation, seeding, the wait for a file in use.
#include "shell/start_up.h"

#include <set>

#include "dictionary/access.h"
#include "fake_platform.h"
#include "platform/keys.h"
#include "platform/system.h"
#include "screen/text_screen.h"
#include "work_dir.h"

namespace qw::testing {
namespace {

const std::string kEscKey(1, kEsc);

class StartUpTest : public ToolkitTest {
 protected:
  StartUpTest() {
    CurrentPlatform().files = &systemFiles;
    keys.OnWait([this] { statusLines.insert(Trimmed(RowText(24))); });
  }

  static std::string Trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // Runs the program to its end; returns its exit status.
  int Run() {
    statusLines.clear();
    try {
      StartUp();
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    ADD_FAILURE() << "StartUp returned";
    return -1;
  }

  std::set<std::string> Questions() const {
    std::set<std::string> asked;
    for (const std::string& line : statusLines) {
      if (line.find("Create ?") != std::string::npos) asked.insert(line);
    }
    return asked;
  }

  InWorkDir work;
  SystemFiles systemFiles;
  std::set<std::string> statusLines;
};

const std::string kAskFile = "File Not Found - FILE.DDF - Create ? (Y/N)";
const std::string kAskField = "File Not Found - FIELD.DDF - Create ? (Y/N)";
const std::string kAskIndex = "File Not Found - INDEX.DDF - Create ? (Y/N)";

TEST_F(StartUpTest, EmptyDirectoryAnsweredYesCreatesAndSeedsAllThree) {
  keys.TypeAfter(1500, "y");
  keys.TypeAfter(100, "Y");
  keys.TypeAfter(100, "y");
  keys.TypeAfter(2000, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Questions(), (std::set<std::string>{kAskFile, kAskField, kAskIndex}));
  EXPECT_EQ(speaker.bells, 3) << "each question beeps";
  EXPECT_EQ(Walk("FILE.DDF").size(), 3u);
  EXPECT_EQ(Walk("FIELD.DDF").size(), 17u);
  EXPECT_EQ(Walk("INDEX.DDF").size(), 9u);
  EXPECT_EQ(Walk("INDEX.DDF")[4], std::string("\x02\0\x07\0\x02\0\0\0\x23\0", 10));
  EXPECT_TRUE(statusLines.count("USE ARROW KEYS TO SELECT")) << "the editor's file selection";
  EXPECT_EQ(RowText(1), std::string(80, ' ')) << "shut-down clears the screen";
  EXPECT_EQ(CellAttr(1, 1), 0x07);

  // A second start asks nothing and changes nothing.
  const std::string before = ReadBytes("FIELD.DDF");
  keys.TypeAfter(1500, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Questions().empty());
  EXPECT_EQ(Walk("FIELD.DDF").size(), 17u);
}

TEST_F(StartUpTest, BannerShowsForASecondBeforeTheFirstQuestion) {
  keys.TypeAfter(5000, "n");
  EXPECT_EQ(Run(), 0);
  EXPECT_GE(keys.waitedMs(), 1000);
  EXPECT_TRUE(statusLines.count("Please Wait....."));
  EXPECT_FALSE(Exists("FILE.DDF")) << "N creates nothing";
}

TEST_F(StartUpTest, RefusingTheSecondQuestionKeepsTheFirstFileEmpty) {
  keys.TypeAfter(1500, "y");
  keys.TypeAfter(100, "n");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Exists("FILE.DDF"));
  EXPECT_TRUE(Walk("FILE.DDF").empty()) << "created, never seeded";
  EXPECT_FALSE(Exists("FIELD.DDF"));

  keys.TypeAfter(1500, "y");
  keys.TypeAfter(100, "y");
  keys.TypeAfter(100, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Questions(), (std::set<std::string>{kAskField, kAskIndex}));
  EXPECT_TRUE(Walk("FILE.DDF").empty()) << "a file that existed is not seeded";
  EXPECT_EQ(Walk("FIELD.DDF").size(), 17u);
}

TEST_F(StartUpTest, EscAtAQuestionEndsTheProgram) {
  keys.TypeAfter(1500, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(Exists("FILE.DDF"));
}

TEST_F(StartUpTest, WaitsWhileAnotherHolderHasTheFileExclusively) {
  keys.TypeAfter(1500, "y");
  keys.TypeAfter(100, "y");
  keys.TypeAfter(100, "y");
  keys.TypeAfter(100, kEscKey);
  ASSERT_EQ(Run(), 0);

  PositionBlock holder = FreshBlock();
  ASSERT_EQ(OpenFile(holder, "FIELD.DDF", -4), 0);
  bool held = true;
  std::string blinking;
  keys.OnWait([&] {
    statusLines.insert(Trimmed(RowText(24)));
    if (held && keys.waitedMs() > 3000) {
      blinking = RowText(24);
      EXPECT_EQ(CellAttr(24, 1), 0x9F);
      EXPECT_EQ(CloseFile(holder), 0);
      held = false;
    }
  });
  keys.TypeAfter(5000, kEscKey);
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(Trimmed(blinking), "WAITING FOR FILE FIELD.DDF");
  EXPECT_TRUE(statusLines.count("USE ARROW KEYS TO SELECT")) << "start-up went on once the file was free";
}

TEST_F(StartUpTest, ARecordFileThatIsNotOneIsReportedAndEndsInShutDown) {
  WriteBytes("FILE.DDF", "not a record file\n");
  WriteBytes("FIELD.DDF", "");
  WriteBytes("INDEX.DDF", "");
  keys.TypeAfter(2000, " ");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ReadBytes("FILE.DDF"), "not a record file\n");
  const std::string log = ReadBytes("ERRORS.ERR");
  EXPECT_NE(log.find("30,NOT A RECORD FILE"), std::string::npos) << log;
}

}  // namespace
}  // namespace qw::testing

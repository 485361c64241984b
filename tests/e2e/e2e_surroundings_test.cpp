// Hostile surroundings as a new user meets them in a real terminal: a
// terminal that cannot place the cursor, dictionary files of the wrong
// shape, FIFOs where files should be, a log that is a link or a FIFO. Each
// start ends in bounded time with its message and exit status, and leaves
// every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "e2e_dictionary.h"

namespace qw::e2e {
namespace {

using qw::testing::ReadBytes;
using qw::testing::Snapshot;
using qw::testing::TempDir;

const std::string kDate = "2025-06-02 10:20:05";

struct TerminalCase {
  const char* term;
};

TEST(Terminals, OneThatCannotPlaceTheCursorIsRefusedLikeAnUnknownOne) {
  const TerminalCase cases[] = {{"dumb"}, {"no-such-terminal"}};
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.term);
    SessionOptions options;
    options.term = c.term;
    auto session = StartQuillwork(kDate, options);
    const auto status = session->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "still running:\n" << session->Dump();
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(session->Output().find("quillwork: cannot use this terminal (TERM=" + std::string(c.term) + ")"),
              std::string::npos)
        << session->Output();
    EXPECT_TRUE(Snapshot(session->WorkDirectory()).empty()) << "nothing created";
  }
}

// The text of the message box on row 12, between its double bars.
std::string BoxText(const PtySession& session) {
  const std::string row = session.RowText(12);
  const std::string bar = Cp437Of("║");
  const auto left = row.find(bar);
  const auto right = row.rfind(bar);
  if (left == std::string::npos || right == left) return "";
  std::string text = row.substr(left + 1, right - left - 1);
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

struct SurroundingCase {
  const char* name;
  std::function<void(const TempDir&)> spoil;
  std::vector<std::string> boxes;  // shown one after the other, each until a key
  std::string logged;              // in ERRORS.ERR afterwards; empty: no log written
};

TEST(Surroundings, DamagedOrOddFilesAreRefusedUntouchedInBoundedTime) {
  using qw::testing::CreateFile;
  auto swap = [](const TempDir& d) {
    ASSERT_EQ(std::rename(d.File("FILE.DDF").c_str(), d.File("SWAP").c_str()), 0);
    ASSERT_EQ(std::rename(d.File("INDEX.DDF").c_str(), d.File("FILE.DDF").c_str()), 0);
    ASSERT_EQ(std::rename(d.File("SWAP").c_str(), d.File("INDEX.DDF").c_str()), 0);
  };
  auto fifo = [](const std::string& path) {
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  const SurroundingCase cases[] = {
      {"FILE.DDF and INDEX.DDF swapped", swap, {"WRONG RECORD LAYOUT IN FILE.DDF - PRESS ANY KEY"},
       "WRONG RECORD LAYOUT"},
      {"INDEX.DDF of record length 5",
       [](const TempDir& d) {
         ::unlink(d.File("INDEX.DDF").c_str());
         ASSERT_EQ(CreateFile(d.File("INDEX.DDF"), qw::testing::Spec(5, 512, {{{1, 2, 257, 14}}, {{3, 2, 257, 14}}})),
                   0);
       },
       {"WRONG RECORD LAYOUT IN INDEX.DDF - PRESS ANY KEY"}, "WRONG RECORD LAYOUT"},
      {"FILE.DDF a FIFO", [&](const TempDir& d) { fifo(d.File("FILE.DDF")); },
       {"ISAM ERROR - 30,NOT A RECORD FILE IN FILE.DDF  - PRESS ANY KEY"}, "30,NOT A RECORD FILE"},
      {"FIELD.DDF's journal a FIFO", [&](const TempDir& d) { fifo(d.File("FIELD.DDF-journal")); },
       {"ISAM ERROR - 30,NOT A RECORD FILE IN FIELD.DDF-journal  - PRESS ANY KEY"}, "30,NOT A RECORD FILE"},
      {"ERRORS.ERR a FIFO",
       [&](const TempDir& d) {
         swap(d);
         fifo(d.File("ERRORS.ERR"));
       },
       {"WRONG RECORD LAYOUT IN FILE.DDF - PRESS ANY KEY", "ERROR 75 HAS OCCURED NEAR  0 - PRESS ANY KEY"}, ""},
      {"ERRORS.ERR a link to another file",
       [&](const TempDir& d) {
         swap(d);
         qw::testing::WriteBytes(d.File("victim"), "the user's own file\n");
         ASSERT_EQ(::symlink(d.File("victim").c_str(), d.File("ERRORS.ERR").c_str()), 0);
       },
       {"WRONG RECORD LAYOUT IN FILE.DDF - PRESS ANY KEY", "ERROR 75 HAS OCCURED NEAR  0 - PRESS ANY KEY"}, ""},
  };
  for (const SurroundingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    BuildSeededDictionary(dir.path());
    c.spoil(dir);
    auto before = Snapshot(dir.path());
    auto session = StartQuillworkIn(dir.path(), kDate);
    for (const std::string& box : c.boxes) {
      ASSERT_TRUE(session->WaitUntil([&] { return BoxText(*session) == box; }, kPatience))
          << "wanted \"" << box << "\":\n" << session->Dump();
      session->Settle(kStill, kPatience);
      session->Send(" ");
      ASSERT_TRUE(session->WaitUntil([&] { return BoxText(*session) != box; }, kPatience)) << session->Dump();
    }
    const auto status = session->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "still running:\n" << session->Dump();
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 2) << "an error was reported";
    auto after = Snapshot(dir.path());
    if (!c.logged.empty()) {
      EXPECT_NE(after["ERRORS.ERR"].find(c.logged), std::string::npos) << after["ERRORS.ERR"];
      after.erase("ERRORS.ERR");
    }
    EXPECT_TRUE(after == before) << "a file changed";
  }
}

// What a terminal sends of its own accord (a title report, a status
// string) is no typing, ended or not: the field gets only the keys.
TEST(Input, ControlStringsAreNotTyped) {
  const char* const strings[] = {"\x1b]0;title", "\x1b]0;title\x07", "\x1bP1$r0m\x1b\\", "\x1b_Gi=1"};
  auto session = StartQuillwork(kDate);
  ASSERT_TRUE(ReachFileSelection(*session));
  ASSERT_TRUE(OpenDescriptionEntry(*session));
  std::string typed;
  for (const char* bytes : strings) {
    SCOPED_TRACE(Escaped(bytes));
    session->Send(bytes);
    // Once the program has read them, longer than its lone-Esc delay, so
    // that an unended one is given up before the next key comes.
    ASSERT_TRUE(session->WaitUntilInputTaken(kPatience)) << "the program never read the string";
    session->Settle(Millis(300), kPatience);
    session->Send("A");
    typed += "A";
    ASSERT_TRUE(session->WaitUntil([&] { return session->Text(4, 12, 20).starts_with(typed + " "); }, kPatience))
        << session->Dump();
  }
}

}  // namespace
}  // namespace qw::e2e

// Start-up as a user meets it in a real terminal: the create questions of an
// empty directory (or, with --server, an empty schema) and the seeded files
// they leave, a second start that asks nothing, a refused question and the
// start after it, and the wait for a file that another program holds
// exclusively.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "e2e_backend.h"
#include "e2e_dictionary.h"
#include "e2e_holder.h"

namespace qw::e2e {
namespace {

using qw::testing::Exists;
using qw::testing::TempDir;

const std::string kDate = "2025-06-02 10:20:05";
const char* const kNames[] = {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"};

std::string Question(const std::string& name) { return "File Not Found - " + name + " - Create ? (Y/N)"; }

// Answers the create questions of a start, one answer each from `answers`
// (Y when they run out), until the file selection shows or the program
// ends. `asked` gets the file named by each question, in order.
::testing::AssertionResult AnswerQuestions(PtySession& session, const std::string& answers,
                                           std::vector<std::string>& asked) {
  std::size_t next = 0;
  for (;;) {
    std::string question;
    auto waiting = [&] {
      const std::string status = session.RowText(24);
      if (StatusIs(session, kSelectionPrompt)) return true;
      if (status.starts_with("File Not Found - ") && status.find(" - Create ? (Y/N)") != std::string::npos) {
        question = status.substr(17, status.find(" - Create") - 17);
        return true;
      }
      return false;
    };
    if (!session.WaitUntil(waiting, kPatience)) {
      return ::testing::AssertionFailure() << "neither a question nor the file selection:\n" << session.Dump();
    }
    if (question.empty()) return WaitForStatus(session, kSelectionPrompt);
    // The line may have been caught half redrawn: read the question again
    // once the screen is still.
    session.Settle(kStill, kPatience);
    const std::string settled = session.RowText(24);
    question = settled.substr(17, settled.find(" - Create") - 17);
    asked.push_back(question);
    const std::string answer = next < answers.size() ? std::string(1, answers[next++]) : "Y";
    session.Send(answer);
    const std::string status = session.RowText(24);
    // A refusal ends the program; Y creates the file and moves on.
    if (answer != "Y" && answer != "y") return ::testing::AssertionSuccess();
    if (!session.WaitUntil([&] { return session.RowText(24) != status; }, kPatience)) {
      return ::testing::AssertionFailure() << "the answer " << answer << " changed nothing:\n" << session.Dump();
    }
  }
}

::testing::AssertionResult EndsWithEsc(PtySession& session) {
  session.Send(kEsc);
  const auto status = session.WaitExit(kPatience);
  if (!status.has_value()) return ::testing::AssertionFailure() << "Esc did not end the program:\n" << session.Dump();
  if (status->signalled || status->code != 0) {
    return ::testing::AssertionFailure() << "ended with " << (status->signalled ? "signal " : "status ")
                                         << (status->signalled ? status->signal : status->code);
  }
  return ::testing::AssertionSuccess();
}

void ExpectSeeded(const std::string& dir) {
  EXPECT_TRUE(DumpShows(dir + "/FILE.DDF", kFileLayout, SeedFileRecords()));
  EXPECT_TRUE(DumpShows(dir + "/FIELD.DDF", kFieldLayout, SeedFieldRecords()));
  EXPECT_TRUE(DumpShows(dir + "/INDEX.DDF", kIndexLayout, SeedIndexRecords()));
  const CommandRun check = CheckDictionary(dir);
  EXPECT_EQ(check.status, 0) << check.out;
}

void ExpectSeeded(const DictionaryPlace& place) {
  EXPECT_TRUE(place.Shows("FILE.DDF", kFileLayout, SeedFileRecords()));
  EXPECT_TRUE(place.Shows("FIELD.DDF", kFieldLayout, SeedFieldRecords()));
  EXPECT_TRUE(place.Shows("INDEX.DDF", kIndexLayout, SeedIndexRecords()));
  const CommandRun check = place.Check();
  EXPECT_EQ(check.status, 0) << check.out;
}

// The same with record files in a directory (Local) and with tables on the
// server (Server, quillwork --server), where the program's own directory
// gets no dictionary file.
class FreshDictionary : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { QW_REQUIRE_BACKEND(GetParam()); }

  // Nothing of the dictionary in the directory the program ran in, when
  // it is kept on the server.
  void ExpectNoLocalFiles(const DictionaryPlace& place, const PtySession& session) {
    if (!place.OnServer()) return;
    for (const char* name : kNames) EXPECT_FALSE(Exists(session.WorkDirectory() + "/" + name)) << name;
  }
};

TEST_P(FreshDictionary, YesToEveryQuestionCreatesAndSeedsTheFilesAndTheNextStartAsksNothing) {
  const DictionaryPlace place(GetParam());
  {
    auto session = place.Start(kDate);
    // Each file is created as soon as its question is answered.
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(kNames[n]);
      ASSERT_TRUE(WaitForStatus(*session, Question(kNames[n])));
      for (int m = 0; m < 3; ++m) EXPECT_EQ(place.Exists(kNames[m]), m < n) << kNames[m];
      session->Send("Y");
    }
    ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt));
    ASSERT_TRUE(EndsWithEsc(*session));
    const std::string log = place.ErrorLog(*session);
    EXPECT_FALSE(Exists(log)) << qw::testing::ReadBytes(log);
    ExpectNoLocalFiles(place, *session);
  }
  ExpectSeeded(place);

  // Everything is there now: the banner, then the file selection, without
  // a key pressed; nothing is created or seeded again.
  auto session = place.Start(kDate);
  bool asked = false;
  auto selection = [&] {
    if (session->RowText(24).starts_with("File Not Found")) asked = true;
    return StatusIs(*session, kSelectionPrompt);
  };
  ASSERT_TRUE(WaitForStatus(*session, "Please Wait....."));
  ExpectApplicationScreen(*session, "Mon 2 Jun  10:20am", "Please Wait.....");
  ASSERT_TRUE(session->WaitUntil(selection, kPatience)) << session->Dump();
  EXPECT_FALSE(asked);
  EXPECT_EQ(session->Output().find("Create ?"), std::string::npos);
  ASSERT_TRUE(EndsWithEsc(*session));
  ExpectSeeded(place);
}

struct RefusalCase {
  const char* what;
  const char* answers;  // to the questions of the first start
  int created;          // files created before the refusal: FILE.DDF first
};

// A refusal ends the program. The files created before it stay, empty; the
// next start asks only for the others and seeds only those.
TEST_P(FreshDictionary, ARefusedQuestionEndsAndTheNextStartAsksOnlyForTheMissingFiles) {
  const RefusalCase cases[] = {
      {"N at FIELD.DDF", "YN", 1},
      {"Esc at FILE.DDF", "\x1b", 0},
      {"n at INDEX.DDF", "YYn", 2},
  };
  constexpr std::size_t kCases = std::size(cases);
  std::vector<std::unique_ptr<DictionaryPlace>> places;
  for (std::size_t i = 0; i < kCases; ++i) places.push_back(std::make_unique<DictionaryPlace>(GetParam()));
  // The starts run side by side: each waits out its banner meanwhile.
  std::vector<std::unique_ptr<PtySession>> sessions;
  for (std::size_t i = 0; i < kCases; ++i) sessions.push_back(places[i]->Start(kDate));
  for (std::size_t i = 0; i < kCases; ++i) {
    const RefusalCase& c = cases[i];
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    ASSERT_TRUE(AnswerQuestions(*sessions[i], c.answers, asked));
    const auto status = sessions[i]->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "the refusal did not end the program:\n" << sessions[i]->Dump();
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(asked, std::vector<std::string>(kNames, kNames + c.created + 1));
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(kNames[n]);
      if (n < c.created) {
        const std::string layouts[] = {kFileLayout, kFieldLayout, kIndexLayout};
        EXPECT_TRUE(places[i]->Shows(kNames[n], layouts[n], {}));
      } else {
        EXPECT_FALSE(places[i]->Exists(kNames[n]));
      }
    }
    ExpectNoLocalFiles(*places[i], *sessions[i]);
  }
  sessions.clear();
  for (std::size_t i = 0; i < kCases; ++i) sessions.push_back(places[i]->Start(kDate));
  for (std::size_t i = 0; i < kCases; ++i) {
    const RefusalCase& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + ", the next start");
    std::vector<std::string> asked;
    ASSERT_TRUE(AnswerQuestions(*sessions[i], "", asked));
    EXPECT_EQ(asked, std::vector<std::string>(kNames + c.created, kNames + 3));
    ASSERT_TRUE(EndsWithEsc(*sessions[i]));
    const std::vector<std::string> seeds[] = {SeedFileRecords(), SeedFieldRecords(), SeedIndexRecords()};
    const std::string layouts[] = {kFileLayout, kFieldLayout, kIndexLayout};
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(kNames[n]);
      EXPECT_TRUE(places[i]->Shows(kNames[n], layouts[n], n < c.created ? std::vector<std::string>{} : seeds[n]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, FreshDictionary, kBothBackends, BackendName);

// Processor time the process has used so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

TEST(FileInUse, StartUpBlinksWaitingForTheFileUntilItIsReleasedAndThenGoesOn) {
  constexpr std::size_t kCases = std::size(kNames);
  TempDir dirs[kCases];
  std::vector<std::unique_ptr<Holder>> holders;
  std::vector<std::unique_ptr<PtySession>> sessions;
  for (std::size_t i = 0; i < kCases; ++i) {
    BuildSeededDictionary(dirs[i].path());
    holders.push_back(std::make_unique<Holder>(dirs[i].File(kNames[i])));
    ASSERT_EQ(holders[i]->Line(), "held") << kNames[i];
    sessions.push_back(StartQuillworkIn(dirs[i].path(), kDate));
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(kNames[i]);
    PtySession& session = *sessions[i];
    const std::string notice = std::string("WAITING FOR FILE ") + kNames[i];
    ASSERT_TRUE(WaitForStatus(session, notice));
    EXPECT_TRUE(CellsAre(session, 24, 1, Padded(notice, 80), kTitleColour | 0x80)) << "blinking bright white on blue";
    for (int column = 1; column <= static_cast<int>(notice.size()); ++column) {
      ASSERT_TRUE(session.At(24, column).blink) << "column " << column;
    }
  }
  // They keep waiting, without keeping a processor busy meanwhile.
  std::vector<pid_t> programs;
  std::vector<long> before;
  for (auto& session : sessions) {
    programs.push_back(session->FindProcess("quillwork", kPatience));
    ASSERT_GT(programs.back(), 0);
    before.push_back(CpuTicks(programs.back()));
  }
  const auto second = std::chrono::steady_clock::now() + Millis(1000);
  while (std::chrono::steady_clock::now() < second) {
    for (auto& session : sessions) session->Pump(Millis(20));
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_LT(CpuTicks(programs[i]) - before[i], sysconf(_SC_CLK_TCK) / 2)
        << "ticks of processor time in a second of waiting";
    // Read once the output is whole: a read can fall between the bytes of
    // a line being drawn.
    const std::string notice = std::string("WAITING FOR FILE ") + kNames[i];
    EXPECT_TRUE(sessions[i]->WaitUntil([&] { return StatusIs(*sessions[i], notice); }, kPatience))
        << sessions[i]->Dump();
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(kNames[i]);
    ASSERT_TRUE(holders[i]->Release());
    ASSERT_TRUE(WaitForStatus(*sessions[i], kSelectionPrompt));
    EXPECT_TRUE(CellsAre(*sessions[i], 6, 58, Padded("X$Field", 20), kListColour));
    ASSERT_TRUE(EndsWithEsc(*sessions[i]));
    ExpectSeeded(dirs[i].path());
  }
}

struct GiveUpCase {
  const char* how;
  std::function<void(PtySession&)> act;
  int status;
};

// The wait for a file can be left: Esc ends the program as a refused
// question does, a quit signal as signals do; the terminal back, nothing
// written, the holder's file as it was.
TEST(FileInUse, EscOrAQuitSignalEndsTheWaitPromptly) {
  const GiveUpCase cases[] = {
      {"Esc", [](PtySession& session) { session.Send(kEsc); }, 0},
      {"SIGTERM",
       [](PtySession& session) {
         const pid_t program = session.FindProcess("quillwork", kPatience);
         ASSERT_GT(program, 0);
         ASSERT_EQ(kill(program, SIGTERM), 0);
       },
       128 + SIGTERM},
  };
  for (const GiveUpCase& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    BuildSeededDictionary(dir.path());
    Holder holder(dir.File("FIELD.DDF"));
    ASSERT_EQ(holder.Line(), "held");
    const auto before = qw::testing::Snapshot(dir.path());
    auto session = StartQuillworkIn(dir.path(), kDate);
    ASSERT_TRUE(WaitForStatus(*session, "WAITING FOR FILE FIELD.DDF"));
    c.act(*session);
    // Only a guard against a hang: a loaded machine may take its time.
    const auto status = session->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "still waiting:\n" << session->Dump();
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, c.status);
    EXPECT_FALSE(session->AltScreen()) << "the terminal was given back";
    EXPECT_TRUE(qw::testing::Snapshot(dir.path()) == before);
    ASSERT_TRUE(holder.Release());
  }
}

}  // namespace
}  // namespace qw::e2e

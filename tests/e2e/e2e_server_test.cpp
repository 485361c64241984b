// quillwork and the server as a team meets them: the command line (--help,
// --version, a wrong argument), the server named by QUILLWORK_SERVER or by
// --server (which wins), a server that cannot be reached or that asks for a
// password none is given for, a role that may only read, a server that
// goes down in the middle of an update or while the program waits, one that
// refuses a statement of an update, one that never answers, and a path to
// the server that stalls in the middle of an update.
//
// The faults happen on a server of the test's own (scripts/test-server.sh)
// or on a stand-in's socket, never on the shared fixture server that other
// tests use meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "e2e_backend.h"
#include "e2e_dictionary.h"
#include "socket_stand_ins.h"
#include "terminal_text.h"

namespace qw::e2e {
namespace {

using qw::testing::Exists;
using qw::testing::RawConnection;
using qw::testing::SilentServer;
using qw::testing::StallingProxy;
using qw::testing::ReadBytes;
using qw::testing::TempDir;
using qw::testing::TestSchema;

const std::string kDate = "2025-06-02 10:20:05";
const std::string kInactive = "*** ERROR - RECORD MANAGER INACTIVE !!!";
const std::string kUnreachable = "host=/nonexistent/dir";
const char* const kNames[] = {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"};

// --- The command line, without a terminal ------------------------------------------

struct PlainRun {
  int status = -1;
  std::string out;
  std::string err;
};

// quillwork with `arguments` (shell words), no terminal, its standard output
// and error apart.
PlainRun RunPlain(const std::string& arguments) {
  TempDir dir;
  const std::string err = dir.File("stderr");
  const CommandRun run = RunCommand("cd " + ShellQuoted(dir.path()) + " && " + ShellQuoted(kQuillwork) + " " +
                                    arguments + " </dev/null 2>" + ShellQuoted(err));
  return {run.status, run.out, ReadBytes(err)};
}

TEST(CommandLine, HelpAndVersionPrintOnStandardOutputAndEndWithZero) {
  const PlainRun help = RunPlain("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quillwork [--server CONNINFO]\n", 0), 0u) << help.out;
  for (const char* word : {"QUILLWORK_SERVER", "~/.pgpass", "PGPASSWORD", "64"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word << " in\n" << help.out;
  }
  EXPECT_EQ(help.err, "");

  const PlainRun version = RunPlain("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quillwork 1.0\n");
  EXPECT_EQ(version.err, "");
}

TEST(CommandLine, AWrongArgumentIsSaidAboveTheUsageOnStandardErrorAndEndsWith64) {
  const std::string usage = RunPlain("--help").out;
  ASSERT_FALSE(usage.empty());
  const struct {
    const char* arguments;
    const char* why;  // after "quillwork: "
  } cases[] = {
      {"--bogus", "unknown option '--bogus'"},
      {"FILE.DDF", "unexpected argument 'FILE.DDF'"},
      {"--server", "--server needs a value"},
      {"--server ''", "--server needs a value"},
      {"--server= ", "--server needs a value"},
      {"--help --version", "--help stands alone"},
      {"--server host=x extra", "unexpected argument 'extra'"},
      {"--server=host=x extra", "unexpected argument 'extra'"},
      {"--version --server host=x", "--version stands alone"},
      {"--server=host=x --server host=y", "--server is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const PlainRun run = RunPlain(c.arguments);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("quillwork: ") + c.why + "\n" + usage);
  }
}

// --- Which server, and one that cannot be used --------------------------------------

// quillwork in a terminal under the faked clock with `arguments` and
// `environment`; its standard error goes to `errorFile`, apart from the
// screen.
std::unique_ptr<PtySession> StartWithErrorsTo(const std::string& errorFile, const std::vector<std::string>& arguments,
                                              std::vector<std::pair<std::string, std::string>> environment = {}) {
  SessionOptions options;
  options.argv = {"sh", "-c", "exec \"$@\" 2>\"$0\"", errorFile};
  for (const std::string& word : UnderFakeTime(kDate, kQuillwork)) options.argv.push_back(word);
  for (const std::string& word : arguments) options.argv.push_back(word);
  options.environment = std::move(environment);
  return std::make_unique<PtySession>(options);
}

// The terminal as it was before the program: primary screen, cursor
// visible, the modes back.
void ExpectTerminalRestored(const PtySession& session) {
  EXPECT_FALSE(session.AltScreen()) << "the alternate screen was left";
  EXPECT_TRUE(session.Cursor().visible);
  const std::string& out = session.Output();
  const auto enter = out.rfind("\x1b[?1049h");
  const auto leave = out.rfind("\x1b[?1049l");
  EXPECT_TRUE(enter != std::string::npos && leave != std::string::npos && leave > enter);
  ExpectModesAsFound(session);
}

// The program ends with 3 before it asks anything: the record manager
// inactive, with the reason, on standard error.
void ExpectInactiveEnd(PtySession& session, const std::string& errorFile) {
  const auto status = session.WaitExit(kPatience);
  ASSERT_TRUE(status.has_value()) << "still running:\n" << session.Dump();
  EXPECT_FALSE(status->signalled);
  EXPECT_EQ(status->code, 3);
  EXPECT_EQ(session.Output().find("File Not Found"), std::string::npos) << "a question was asked";
  EXPECT_EQ(session.Output().find("Create ?"), std::string::npos) << "a question was asked";
  const std::string err = ReadBytes(errorFile);
  EXPECT_NE(err.find(kInactive), std::string::npos) << err;
  EXPECT_NE(err.find("the server: "), std::string::npos) << err;
  ExpectTerminalRestored(session);
  for (const char* name : kNames) EXPECT_FALSE(Exists(session.WorkDirectory() + "/" + name)) << name;
}

class ServerChoice : public ::testing::Test {
 protected:
  void SetUp() override { QW_REQUIRE_TEST_SERVER(); }

  // The program answers the create questions with Y, reaches the file
  // selection and ends with Esc; the dictionary is then seeded in `schema`
  // and nowhere else.
  void ExpectSeededOn(PtySession& session, const TestSchema& schema) {
    ASSERT_TRUE(ReachFileSelection(session));
    session.Send(kEsc);
    const auto status = session.WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << session.Dump();
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(DumpRunShows(DumpOnServer(schema.Conninfo(), "FILE.DDF"), "FILE.DDF", kFileLayout, SeedFileRecords()));
    EXPECT_TRUE(
        DumpRunShows(DumpOnServer(schema.Conninfo(), "FIELD.DDF"), "FIELD.DDF", kFieldLayout, SeedFieldRecords()));
    EXPECT_TRUE(
        DumpRunShows(DumpOnServer(schema.Conninfo(), "INDEX.DDF"), "INDEX.DDF", kIndexLayout, SeedIndexRecords()));
    const CommandRun check = DumpOnServer(schema.Conninfo(), "--check");
    EXPECT_EQ(check.status, 0) << check.out;
    for (const char* name : kNames) EXPECT_FALSE(Exists(session.WorkDirectory() + "/" + name)) << name;
  }
};

TEST_F(ServerChoice, QuillworkServerInTheEnvironmentNamesTheServer) {
  TestSchema schema;
  SessionOptions options;
  options.argv = UnderFakeTime(kDate, kQuillwork);
  options.environment = {{"QUILLWORK_SERVER", schema.Conninfo()}};
  PtySession session(options);
  ExpectSeededOn(session, schema);
}

TEST_F(ServerChoice, TheOptionWinsOverTheEnvironment) {
  TestSchema schema;
  TempDir dir;
  // Were the environment's server used, the program would end with 3.
  auto session =
      StartWithErrorsTo(dir.File("stderr"), {"--server", schema.Conninfo()}, {{"QUILLWORK_SERVER", kUnreachable}});
  ExpectSeededOn(*session, schema);
  EXPECT_EQ(ReadBytes(dir.File("stderr")), "");
}

// A table another client has open exclusively is waited for as a file is:
// the notice blinks until the other lets go, then the start goes on.
TEST_F(ServerChoice, AStartWaitsWhileAnotherClientHoldsATableExclusively) {
  TestSchema schema;
  std::unique_ptr<engine::ServerEngine> holder = schema.Connect();
  ASSERT_NE(holder, nullptr);
  ASSERT_NO_FATAL_FAILURE(BuildDictionaryOnServer(*holder, SeedFileRecords()));
  engine::Block block = qw::testing::FreshBlock();
  ASSERT_EQ(holder->Open(block, "FIELD.DDF", engine::kExclusiveMode), 0);
  TempDir dir;
  auto session = StartWithErrorsTo(dir.File("stderr"), {"--server", schema.Conninfo()});
  const std::string notice = "WAITING FOR FILE FIELD.DDF";
  ASSERT_TRUE(WaitForStatus(*session, notice, kPatience));
  EXPECT_TRUE(session->At(24, 1).blink);
  ASSERT_EQ(holder->Close(block), 0);
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt, kPatience));
  session->Send(kEsc);
  const auto status = session->WaitExit(kPatience);
  ASSERT_TRUE(status.has_value()) << session->Dump();
  EXPECT_EQ(status->code, 0);
}

// A start that creates FILE.DDF while another client creates it too (in a
// creating transaction, as a first load does) waits for that client, then
// takes its file as found: no create error, and the file is not seeded
// over what that client put in it. The start's create may still wait on the server or blink
// the notice when the other commits; either goes on the same way.
TEST_F(ServerChoice, AStartWhoseCreateMeetsAnotherClientsCreateTakesThatClientsFile) {
  TestSchema schema;
  std::unique_ptr<engine::ServerEngine> other = schema.Connect();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->Begin(engine::TransactionMode::kCreate), 0);
  const std::string layout = qw::testing::FileDdfSpec();
  ASSERT_EQ(other->Create("FILE.DDF", layout.data(), static_cast<std::uint16_t>(layout.size())), 0);
  engine::Block block = qw::testing::FreshBlock();
  ASSERT_EQ(other->Open(block, "FILE.DDF", engine::kNormalMode), 0);
  // The other client's own records, none of them a seed record.
  const std::vector<std::string> theirs = {FileRecord(4, "CLIENTS", "clients.dat", 0)};
  for (const std::string& record : theirs) {
    ASSERT_EQ(other->Insert(block, record.data(), static_cast<std::uint16_t>(record.size()), 0), 0);
  }
  TempDir dir;
  auto session = StartWithErrorsTo(dir.File("stderr"), {"--server", schema.Conninfo()});
  ASSERT_TRUE(WaitForStatus(*session, kFirstQuestion, kPatience));
  session->Send("Y");
  RawConnection raw;
  auto waits = [&] {
    return StatusIs(*session, "WAITING FOR FILE FILE.DDF") ||
           raw.Query("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE application_name = $1 "
                     "AND wait_event_type = 'Lock'",
                     schema.name()) == "1";
  };
  ASSERT_TRUE(session->WaitUntil(waits, kPatience)) << session->Dump();
  ASSERT_EQ(other->End(), 0);
  ASSERT_EQ(other->Close(block), 0);
  ASSERT_TRUE(ReachFileSelection(*session));
  EXPECT_EQ(session->Output().find("ISAM ERROR"), std::string::npos) << session->Dump();
  session->Send(kEsc);
  const auto status = session->WaitExit(kPatience);
  ASSERT_TRUE(status.has_value()) << session->Dump();
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(DumpRunShows(DumpOnServer(schema.Conninfo(), "FILE.DDF"), "FILE.DDF", kFileLayout, theirs));
  EXPECT_TRUE(DumpRunShows(DumpOnServer(schema.Conninfo(), "FIELD.DDF"), "FIELD.DDF", kFieldLayout, SeedFieldRecords()));
}

// A session whose search path names no schema that exists has nowhere to
// keep the dictionary: none is made.
TEST_F(ServerChoice, ASearchPathWithoutASchemaEndsWith3BeforeAnyQuestion) {
  TempDir dir;
  const std::string errors = dir.File("stderr");
  auto session = StartWithErrorsTo(errors, {"--server", "options=-csearch_path=qw_no_such_schema"});
  ExpectInactiveEnd(*session, errors);
  EXPECT_NE(ReadBytes(errors).find("no current schema"), std::string::npos) << ReadBytes(errors);
  RawConnection raw;
  EXPECT_EQ(raw.Query("SELECT count(*) FROM pg_catalog.pg_namespace WHERE nspname = $1", "qw_no_such_schema"), "0");
}

// Operators, functions, aggregates and types of pg_catalog's names planted
// by a co-user in the schema, which comes before pg_catalog on the search
// path: none runs while the program makes the dictionary, opens a
// definition and updates it.
TEST_F(ServerChoice, NothingPlantedInTheSchemaRunsInAnEditorSession) {
  TestSchema schema;
  qw::testing::TestRole planter(schema);
  qw::testing::PlantLookalikes(schema, planter);
  ASSERT_EQ(qw::testing::PlantedRuns(schema), "");
  TempDir dir;
  auto session = StartWithErrorsTo(dir.File("stderr"), {"--server", schema.ConninfoAheadOfCatalog()});
  ASSERT_TRUE(ReachFileSelection(*session));
  ASSERT_TRUE(OpenListed(*session, 2));
  auto type = [&](const std::string& keys, const std::string& status, int row, int column) {
    session->Send(keys);
    return WaitForInput(*session, status, row, column);
  };
  ASSERT_TRUE(type("\x1b[F" + kDown, kNamePrompt, 18, 5));
  ASSERT_TRUE(type("ADDED" + kEnter, kTypePrompt, 18, 43));
  ASSERT_TRUE(type("0" + kEnter, kSizePrompt, 18, 59));
  ASSERT_TRUE(type("4" + kEnter, kDecimalsPrompt, 18, 75));
  ASSERT_TRUE(type("0" + kEnter, kNamePrompt, 19, 5));
  session->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session, kGridPrompt));
  session->Send("U");
  ASSERT_TRUE(WaitForStatus(*session, "UPDATE DDF ? (Y/N)"));
  session->Send("Y");
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt, kPatience));
  session->Send(kEsc);
  const auto status = session->WaitExit(kPatience);
  ASSERT_TRUE(status.has_value()) << session->Dump();
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(ReadBytes(dir.File("stderr")), "");
  const CommandRun check = DumpOnServer(schema.Conninfo(), "--check");
  EXPECT_EQ(check.status, 0) << check.out;
  const CommandRun fields = DumpOnServer(schema.Conninfo(), "FIELD.DDF");
  EXPECT_NE(fields.out.find("4144444544"), std::string::npos) << "ADDED was written:\n" << fields.out;
  EXPECT_EQ(qw::testing::PlantedRuns(schema), "");
}

// A dictionary table that would run someone's code with the program's
// rights (a trigger, a rule, a policy, another owner) is refused as not a
// record file before anything reads or writes it: the box names it, a key
// ends the program with 2, standard error says what was found, and nothing
// of that code ran.
TEST_F(ServerChoice, ADictionaryTableThatWouldRunSomeonesCodeIsNotARecordFile) {
  const struct {
    const char* name;
    const char* sql;  // ROLE: another role
    const char* file;
    const char* finding;
  } cases[] = {
      {"a trigger", "CREATE TRIGGER t BEFORE INSERT OR UPDATE OR DELETE ON \"FIELD.DDF\" "
                    "FOR EACH ROW EXECUTE FUNCTION noted()", "FIELD.DDF", "FIELD.DDF: it has a trigger"},
      {"a rule", "CREATE RULE r AS ON UPDATE TO \"FILE.DDF\" DO ALSO SELECT noted_row()", "FILE.DDF",
       "FILE.DDF: it has a rule"},
      {"a policy", "ALTER TABLE \"INDEX.DDF\" ENABLE ROW LEVEL SECURITY; "
                   "CREATE POLICY p ON \"INDEX.DDF\" USING (noted_row())", "INDEX.DDF",
       "INDEX.DDF: it is not an ordinary table"},
      {"another owner", "ALTER TABLE \"FIELD.DDF\" OWNER TO ROLE", "FIELD.DDF", "FIELD.DDF: it is owned by "},
      {"a grant of TRIGGER", "GRANT TRIGGER ON \"FILE.DDF\" TO ROLE", "FILE.DDF",
       "FILE.DDF: another role may do more than read and write its rows: REVOKE TRIGGER ON TABLE "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSchema schema;
    qw::testing::TestRole other(schema, false);
    {
      std::unique_ptr<engine::ServerEngine> e = schema.Connect();
      ASSERT_NE(e, nullptr);
      ASSERT_NO_FATAL_FAILURE(BuildDictionaryOnServer(*e, SeedFileRecords()));
    }
    std::string sql = c.sql;
    if (const auto at = sql.find("ROLE"); at != std::string::npos) sql.replace(at, 4, other.name());
    const std::string ran = schema.name() + ".ran";
    auto raw = schema.Raw();
    ASSERT_EQ(raw->Run("CREATE TABLE ran (what text); CREATE FUNCTION noted() RETURNS trigger LANGUAGE "
                       "plpgsql AS $$ BEGIN INSERT INTO " + ran + " VALUES (TG_NAME); RETURN NEW; END $$; "
                       "CREATE FUNCTION noted_row() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " +
                       ran + " VALUES ('noted'); RETURN true; END $$; " + sql),
              "");
    const std::string content =
        "SELECT md5(string_agg(t::text, ',' ORDER BY t::text)) FROM (SELECT * FROM \"FILE.DDF\" UNION ALL "
        "SELECT * FROM \"FIELD.DDF\" UNION ALL SELECT * FROM \"INDEX.DDF\") t";
    const std::string before = raw->Run(content);
    TempDir dir;
    auto session = StartWithErrorsTo(dir.File("stderr"), {"--server", schema.Conninfo()});
    const std::string box = std::string("ISAM ERROR - 30,NOT A RECORD FILE IN ") + c.file;
    auto whole = [&] {
      const std::string row = session->RowText(12);
      return row.find(box) != std::string::npos && row.find("PRESS ANY KEY") != std::string::npos;
    };
    ASSERT_TRUE(session->WaitUntil(whole, kPatience)) << session->Dump();
    session->Send(" ");
    const auto status = session->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "the program did not end:\n" << session->Dump();
    EXPECT_EQ(status->code, 2);
    const std::string err = ReadBytes(dir.File("stderr"));
    EXPECT_NE(err.find(std::string("quillwork: ") + c.finding), std::string::npos) << err;
    EXPECT_EQ(raw->Run("SELECT count(*) FROM ran"), "0");
    EXPECT_EQ(raw->Run(content), before);
  }
}

// A run of a program without a terminal: how it ended, what it wrote on
// standard output and error, and its peak resident memory. (The child is
// this process's copy until it runs the program, so the peak is at least
// this process's own; it stays small here.)
struct MeasuredRun {
  int status = -1;
  std::string out;
  long peakKiB = 0;
};

MeasuredRun RunMeasured(std::vector<std::string> argv) {
  TempDir dir;
  const std::string outFile = dir.File("out");
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  MeasuredRun run;
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "no fork";
    return run;
  }
  if (child == 0) {
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::dup2(in, 0) < 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKiB = usage.ru_maxrss;
  run.out = ReadBytes(outFile);
  return run;
}

// A co-user who may insert into FIELD.DDF plants a record of 100 MB (stored
// compressed, a few hundred KB): every walk of the dictionary refuses it as
// not a record file of FIELD.DDF without its bytes reaching the program.
TEST_F(ServerChoice, ARecordPlantedLongerThanItsFileIsRefusedWithoutBeingRead) {
  TestSchema schema;
  qw::testing::TestRole planter(schema, false);
  {
    std::unique_ptr<engine::ServerEngine> e = schema.Connect();
    ASSERT_NE(e, nullptr);
    ASSERT_NO_FATAL_FAILURE(BuildDictionaryOnServer(*e, SeedFileRecords()));
  }
  const std::string table = schema.name() + ".\"FIELD.DDF\"";
  ASSERT_EQ(schema.Raw()->Run("GRANT SELECT, INSERT ON \"FIELD.DDF\" TO " + planter.name()), "");
  // After the last field in every key's order (each key's highest value
  // and one byte more), so that a walk meets it at its end.
  std::string sql = "INSERT INTO " + table + " (data, k0, k1, k2, k3) SELECT "
                    "pg_catalog.convert_to(pg_catalog.repeat('A', 100000000), 'UTF8')";
  for (const char* key : {"k0", "k1", "k2", "k3"}) {
    sql += std::string(", (SELECT ") + key + " FROM " + table + " ORDER BY " + key +
           " DESC LIMIT 1) || '\\xff'::pg_catalog.bytea";
  }
  ASSERT_EQ(planter.Raw()->Run(sql), "");
  constexpr long kMostKiB = 100 * 1024;
  for (const char* what : {"--check", "--json", "FIELD.DDF"}) {
    SCOPED_TRACE(what);
    const MeasuredRun run = RunMeasured({QW_DUMP, "--server", schema.Conninfo(), what});
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("NOT A RECORD FILE"), std::string::npos) << run.out;
    EXPECT_LT(run.peakKiB, kMostKiB);
  }
}

TEST(ServerFault, AnUnreachableServerEndsWith3BeforeAnyQuestionWithTheReason) {
  TempDir dir;
  struct Case {
    const char* how;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
  };
  const Case cases[] = {
      {"--server", {"--server", kUnreachable}, {}},
      {"--server=", {"--server=" + kUnreachable}, {}},
      {"QUILLWORK_SERVER", {}, {{"QUILLWORK_SERVER", kUnreachable}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string errors = dir.File(std::string("stderr-") + c.how);
    auto session = StartWithErrorsTo(errors, c.arguments, c.environment);
    ExpectInactiveEnd(*session, errors);
    // libpq's reason: the socket it looked for.
    EXPECT_NE(ReadBytes(errors).find("/nonexistent/dir"), std::string::npos) << ReadBytes(errors);
  }
}

// libpq's reason names the socket it looked for: a name of ESC and BEL (a
// sequence that retitles the terminal) reaches standard error escaped.
TEST(ServerFault, TheReasonShowsTheControlCharactersOfItsTextEscaped) {
  TempDir dir;
  const std::string errors = dir.File("stderr");
  auto session = StartWithErrorsTo(errors, {"--server", "host=/nonexistent/\x1b]0;PWNED\x07"});
  ExpectInactiveEnd(*session, errors);
  const std::string err = ReadBytes(errors);
  EXPECT_EQ(qw::testing::ControlBytesIn(err), "") << err;
  EXPECT_NE(err.find("/nonexistent/\\u001b]0;PWNED\\u0007"), std::string::npos) << err;
}

// --- A server of the test's own --------------------------------------------------------

// A cluster started with scripts/test-server.sh for this test alone, stopped
// and removed however the test ends (its watchdog does it if this process
// dies first).
class PrivateServer {
 public:
  PrivateServer() : envFile_(files_.File("server.env")) {
    const CommandRun run = Script("start");
    if (run.status != 0) {
      ADD_FAILURE() << "test-server.sh start: " << run.out;
      return;
    }
    std::ifstream in(envFile_);
    for (std::string line; std::getline(in, line);) {
      auto value = [&](const std::string& name) {
        const std::string prefix = "export " + name + "=";
        return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
      };
      if (const std::string v = value("QW_TEST_SERVER"); !v.empty()) directory_ = v;
      if (const std::string v = value("PGUSER"); !v.empty()) user_ = v;
    }
    EXPECT_FALSE(directory_.empty()) << ReadBytes(envFile_);
  }
  ~PrivateServer() {
    if (!directory_.empty()) Script("stop");
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool ok() const { return !directory_.empty(); }
  // Its directory: the socket's, with the cluster in data/ below.
  const std::string& Directory() const { return directory_; }
  // A connection string to its database, with `more` settings.
  std::string Conninfo(const std::string& more = "") const {
    return "host=" + directory_ + " user=" + user_ + " dbname=postgres " + more;
  }
  // Stopped as a crash would stop it (pg_ctl stop -m immediate).
  ::testing::AssertionResult Crash() const { return Succeeds("crash"); }
  // Started again in its directory, recovered.
  ::testing::AssertionResult Restart() const { return Succeeds("restart"); }

 private:
  // The script run by this process itself (exec), so that its watchdog
  // waits for this process's end.
  CommandRun Script(const std::string& command) const {
    return RunCommand("exec " + ShellQuoted(QW_TEST_SERVER_SCRIPT) + " " + command + " " + ShellQuoted(envFile_) +
                      " 2>&1");
  }
  ::testing::AssertionResult Succeeds(const std::string& command) const {
    const CommandRun run = Script(command);
    if (run.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "test-server.sh " << command << ": " << run.out;
  }

  TempDir files_;
  std::string envFile_;
  std::string directory_;
  std::string user_;
};

// Waits up to `timeout` for `condition`, asking every few milliseconds and
// reading the program's output meanwhile, so that it never waits on the
// terminal.
bool AwaitWhilePumping(PtySession& session, const std::function<bool()>& condition, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    session.Pump(Millis(5));
  }
  return true;
}

TEST(ServerFault, AServerThatAsksForAPasswordNoneIsGivenForEndsNamingPgpassAndPgpassword) {
  PrivateServer server;
  ASSERT_TRUE(server.ok());
  {
    // Every local connection asks for a password from now on; postgres has
    // none, so none could be right.
    RawConnection raw(server.Conninfo());
    ASSERT_TRUE(raw.ok());
    std::ofstream(server.Directory() + "/data/pg_hba.conf") << "local all all scram-sha-256\n";
    ASSERT_EQ(raw.Run("SELECT pg_catalog.pg_reload_conf()"), "t");
  }
  // The server takes the change on its own time.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool asks = false;
  while (!asks && std::chrono::steady_clock::now() < deadline) {
    PGconn* conn = PQconnectdb((server.Conninfo() + " passfile=/nonexistent/pgpass").c_str());
    asks = PQstatus(conn) != CONNECTION_OK && PQconnectionNeedsPassword(conn);
    PQfinish(conn);
    if (!asks) std::this_thread::sleep_for(Millis(10));
  }
  ASSERT_TRUE(asks) << "the server never asked for a password";

  ::unsetenv("PGPASSWORD");
  TempDir dir;
  const std::string errors = dir.File("stderr");
  auto session = StartWithErrorsTo(errors, {"--server", server.Conninfo("options=-csearch_path=public")},
                                   {{"PGPASSFILE", dir.File("no-pgpass")}});
  ExpectInactiveEnd(*session, errors);
  const std::string err = ReadBytes(errors);
  for (const char* word : {"password", "~/.pgpass", "PGPASSWORD"}) {
    EXPECT_NE(err.find(word), std::string::npos) << word << " in " << err;
  }
}

// In the file selection: opens X$Field (fields 5 to 12) and appends a line
// at its prompt, ready for U.
void AppendALineToXField(PtySession& session) {
  auto type = [&](const std::string& keys, const std::string& status, int row, int column) {
    session.Send(keys);
    return WaitForInput(session, status, row, column);
  };
  ASSERT_TRUE(OpenListed(session, 2));
  ASSERT_TRUE(type("\x1b[F" + kDown, kNamePrompt, 18, 5));
  ASSERT_TRUE(type("ADDED" + kEnter, kTypePrompt, 18, 43));
  ASSERT_TRUE(type("0" + kEnter, kSizePrompt, 18, 59));
  ASSERT_TRUE(type("4" + kEnter, kDecimalsPrompt, 18, 75));
  ASSERT_TRUE(type("0" + kEnter, kNamePrompt, 19, 5));
  session.Send(kEsc);
  ASSERT_TRUE(WaitForStatus(session, kGridPrompt));
}

// U and Y: the update begins.
::testing::AssertionResult StartUpdate(PtySession& session) {
  session.Send("U");
  if (auto r = WaitForStatus(session, "UPDATE DDF ? (Y/N)"); !r) return r;
  session.Send("Y");
  return ::testing::AssertionSuccess();
}

// A role that may read the dictionary's tables but not write them: the
// program says so when a definition is loaded, and U says it again at once,
// before any question, with nothing written.
TEST(ServerFault, ARoleThatMayOnlyReadIsToldAtTheLoadAndAtTheUpdate) {
  PrivateServer server;
  ASSERT_TRUE(server.ok());
  {
    RawConnection raw(server.Conninfo());
    ASSERT_EQ(raw.Run("CREATE SCHEMA qw"), "");
    engine::ServerEngine::Connected c = engine::ServerEngine::Connect(server.Conninfo("options=-csearch_path=qw"));
    ASSERT_EQ(c.status, 0) << c.message;
    ASSERT_NO_FATAL_FAILURE(BuildDictionaryOnServer(*c.engine, SeedFileRecords()));
    ASSERT_EQ(raw.Run("CREATE ROLE qw_reader LOGIN; GRANT USAGE ON SCHEMA qw TO qw_reader; "
                      "GRANT SELECT ON ALL TABLES IN SCHEMA qw TO qw_reader"),
              "");
  }
  const std::string reader = "host=" + server.Directory() + " user=qw_reader dbname=postgres options=-csearch_path=qw";
  TempDir dir;
  auto session = StartWithErrorsTo(dir.File("stderr"), {"--server", reader});
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt, kPatience));
  session->Send(kDown);
  session->Send(kEnter);
  const std::string readOnly = "READ ONLY - CHANGES CANNOT BE WRITTEN";
  EXPECT_TRUE(BoxShows(*session, readOnly)) << session->Dump();
  ASSERT_TRUE(WaitForStatus(*session, kGridPrompt));
  session->Send("U");
  EXPECT_TRUE(BoxShows(*session, readOnly)) << session->Dump();
  // The prompt stays on the status line under the box: the box's end is
  // waited for itself.
  ASSERT_TRUE(session->WaitUntil([&] { return session->RowText(12).find(readOnly) == std::string::npos; },
                                 kPatience));
  ASSERT_TRUE(WaitForStatus(*session, kGridPrompt));
  EXPECT_EQ(session->Output().find("UPDATE DDF ?"), std::string::npos) << "the update asked its question";
  session->Send(kEsc);
  ASSERT_TRUE(WaitForStatus(*session, "ABORT DDF EDIT ? (Y/N)"));
  session->Send("Y");
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt));
  session->Send(kEsc);
  const auto status = session->WaitExit(kPatience);
  ASSERT_TRUE(status.has_value()) << session->Dump();
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(Exists(session->WorkDirectory() + "/ERRORS.ERR"));
}

// A program on a server of the test's own that stops as a crash would stop
// it (pg_ctl stop -m immediate), while the program has an edit of X$Field
// (fields 5 to 12) with a line appended at its prompt. The program reports
// the server error in its box at its next call and ends with 2, the
// terminal given back; the server, started again, holds the dictionary as
// it was before the update.
class ServerStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    conninfo_ = server_.Conninfo("options=-csearch_path=qw application_name=" + kProgram);
    {
      RawConnection raw(server_.Conninfo());
      ASSERT_EQ(raw.Run("CREATE SCHEMA qw"), "");
    }
    {
      engine::ServerEngine::Connected c = engine::ServerEngine::Connect(conninfo_);
      ASSERT_EQ(c.status, 0) << c.message;
      ASSERT_NO_FATAL_FAILURE(BuildDictionaryOnServer(*c.engine, SeedFileRecords()));
    }
    session_ = StartWithErrorsTo(errors_.File("stderr"), {"--server", conninfo_});
    ASSERT_TRUE(WaitForStatus(*session_, kSelectionPrompt, kPatience));
    ASSERT_NO_FATAL_FAILURE(AppendALineToXField(*session_));
  }

  ::testing::AssertionResult Update() { return StartUpdate(*session_); }

  // Field 8's row locked by `holder` in a transaction of its own, so that
  // an update waits for it inside its write.
  static void LockFieldEight(RawConnection& holder) {
    ASSERT_EQ(holder.Run("BEGIN"), "");
    ASSERT_NE(holder.Run("SELECT id FROM \"FIELD.DDF\" WHERE substring(data from 1 for 2) = '\\x0800'::bytea "
                         "FOR UPDATE"),
              "");
  }

  // The box shows status 91 on one of `files` (the file of the call that
  // met the broken connection); a key ends the program with 2, the
  // terminal restored, the status on standard error and in ERRORS.ERR.
  void ExpectReportedAndEnded(const std::vector<std::string>& files) {
    const std::string box = "ISAM ERROR - 91,SERVER ERROR IN ";
    auto shown = [&] { return session_->RowText(12).find(box) != std::string::npos; };
    ASSERT_TRUE(session_->WaitUntil(shown, kPatience)) << session_->Dump();
    // Read once the box is whole: it may have been caught half drawn.
    auto whole = [&] { return session_->RowText(12).find("PRESS ANY KEY") != std::string::npos; };
    ASSERT_TRUE(session_->WaitUntil(whole, kPatience)) << session_->Dump();
    const std::string row = session_->RowText(12);
    const std::string text = row.substr(row.find(box));
    bool named = false;
    for (const std::string& file : files) named = named || text.rfind(box + file + "  - PRESS ANY KEY", 0) == 0;
    EXPECT_TRUE(named) << row;
    session_->Send(" ");
    const auto status = session_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "the program did not end:\n" << session_->Dump();
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 2);
    ExpectTerminalRestored(*session_);
    const std::string err = ReadBytes(errors_.File("stderr"));
    EXPECT_NE(err.find("91,SERVER ERROR"), std::string::npos) << err;
    const std::string log = ReadBytes(session_->WorkDirectory() + "/ERRORS.ERR");
    EXPECT_NE(log.find("91,SERVER ERROR"), std::string::npos) << log;
  }

  // The update went through: X$Field has the line appended; Esc in the
  // selection ends the program with 0, nothing logged.
  void ExpectWrittenAndEnd() {
    std::vector<std::string> fields;
    for (const SeedField& f : kSeedFields) {
      if (f.file == 3 && fields.size() == 12) fields.push_back(FieldRecord(13, 2, "ADDED", 0, 32, 4));
      fields.push_back(FieldRecord(f.file == 3 ? f.id + 1 : f.id, f.file, f.name, f.type, f.offset, f.size));
    }
    EXPECT_TRUE(DumpRunShows(DumpOnServer(conninfo_, "FIELD.DDF"), "FIELD.DDF", kFieldLayout, fields));
    EXPECT_FALSE(Exists(session_->WorkDirectory() + "/ERRORS.ERR"));
    session_->Send(kEsc);
    const auto status = session_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << session_->Dump();
    EXPECT_EQ(status->code, 0);
  }

  // Started again, the server holds the dictionary as before the update.
  void ExpectAsBeforeAfterARestart() {
    ASSERT_TRUE(server_.Restart());
    const CommandRun check = DumpOnServer(conninfo_, "--check");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(DumpRunShows(DumpOnServer(conninfo_, "FILE.DDF"), "FILE.DDF", kFileLayout, SeedFileRecords()));
    EXPECT_TRUE(DumpRunShows(DumpOnServer(conninfo_, "FIELD.DDF"), "FIELD.DDF", kFieldLayout, SeedFieldRecords()));
    EXPECT_TRUE(DumpRunShows(DumpOnServer(conninfo_, "INDEX.DDF"), "INDEX.DDF", kIndexLayout, SeedIndexRecords()));
  }

  const std::string kProgram = "qw_fault";
  PrivateServer server_;
  std::string conninfo_;
  TempDir errors_;
  std::unique_ptr<PtySession> session_;
};

// The update is inside its write transaction, the file record and fields 5
// to 7 rewritten, waiting for field 8, which another session keeps locked,
// when the server stops.
TEST_F(ServerStopTest, InTheMiddleOfAnUpdateItIsReportedAndTheUpdateIsUndone) {
  RawConnection holder(server_.Conninfo("options=-csearch_path=qw"));
  ASSERT_NO_FATAL_FAILURE(LockFieldEight(holder));
  ASSERT_TRUE(Update());
  RawConnection watcher(server_.Conninfo());
  auto waitingInsideItsWrite = [&] {
    return watcher.Query("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE application_name = $1 "
                         "AND wait_event_type = 'Lock' AND backend_xid IS NOT NULL",
                         kProgram) == "1";
  };
  ASSERT_TRUE(AwaitWhilePumping(*session_, waitingInsideItsWrite, kPatience))
      << "the update never waited inside its transaction:\n"
      << session_->Dump();
  ASSERT_TRUE(server_.Crash());
  // FIELD.DDF, where it waited; FILE.DDF when the wait had run out first
  // and the write begun again.
  ExpectReportedAndEnded({"FIELD.DDF", "FILE.DDF"});
  ExpectAsBeforeAfterARestart();
}

// The server stops while the program waits at its prompt and stays down;
// the update meets the broken connection at its first call, and it cannot
// be made again.
TEST_F(ServerStopTest, WhileTheProgramWaitsItIsReportedAtTheUpdate) {
  ASSERT_TRUE(server_.Crash());
  ASSERT_TRUE(Update());
  ExpectReportedAndEnded({"FILE.DDF"});
  ExpectAsBeforeAfterARestart();
}

// A write that another session cancels while it waits for a row (as the
// server's statement_timeout would end it) is told in a box with nothing
// written, the prompt comes back with the edit, and once the row is free U
// writes it.
TEST_F(ServerStopTest, AWriteTheServerCancelsIsToldAndTheEditKept) {
  RawConnection holder(server_.Conninfo("options=-csearch_path=qw"));
  ASSERT_NO_FATAL_FAILURE(LockFieldEight(holder));
  ASSERT_TRUE(Update());
  RawConnection watcher(server_.Conninfo());
  const std::string box = "SERVER TIMED OUT - NOTHING WRITTEN, PLEASE TRY AGAIN";
  // Cancelled whenever it waits inside its write: a wait that ran out first
  // is tried again, and waits again.
  auto cancelledWhileWaiting = [&] {
    watcher.Query("SELECT pg_catalog.pg_cancel_backend(pid) FROM pg_catalog.pg_stat_activity WHERE "
                  "application_name = $1 AND wait_event_type = 'Lock' AND backend_xid IS NOT NULL",
                  kProgram);
    return session_->RowText(12).find(box) != std::string::npos;
  };
  ASSERT_TRUE(AwaitWhilePumping(*session_, cancelledWhileWaiting, kPatience)) << session_->Dump();
  EXPECT_TRUE(BoxShows(*session_, box)) << session_->Dump();
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  ASSERT_EQ(holder.Run("ROLLBACK"), "");
  EXPECT_TRUE(DumpRunShows(DumpOnServer(conninfo_, "FIELD.DDF"), "FIELD.DDF", kFieldLayout, SeedFieldRecords()))
      << "nothing written";
  ASSERT_TRUE(Update());
  ASSERT_TRUE(WaitForStatus(*session_, kSelectionPrompt, kPatience)) << session_->Dump();
  ExpectWrittenAndEnd();
}

// A trigger added to a table while the program has the dictionary open
// never runs: the next write finds it under its lock and is refused with
// nothing written, the edit kept; the next start refuses the table.
TEST_F(ServerStopTest, ATriggerAddedWhileTheProgramRunsNeverRuns) {
  RawConnection raw(server_.Conninfo("options=-csearch_path=qw"));
  const std::string content = "SELECT md5(string_agg(data::text, ',' ORDER BY id)) FROM qw.\"FIELD.DDF\"";
  const std::string before = raw.Run(content);
  ASSERT_EQ(raw.Run("CREATE TABLE qw.ran (who pg_catalog.text); CREATE FUNCTION qw.noted() RETURNS trigger "
                    "LANGUAGE plpgsql AS $$ BEGIN INSERT INTO qw.ran VALUES (current_user); RETURN NULL; END $$; "
                    "CREATE TRIGGER noted AFTER INSERT OR UPDATE OR DELETE ON qw.\"FIELD.DDF\" "
                    "FOR EACH STATEMENT EXECUTE FUNCTION qw.noted()"),
            "");
  ASSERT_TRUE(Update());
  EXPECT_TRUE(BoxShows(*session_, "ACCESS DENIED - NOTHING WRITTEN")) << session_->Dump();
  ASSERT_TRUE(WaitForStatus(*session_, kGridPrompt));
  EXPECT_EQ(raw.Run("SELECT count(*) FROM qw.ran"), "0");
  EXPECT_EQ(raw.Run(content), before) << "nothing written";
  const CommandRun check = DumpOnServer(conninfo_, "--check");
  EXPECT_NE(check.status, 0);
  EXPECT_NE(check.out.find("FIELD.DDF: cannot open: 30,NOT A RECORD FILE (it has a trigger)"), std::string::npos)
      << check.out;
}

// The server stops and starts again while the program waits at its
// prompt: the update connects again, says so on the status line, and
// writes the edit.
TEST_F(ServerStopTest, RestartedWhileTheProgramWaitsTheUpdateConnectsAgainAndWrites) {
  ASSERT_TRUE(server_.Crash());
  ASSERT_TRUE(server_.Restart());
  ASSERT_TRUE(Update());
  ASSERT_TRUE(WaitForStatus(*session_, "CONNECTION TO THE SERVER RESTORED", kPatience));
  ASSERT_TRUE(WaitForStatus(*session_, kSelectionPrompt, kPatience)) << session_->Dump();
  ExpectWrittenAndEnd();
}

// --- A server that stops answering ------------------------------------------------------

// The bytes of /proc/PID/NAME; nullopt when it cannot be read.
std::optional<std::string> ProcFile(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The arguments and the environment of `pid`, as ps and /proc show them,
// hold `secret` nowhere; the arguments still name the server.
void ExpectPasswordHidden(pid_t pid, const std::string& secret) {
  const std::optional<std::string> arguments = ProcFile(pid, "cmdline");
  ASSERT_TRUE(arguments.has_value());
  EXPECT_NE(arguments->find("--server"), std::string::npos) << *arguments;
  EXPECT_NE(arguments->find("host="), std::string::npos) << *arguments;
  EXPECT_EQ(arguments->find(secret), std::string::npos) << *arguments;
  const std::optional<std::string> environment = ProcFile(pid, "environ");
  if (environment.has_value()) {
    EXPECT_EQ(environment->find(secret), std::string::npos) << *environment;
  } else {
    // Non-dumpable, it is closed to all but root.
    EXPECT_EQ(errno, EACCES);
    EXPECT_NE(::geteuid(), 0u);
  }
}

// While the server has not answered, the status line asks to wait; a quit
// signal ends the program with 128 + the signal, Esc with 0, as in the wait
// for a file; the terminal back either way. The password given in CONNINFO
// and in QUILLWORK_SERVER shows in neither the arguments nor the
// environment meanwhile.
TEST(SilentServer, AQuitOrEscEndsTheWaitForAServerThatNeverAnswers) {
  const std::string secret = "Pw-of-the-test";
  struct Case {
    const char* how;
    std::function<void(PtySession&, pid_t)> act;
    int status;
  };
  const Case cases[] = {
      {"SIGTERM", [](PtySession&, pid_t program) { ASSERT_EQ(::kill(program, SIGTERM), 0); }, 128 + SIGTERM},
      {"SIGHUP", [](PtySession&, pid_t program) { ASSERT_EQ(::kill(program, SIGHUP), 0); }, 128 + SIGHUP},
      {"Esc", [](PtySession& session, pid_t) { session.Send(kEsc); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    SilentServer server;
    TempDir dir;
    auto session = StartWithErrorsTo(dir.File("stderr"),
                                     {"--server", server.Conninfo("connect_timeout=600 password=" + secret)},
                                     {{"QUILLWORK_SERVER", "postgresql://ana:Adm1n/" + secret + "@/erp"}});
    ASSERT_TRUE(AwaitWhilePumping(*session, [&] { return server.TakeClient(); }, kPatience))
        << "the program never connected:\n" << session->Dump();
    ASSERT_TRUE(WaitForStatus(*session, "Please Wait.....", kPatience));
    EXPECT_EQ(session->Text(1, 1, static_cast<int>(kTitle.size())), kTitle);
    const pid_t program = session->FindProcess("quillwork", kPatience);
    ASSERT_GT(program, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectPasswordHidden(program, secret));
    c.act(*session, program);
    const auto status = session->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "still waiting:\n" << session->Dump();
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, c.status);
    ExpectTerminalRestored(*session);
    EXPECT_EQ(ReadBytes(dir.File("stderr")), "");
    for (const char* name : kNames) EXPECT_FALSE(Exists(session->WorkDirectory() + "/" + name)) << name;
  }
}

// connect_timeout still bounds the wait: the record manager inactive.
TEST(SilentServer, AServerThatNeverAnswersEndsTheStartWith3WhenConnectTimeoutRunsOut) {
  SilentServer server;
  TempDir dir;
  const std::string errors = dir.File("stderr");
  auto session = StartWithErrorsTo(errors, {"--server", server.Conninfo("connect_timeout=2")});
  ExpectInactiveEnd(*session, errors);
  EXPECT_NE(ReadBytes(errors).find("timeout expired"), std::string::npos) << ReadBytes(errors);
}

// Waits up to `timeout` for `pid` to end; kills it when it does not.
std::optional<int> WaitForChild(pid_t pid, Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(Millis(10));
  }
}

// A URI whose password holds an unencoded "/" or "@" (libpq would take
// its pieces for a host, a port and a database): every program ends with
// the record manager inactive before anything reaches the server, and its
// message quotes no piece of the password.
TEST(SilentServer, AURIThatLibpqWouldMisreadEndsEveryProgramBeforeItConnects) {
  SilentServer server;
  const std::string host = server.Conninfo().substr(5, server.Conninfo().size() - 6);
  const char* const pieces[] = {"Adm1n", "Secr3t", "Rest9"};
  const std::string uri = "postgresql://ana:Adm1n/Secr3t@Rest9@/erp?connect_timeout=600&host=" + host;
  TempDir files, dir;
  BuildSeededDictionary(files.path());
  const std::string text = dir.File("dictionary.json");
  ASSERT_EQ(RunCommand(std::string(QW_DUMP) + " --json " + ShellQuoted(files.path()) + " > " + ShellQuoted(text)).status,
            0);
  {
    SCOPED_TRACE("quillwork");
    const std::string errors = dir.File("stderr");
    auto session = StartWithErrorsTo(errors, {"--server", uri});
    ExpectInactiveEnd(*session, errors);
    for (const char* piece : pieces) EXPECT_EQ(ReadBytes(errors).find(piece), std::string::npos) << ReadBytes(errors);
  }
  for (const std::string& tool : {std::string(QW_DUMP) + " --server " + ShellQuoted(uri) + " --check",
                                  std::string(QW_LOAD) + " --server " + ShellQuoted(uri) + " " + ShellQuoted(text)}) {
    SCOPED_TRACE(tool);
    const CommandRun run = RunCommand(tool + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("the server: "), std::string::npos) << run.out;
    for (const char* piece : pieces) EXPECT_EQ(run.out.find(piece), std::string::npos) << run.out;
  }
  EXPECT_FALSE(server.TakeClient()) << "a connection was started";
}

// The tools wait for the server the same way and end on a quit as the
// signal does; their arguments show no password meanwhile, a URI's
// user-info hidden whole.
TEST(SilentServer, TheToolsEndOnAQuitWhileTheServerNeverAnswers) {
  const std::string secret = "Pw-of-the-test";
  TempDir files, dir;
  BuildSeededDictionary(files.path());
  const std::string text = dir.File("dictionary.json");
  ASSERT_EQ(RunCommand(std::string(QW_DUMP) + " --json " + ShellQuoted(files.path()) + " > " + ShellQuoted(text)).status,
            0);
  SilentServer server;
  const std::string conninfo = server.Conninfo("connect_timeout=600 password=" + secret);
  const std::string uri = "postgresql://ana:" + secret + "%2Fx@/erp?connect_timeout=600&host=" +
                          server.Conninfo().substr(5, server.Conninfo().size() - 6);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"quillwork-dump", {QW_DUMP, "--server", conninfo, "--check"}},
      {"quillwork-load", {QW_LOAD, "--server", conninfo, text}},
      {"quillwork-dump --server=", {QW_DUMP, "--check", "--server=" + conninfo}},
      {"quillwork-load --server=", {QW_LOAD, "--server=" + conninfo, text}},
      {"quillwork-dump, a URI", {QW_DUMP, "--server", uri, "--check"}},
      {"quillwork-load, a URI", {QW_LOAD, "--server", uri, text}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char*> argv;
    for (const std::string& word : c.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    const bool connected = server.TakeClient(kPatience);
    if (connected) ExpectPasswordHidden(pid, secret);
    ::kill(pid, SIGTERM);
    const std::optional<int> status = WaitForChild(pid, kPatience);
    ASSERT_TRUE(connected) << "it never connected";
    ASSERT_TRUE(status.has_value()) << "it did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
  }
}

// The path to the server stalls while an update waits inside its write
// transaction (another session holds a field's row): a quit still ends the
// program within about a second, with 128 + the signal and the terminal
// back, though the cancel request cannot reach the server; once the
// connection closes the server undoes the update.
TEST(StalledServerPath, AQuitInTheMiddleOfAnUpdateEndsTheProgramAndTheServerUndoesIt) {
  QW_REQUIRE_TEST_SERVER();
  TestSchema schema;
  {
    std::unique_ptr<engine::ServerEngine> e = schema.Connect();
    ASSERT_NE(e, nullptr);
    ASSERT_NO_FATAL_FAILURE(BuildDictionaryOnServer(*e, SeedFileRecords()));
  }
  StallingProxy proxy;
  TempDir dir;
  auto session = StartWithErrorsTo(dir.File("stderr"), {"--server", schema.Conninfo() + " host=" + proxy.Host()});
  ASSERT_TRUE(WaitForStatus(*session, kSelectionPrompt, kPatience));
  ASSERT_NO_FATAL_FAILURE(AppendALineToXField(*session));

  RawConnection holder(schema.Conninfo() + " application_name=qw_holder");
  ASSERT_EQ(holder.Run("BEGIN"), "");
  ASSERT_NE(holder.Run("SELECT id FROM \"FIELD.DDF\" WHERE substring(data from 1 for 2) = '\\x0800'::bytea "
                       "FOR UPDATE"),
            "");
  ASSERT_TRUE(StartUpdate(*session));
  RawConnection watcher;
  auto sessions = [&](const std::string& condition) {
    return watcher.Query("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE application_name = $1" + condition,
                         schema.name());
  };
  auto waitingInsideItsWrite = [&] {
    return sessions(" AND wait_event_type = 'Lock' AND backend_xid IS NOT NULL") == "1";
  };
  ASSERT_TRUE(AwaitWhilePumping(*session, waitingInsideItsWrite, kPatience))
      << "the update never waited inside its transaction:\n" << session->Dump();
  proxy.Stall();
  const pid_t program = session->FindProcess("quillwork", kPatience);
  ASSERT_GT(program, 0);
  ASSERT_EQ(::kill(program, SIGTERM), 0);
  const auto status = session->WaitExit(kPatience);
  ASSERT_TRUE(status.has_value()) << "the program did not end:\n" << session->Dump();
  EXPECT_FALSE(status->signalled);
  EXPECT_EQ(status->code, 128 + SIGTERM);
  ExpectTerminalRestored(*session);

  ASSERT_EQ(holder.Run("ROLLBACK"), "");
  proxy.Close();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (sessions("") != "0" && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(Millis(10));
  ASSERT_EQ(sessions(""), "0") << "the program's session stayed";
  const std::string conninfo = schema.Conninfo();
  EXPECT_EQ(DumpOnServer(conninfo, "--check").status, 0);
  EXPECT_TRUE(DumpRunShows(DumpOnServer(conninfo, "FILE.DDF"), "FILE.DDF", kFileLayout, SeedFileRecords()));
  EXPECT_TRUE(DumpRunShows(DumpOnServer(conninfo, "FIELD.DDF"), "FIELD.DDF", kFieldLayout, SeedFieldRecords()));
}

}  // namespace
}  // namespace qw::e2e

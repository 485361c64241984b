// The password of a connection string: where it stands is hidden in the
// string as written (the programs' arguments) and in the string as messages
// show it, and only there; holding one makes the process non-dumpable. No
// server is needed.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "engine/server/server_engine.h"
#include "test_files.h"

namespace qw::engine {
namespace {

// The settings libpq reads from `conninfo`; empty when it cannot.
std::map<std::string, std::string> Settings(const std::string& conninfo) {
  // Only settings the string itself gives end up in the map: libpq hands back its whole option
  // table, with a null value for each keyword that was not given, and those are skipped.
  // `password=''` has an empty value, not a null one, so it stays in.
  std::map<std::string, std::string> out;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  // libpq allocates the error text, so it has to be released even though nothing here reads it.
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return out;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) out[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return out;
}

// HidePassword writes over the characters in place, so it works on a copy; the caller still needs
// the string as written to compare the two readings.
std::string Hidden(const std::string& conninfo) {
  std::string text = conninfo;
  ServerEngine::HidePassword(text.data());
  return text;
}

TEST(HidePassword, OverwritesThePasswordWhereItStandsAndNothingElse) {
  struct Case {
    const char* name;
    std::string conninfo;
    std::string hidden;
  };
  const Case cases[] = {
      {"keyword form", "host=db password=on user=ana", "host=db password=** user=ana"},
      {"blanks around the equals sign", "password = on\thost=db", "password = **\thost=db"},
      {"quoted, with a blank", "password='a b' host=db", "password='***' host=db"},
      {"quoted, with escapes", R"(password='it\'s \\ x' dbname=d)", R"(password='**********' dbname=d)"},
      {"unquoted, an escaped blank", R"(password=a\ b host=db)", R"(password=**** host=db)"},
      {"given twice", "password=one password=two", "password=*** password=***"},
      {"other settings of the same text", "dbname=on password=on host=on", "dbname=on password=** host=on"},
      {"a keyword that contains it", "passfile=/x/on password=on", "passfile=/x/on password=**"},
      {"none", "host=db user=ana", "host=db user=ana"},
      {"empty", "password='' host=db", "password='' host=db"},
      {"URI", "postgresql://u:pw@h/db", "postgresql://u:**@h/db"},
      {"URI, encoded, with a port", "postgres://u:p%40w@h:5432/db?sslmode=disable",
       "postgres://u:*****@h:5432/db?sslmode=disable"},
      {"URI, query parameter", "postgresql://h/db?user=u&password=pw&port=5",
       "postgresql://h/db?user=u&password=**&port=5"},
      {"URI, both places", "postgresql://u:a@h/db?password=b", "postgresql://u:*@h/db?password=*"},
      {"URI, encoded keyword", "postgresql:///db?pass%77ord=pw", "postgresql:///db?pass%77ord=**"},
      {"URI, user alone", "postgresql://u@h/db", "postgresql://u@h/db"},
      {"URI, a port and no user", "postgresql://h:5432/on", "postgresql://h:5432/on"},
      {"unreadable: overwritten whole", "password=pw dbname", "******************"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hidden = Hidden(c.conninfo);
    EXPECT_EQ(hidden, c.hidden);
    // libpq reads the same settings from it, but for the password.
    std::map<std::string, std::string> before = Settings(c.conninfo);
    std::map<std::string, std::string> after = Settings(hidden);
    // A string libpq cannot read gives no settings to compare. Its expected text, 18 stars for 18
    // characters, was already checked above.
    if (before.empty()) continue;
    // The length comes from the hidden string's own value, since an encoded or escaped password is
    // shorter when decoded than its row of stars.
    EXPECT_EQ(after["password"], std::string(after["password"].size(), '*'));
    // The check above also passes on an empty password, so this one catches a password that
    // vanished or appeared from nowhere.
    EXPECT_EQ(after["password"].empty(), before["password"].empty());
    // The lookups with [] above add an empty password entry where there was none, so the key is
    // dropped from both maps before the rest is compared.
    before.erase("password");
    after.erase("password");
    EXPECT_EQ(after, before);
  }
}

// The text is rebuilt from the settings, not edited in place: a URI comes out in the keyword form,
// and the password precedes dbname even when it was written after it. The stars are eight whatever
// the length, so `on` and `a b` look alike. An unreadable string gives an empty text.
TEST(MaskedConninfo, ShowsEverySettingButThePassword) {
  struct Case {
    const char* name;
    std::string conninfo;
    std::string masked;
  };
  const Case cases[] = {
      {"password=on", "password=on host=connection", "password=******** host=connection"},
      {"other settings of the same text", "dbname=on password=on", "password=******** dbname=on"},
      {"URI", "postgresql://u:pw@h/db", "user=u password=******** dbname=db host=h"},
      {"quoted values", "password='a b' options='-c x=1'", "password=******** options='-c x=1'"},
      {"escapes", R"(password='it\'s' dbname='o\'k')", R"(password=******** dbname='o\'k')"},
      {"no password", "host=db", "host=db"},
      {"unreadable", "password=pw dbname", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerEngine::MaskedConninfo(c.conninfo), c.masked);
  }
}

// libpq's own words stay whole, even where they hold the password's text.
TEST(ServerConnect, AFailureMessageIsLibpqsTextUnmasked) {
  // The password `on` also occurs in "connection" and "on socket", so masking by text would garble
  // libpq's message. The socket directory does not exist, which makes the connect fail without a
  // server.
  const ServerEngine::Connected c = ServerEngine::Connect("host=/nonexistent/qw-socket-dir password=on");
  EXPECT_EQ(c.engine, nullptr);
  EXPECT_EQ(c.status, 20);
  EXPECT_NE(c.message.find("connection to server on socket \"/nonexistent/qw-socket-dir/"), std::string::npos)
      << c.message;
  EXPECT_EQ(c.message.find('*'), std::string::npos) << c.message;
}

// The dumpable flag of a child that runs `act` with PGPASSWORD as given
// (unset when null), dumpable before it (this process may not be: a test
// here connected with a password).
int DumpableAfter(const char* pgpassword, const std::function<void()>& act) {
  const pid_t child = fork();
  // The flag and the environment are changed in the child alone, so no case affects the next one
  // or the test process.
  if (child == 0) {
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    // An inherited PGPASSWORD would count as a held password, so a null argument has to remove it.
    if (pgpassword == nullptr) ::unsetenv("PGPASSWORD");
    else ::setenv("PGPASSWORD", pgpassword, 1);
    act();
    // The flag travels back as the exit code. _Exit skips exit handlers and the flushing of stdio
    // buffers copied from the parent, so the child does not repeat the test program's output.
    std::_Exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  }
  int status = 0;
  // A failed fork or wait, or a child killed by a signal, gives -1, which matches neither expected
  // flag value.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(HoldPassword, AProcessThatHoldsAPasswordIsNotDumpable) {
  qw::testing::TempDir dir;
  const std::string passfile = dir.File("pgpass");
  // The temporary stream closes at the end of this statement, so the line is on file before a
  // child reads it. The four stars match any host, port, database and user.
  std::ofstream(passfile) << "*:*:*:*:from-the-file\n";
  // libpq ignores a password file that group or others can access, and the password file case
  // would then find no password.
  ASSERT_EQ(::chmod(passfile.c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* pgpassword;
    std::string conninfo;
    bool connect;  // through Connect, not HoldPassword alone
    int dumpable;
  };
  // An empty password counts as none. The last case names a passfile that does not exist, so that
  // a password file of the user running the tests cannot supply one.
  const Case cases[] = {
      {"none", nullptr, "host=/nonexistent/qw user=u", false, 1},
      {"an empty one", "", "host=/nonexistent/qw password=''", false, 1},
      {"in the keyword form", nullptr, "host=/nonexistent/qw password=pw", false, 0},
      {"in a URI", nullptr, "postgresql://u:pw@/db?host=/nonexistent/qw", false, 0},
      {"in PGPASSWORD", "pw", "host=/nonexistent/qw", false, 0},
      {"at a connect, from the string", nullptr, "host=/nonexistent/qw password=pw", true, 0},
      {"at a connect, from the password file", nullptr, "host=/nonexistent/qw user=u passfile=" + passfile, true, 0},
      {"at a connect, without one", nullptr, "host=/nonexistent/qw user=u passfile=/nonexistent/pgpass", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpableAfter(c.pgpassword,
                            [&] {
                              // The connect fails for want of a socket directory and its result is
                              // dropped; only the flag it leaves behind counts.
                              if (c.connect) ServerEngine::Connect(c.conninfo);
                              else ServerEngine::HoldPassword(c.conninfo);
                            }),
              c.dumpable);
  }
}

}  // namespace
}  // namespace qw::engine

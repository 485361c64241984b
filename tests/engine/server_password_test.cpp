// The password of a connection string: where it stands is hidden in the
// string as written (the programs' arguments) and in the string as messages
// show it, and only there; a URI libpq would misread is not connected with;
// connecting makes the process non-dumpable first. No server is needed.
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
#include <string_view>

#include "engine/server/server_engine.h"
#include "socket_stand_ins.h"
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
    bool asRead = true;  // libpq reads a URI's user-info as its writer meant it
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
      {"keyword form, a URI's characters in it", "password=a/b@c:d host=db", "password=******* host=db"},
      {"none", "host=db user=ana", "host=db user=ana"},
      {"empty", "password='' host=db", "password='' host=db"},
      {"URI: the whole user-info", "postgresql://u:pw@h/db", "postgresql://****@h/db"},
      {"URI, encoded, with a port", "postgres://u:p%40w@h:5432/db?sslmode=disable",
       "postgres://*******@h:5432/db?sslmode=disable"},
      {"URI, encoded user and password", "postgresql://an%61:p%2Fw%3A@h/db", "postgresql://**************@h/db"},
      {"URI, query parameter", "postgresql://h/db?user=u&password=pw&port=5",
       "postgresql://h/db?user=u&password=**&port=5"},
      {"URI, both places", "postgresql://u:a@h/db?password=b", "postgresql://***@h/db?password=*"},
      {"URI, encoded keyword", "postgresql:///db?pass%77ord=pw", "postgresql:///db?pass%77ord=**"},
      {"URI, user alone", "postgresql://u@h/db", "postgresql://u@h/db"},
      {"URI, a port and no user", "postgresql://h:5432/on", "postgresql://h:5432/on"},
      {"URI, an '@' in the query and no password", "postgresql://h/db?user=me@srv",
       "postgresql://h/db?user=me@srv"},
      {"URI, an '@' in the query's password", "postgresql://h/db?password=a@b",
       "postgresql://h/db?password=***"},
      {"URI, a ':' in the password", "postgresql://ana:a:b@h/db", "postgresql://*******@h/db"},
      {"URI, a '?' in the password", "postgresql://ana:p?x=1@h/db", "postgresql://*********@h/db"},
      {"URI, a '/' in the password", "postgresql://ana:Adm1n/x@h/db", "postgresql://***********@h/db", false},
      {"URI, a '/' and a port in the password", "postgresql://ana:5432/xyz@h/db", "postgresql://************@h/db",
       false},
      {"URI, an '@' in the password", "postgresql://ana:p@ss@h/db", "postgresql://********@h/db", false},
      {"URI, '/', '@' and an encoding in the password", "postgresql://ana:a%2F/b@c@h:5/db?sslmode=disable",
       "postgresql://************@h:5/db?sslmode=disable", false},
      {"unreadable: overwritten whole", "password=pw dbname", "******************"},
      {"unreadable URI: overwritten whole", "postgresql://u:p%zz@h/db", "************************"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hidden = Hidden(c.conninfo);
    EXPECT_EQ(hidden, c.hidden);
    // libpq reads the same settings from it, but for the user-info.
    std::map<std::string, std::string> before = Settings(c.conninfo);
    std::map<std::string, std::string> after = Settings(hidden);
    if (before.empty() || !c.asRead) continue;
    // A URI's user-info is hidden as one: then a user name of asterisks.
    const bool uri = c.conninfo.rfind("postgres", 0) == 0;
    if (!uri) {
      EXPECT_EQ(after["password"].empty(), before["password"].empty());
    }
    for (const char* hiddenWithIt : {"password", "user"}) {
      if (after[hiddenWithIt] != before[hiddenWithIt]) {
        EXPECT_EQ(after[hiddenWithIt], std::string(after[hiddenWithIt].size(), '*')) << hiddenWithIt;
      }
      before.erase(hiddenWithIt);
      after.erase(hiddenWithIt);
    }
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

// A URI whose user-info libpq would read otherwise than as meant is not
// connected with: pieces of its password would be a host name, a port or a
// database, and libpq's message would quote them ("invalid integer value
// "Adm1n" for connection option "port""). The message quotes none of it.
TEST(ServerConnect, AMisreadUserInfoIsRefusedWithAMessageThatQuotesNoneOfIt) {
  struct Case {
    const char* name;
    std::string password;  // as written in the URI
  };
  const Case cases[] = {
      {"a '/'", "Adm1n/Xyz9"},
      {"a '/' after a port's digits", "5432/Secr3t"},
      {"an '@'", "Pas@Sw0rd"},
      {"'/', '@', ':' and an encoding", "Sec:r3t/Pw9%41@Rest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qw::testing::SilentServer server;
    const std::string conninfo = "postgresql://ana:" + c.password + "@/erp?host=" + server.Conninfo().substr(5, server.Conninfo().size() - 6);
    const ServerEngine::Connected connected = ServerEngine::Connect(conninfo);
    EXPECT_EQ(connected.engine, nullptr);
    EXPECT_EQ(connected.status, 20);
    EXPECT_NE(connected.message.find("cannot be read"), std::string::npos) << connected.message;
    std::string piece;
    for (char ch : c.password + "/") {
      if (std::string_view("/@:%").find(ch) == std::string_view::npos) {
        piece += ch;
        continue;
      }
      if (piece.size() >= 3) {
        EXPECT_EQ(connected.message.find(piece), std::string::npos) << connected.message;
      }
      piece.clear();
    }
    EXPECT_FALSE(server.TakeClient()) << "a connection was started";
    EXPECT_EQ(ServerEngine::MaskedConninfo(conninfo), "");
  }
}

// Percent-encoded, the same password is read as one and never quoted.
TEST(ServerConnect, AnEncodedPasswordIsReadAsOne) {
  const std::string conninfo = "postgresql://ana:Adm1n%2FXyz9%40Rest@/erp?host=/nonexistent/qw-socket-dir";
  const ServerEngine::Connected c = ServerEngine::Connect(conninfo);
  EXPECT_EQ(c.engine, nullptr);
  EXPECT_NE(c.message.find("connection to server on socket \"/nonexistent/qw-socket-dir/"), std::string::npos)
      << c.message;
  for (const char* piece : {"Adm1n", "Xyz9", "Rest"}) EXPECT_EQ(c.message.find(piece), std::string::npos) << c.message;
}

// The dumpable flag of a child that runs `act` with PGPASSWORD as given
// (unset when null), dumpable before it (this process is not: a test here
// connected); `act` answers the flag it wants told, -1 for the one after it.
int DumpableIn(const char* pgpassword, const std::function<int()>& act) {
  const pid_t child = fork();
  if (child == 0) {
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (pgpassword == nullptr) ::unsetenv("PGPASSWORD");
    else ::setenv("PGPASSWORD", pgpassword, 1);
    const int seen = act();
    std::_Exit(seen >= 0 ? seen : ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whatever the password's source, libpq may read one as it starts the
// connection: the process is non-dumpable from before then, seen while a
// server that never answers is waited for.
TEST(HoldPassword, AProcessIsNotDumpableWhileItConnects) {
  qw::testing::TempDir dir;
  const std::string passfile = dir.File("pgpass");
  std::ofstream(passfile) << "*:*:*:*:from-the-file\n";
  ASSERT_EQ(::chmod(passfile.c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* pgpassword;
    std::string more;  // of the connection string
  };
  const Case cases[] = {
      {"none", nullptr, "user=u passfile=/nonexistent/pgpass"},
      {"in the string", nullptr, "password=pw"},
      {"in PGPASSWORD", "pw", ""},
      {"from the password file", nullptr, "user=u passfile=" + passfile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qw::testing::SilentServer server;
    EXPECT_EQ(DumpableIn(c.pgpassword,
                         [&] {
                           int seen = 255;
                           ServerEngine::Connect(server.Conninfo("connect_timeout=600 " + c.more), [&] {
                             seen = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
                             return true;
                           });
                           return seen;
                         }),
              0);
  }
  // Before the string is read: one that cannot be leaves it so too.
  EXPECT_EQ(DumpableIn(nullptr,
                       [] {
                         ServerEngine::Connect("password=pw dbname");
                         return -1;
                       }),
            0);
  EXPECT_EQ(DumpableIn(nullptr, [] { return -1; }), 1);
}

}  // namespace
}  // namespace qw::engine

/*
 * Connects tests to a PostgreSQL server and gives each TestSchema object a schema of its own. The
 * availability check loads exported variables into the process environment, where libpq looks up
 * settings that a connection string leaves out, so it belongs before the first connection. A
 * schema is created and dropped over a plain connection, while the sessions a test opens through
 * it have it as their search path. SQL errors come back as text, so a test can compare them like
 * values.
 */
#include "test_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

namespace qw::testing {

bool TestServerAvailable() {
  // The static runs the lambda once and keeps either answer; later changes to the file go unseen.
  static const bool available = [] {
    const char* path = std::getenv("QW_TEST_SERVER_ENV");
    if (path == nullptr || *path == '\0') return false;
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
      const std::string prefix = "export ";
      if (line.rfind(prefix, 0) != 0) continue;
      // The first '=' splits the line, so "export A=b=c" sets A to "b=c". Quotes would stay in the
      // value.
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(prefix.size(), eq - prefix.size());
      ::setenv(name.c_str(), line.substr(eq + 1).c_str(), 1);
    }
    return true;
  }();
  return available;
}

// A failed connection is reported but does not stop the test. Notices are dropped to keep them out
// of the output.
RawConnection::RawConnection(const std::string& conninfo)
    : conn_(PQconnectdb(conninfo.c_str())) {
  if (!ok()) ADD_FAILURE() << "test server: " << PQerrorMessage(conn_);
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

RawConnection::~RawConnection() { PQfinish(conn_); }

bool RawConnection::ok() const { return PQstatus(conn_) == CONNECTION_OK; }

namespace {

// Takes over the result and clears it, after copying the value out of its memory. "" can mean a
// command, no rows, an empty value or NULL.
std::string FirstValue(PGresult* r) {
  std::string out;
  const ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    out = std::string("ERROR ") + (state ? state : "?");
  } else if (PQntuples(r) > 0 && PQnfields(r) > 0) {
    out = PQgetvalue(r, 0, 0);
  }
  PQclear(r);
  return out;
}

}  // namespace

std::string RawConnection::Run(const std::string& sql) {
  return FirstValue(PQexec(conn_, sql.c_str()));
}

std::string RawConnection::Query(const std::string& sql, const std::string& p1,
                                 const std::string& p2) {
  const char* values[] = {p1.c_str(), p2.c_str()};
  // One or two parameters are sent, so the SQL must use $1 at least.
  const int count = sql.find("$2") != std::string::npos ? 2 : 1;
  return FirstValue(PQexecParams(conn_, sql.c_str(), count, nullptr, values, nullptr,
                                 nullptr, 0));
}

TestSchema::TestSchema() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // The process id and counter keep live names apart; the random part helps against a leftover
  // schema whose process id is used again.
  name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
          std::to_string(random() % 100000);
  RawConnection raw;
  EXPECT_EQ(raw.Run("CREATE SCHEMA " + name_), "") << name_;
}

TestSchema::~TestSchema() {
  RawConnection raw;
  raw.Run("DROP SCHEMA " + name_ + " CASCADE");
}

std::string TestSchema::Conninfo() const {
  // The schema's name as application name too: a test finds its own
  // sessions by it.
  return "options='-csearch_path=" + name_ + "' application_name=" + name_;
}

std::unique_ptr<RawConnection> TestSchema::Raw() const {
  return std::make_unique<RawConnection>(Conninfo());
}

std::unique_ptr<engine::ServerEngine> TestSchema::Connect() const {
  engine::ServerEngine::Connected c = engine::ServerEngine::Connect(Conninfo());
  // A failure is recorded, yet the engine is still handed back, so callers need to check it.
  EXPECT_EQ(c.status, 0) << c.message;
  return std::move(c.engine);
}

}  // namespace qw::testing

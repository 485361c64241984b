// The server's SQLSTATEs as record-manager statuses, per kind of call. No
// server is needed.
#include <gtest/gtest.h>

#include <string>

#include "engine/server/server_status.h"

namespace qw::engine {
namespace {

// Tables of SQLSTATEs and expected answers, each walked row by row by one test. The mapping under
// test has two stages: FromServerStatement turns an SQLSTATE and the cancel flag into a general
// status, and the create, remove and open functions take that status with the same SQLSTATE and
// refine it for their kind of call. The later tables write the first stage's answer by hand, so a
// changed statement mapping does not reach them by itself and their statement column must be kept
// in step.
struct StatementCase {
  const char* sqlstate;
  // Decides between two answers for 57014: kInterrupted when true, kStatementTimeout when false.
  // The 08000 row sets it too, to show that a lost connection stays kServerError.
  bool cancelled;  // by the engine's interrupt check
  Status status;
  bool endsSession;
};

TEST(ServerStatusTest, AFailedStatementAnswersTheStatusOfItsSqlstate) {
  // The "5" row is shorter than the five characters of an SQLSTATE, so the mapping must take a
  // code of any length and still answer kIoError.
  const StatementCase cases[] = {
      {"23505", false, status::kDuplicateKey, false},
      {"40001", false, status::kRecordInUse, false},
      {"40P01", false, status::kRecordInUse, false},
      {"55P03", false, status::kFileInUse, false},
      // A cancel is the user's interrupt only when the engine sent it.
      {"57014", true, status::kInterrupted, false},
      {"57014", false, status::kStatementTimeout, false},
      {"25006", false, status::kAccessDenied, false},
      {"42501", false, status::kAccessDenied, false},
      {"53100", false, status::kDiskFull, false},
      {"22021", false, status::kBadFileName, false},
      {"42602", false, status::kBadFileName, false},
      {"42622", false, status::kBadFileName, false},
      {"3F000", false, status::kDirectoryError, false},
      {"42P01", false, status::kNotRecordFile, false},
      {"42703", false, status::kNotRecordFile, false},
      {"42804", false, status::kNotRecordFile, false},
      // The session is gone after these, cancelled or not.
      {"08006", false, status::kServerError, true},
      {"08000", true, status::kServerError, true},
      {"57P01", false, status::kServerError, true},
      {"57P05", false, status::kServerError, true},
      // Codes of no meaning here, and none at all.
      {"22P02", false, status::kIoError, false},
      {"42P07", false, status::kIoError, false},
      {"5", false, status::kIoError, false},
      {"", true, status::kIoError, false},
  };
  for (const StatementCase& c : cases) {
    // EXPECT_EQ does not stop the loop, so one run can report several rows; the trace tells which
    // row each failure belongs to.
    SCOPED_TRACE(std::string("sqlstate '") + c.sqlstate + "', cancelled " + (c.cancelled ? "yes" : "no"));
    EXPECT_EQ(FromServerStatement(c.sqlstate, c.cancelled), c.status);
    // EndsSession sees the SQLSTATE alone, so a cancel can't change whether the session counts as
    // gone.
    EXPECT_EQ(EndsSession(c.sqlstate), c.endsSession);
  }
}

// Both inputs are needed because the status alone is too coarse: 42P01 and 42703 both arrive as
// kNotRecordFile, yet the remove check must answer them differently.
struct CallCase {
  Status statement;  // as FromServerStatement answered
  const char* sqlstate;
  Status status;
};

TEST(ServerStatusTest, AFailedCreateIsACreateErrorUnlessItsCauseIsOneTheUserCanMend) {
  // Causes such as a full disk or denied access pass through unchanged, while kDuplicateKey,
  // kNotRecordFile and kIoError fold into kCreateIoError.
  const CallCase cases[] = {
      {status::kIoError, "42P07", status::kCreateIoError},  // the name is taken
      {status::kServerError, "", status::kServerError},
      {status::kInterrupted, "57014", status::kInterrupted},
      {status::kAccessDenied, "42501", status::kAccessDenied},
      {status::kDiskFull, "53100", status::kDiskFull},
      {status::kBadFileName, "42622", status::kBadFileName},
      {status::kDirectoryError, "3F000", status::kDirectoryError},
      {status::kDuplicateKey, "23505", status::kCreateIoError},
      {status::kFileInUse, "55P03", status::kFileInUse},  // another client's create runs
      {status::kNotRecordFile, "42P01", status::kCreateIoError},
      {status::kIoError, "", status::kCreateIoError},
  };
  for (const CallCase& c : cases) {
    // The status prints as a number, which works only while Status converts implicitly to an
    // arithmetic type.
    SCOPED_TRACE(std::string("sqlstate '") + c.sqlstate + "', statement " + std::to_string(c.statement));
    EXPECT_EQ(FromServerCreate(c.statement, c.sqlstate), c.status);
  }
}

TEST(ServerStatusTest, ACreateThatWaitedForAnotherClientsCreateIsInUseWhereTheNameIsTakenOrTheWaitRanOut) {
  // Only the 42P07 row differs from the plain create above: kCreateIoError there, kFileInUse here.
  // The other rows hold that the wait changes nothing else.
  const CallCase cases[] = {
      {status::kIoError, "42P07", status::kFileInUse},
      {status::kFileInUse, "55P03", status::kFileInUse},
      {status::kServerError, "", status::kServerError},
      {status::kAccessDenied, "42501", status::kAccessDenied},
      {status::kDuplicateKey, "23505", status::kCreateIoError},
      {status::kIoError, "", status::kCreateIoError},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(std::string("sqlstate '") + c.sqlstate + "', statement " + std::to_string(c.statement));
    EXPECT_EQ(FromServerCreate(c.statement, c.sqlstate, true), c.status);
  }
}

TEST(ServerStatusTest, TheLockCheckOfARemoveFindsNoFileWhereThereIsNoCatalog) {
  // A missing table (42P01) becomes kFileNotFound, but a missing column (42703) stays
  // kNotRecordFile. 3F000 keeps kDirectoryError here, unlike at open.
  const CallCase cases[] = {
      {status::kNotRecordFile, "42P01", status::kFileNotFound},
      {status::kNotRecordFile, "42703", status::kNotRecordFile},
      {status::kServerError, "", status::kServerError},
      {status::kFileInUse, "55P03", status::kFileInUse},
      {status::kDirectoryError, "3F000", status::kDirectoryError},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(std::string("sqlstate '") + c.sqlstate + "', statement " + std::to_string(c.statement));
    EXPECT_EQ(FromServerRemoveCheck(c.statement, c.sqlstate), c.status);
  }
}

TEST(ServerStatusTest, TheCatalogReadAtOpenFindsNoFileWhereThereIsNoSchemaAndAsksWhereThereIsNoCatalog) {
  struct OpenCase {
    Status statement;
    const char* sqlstate;
    Status status;
    // Tells apart the two ways to kFileNotFound: true for 42P01, false for 3F000, where the schema
    // itself is missing.
    bool noCatalog;
  };
  const OpenCase cases[] = {
      {status::kNotRecordFile, "42P01", status::kFileNotFound, true},
      {status::kDirectoryError, "3F000", status::kFileNotFound, false},
      {status::kNotRecordFile, "42703", status::kNotRecordFile, false},
      {status::kBadFileName, "42602", status::kBadFileName, false},
      {status::kServerError, "", status::kServerError, false},
      {status::kInterrupted, "57014", status::kInterrupted, false},
      {status::kAccessDenied, "42501", status::kAccessDenied, false},
      {status::kFileInUse, "55P03", status::kFileInUse, false},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(std::string("sqlstate '") + c.sqlstate + "', statement " + std::to_string(c.statement));
    const OpenCheckFailure failed = FromServerOpenCheck(c.statement, c.sqlstate);
    EXPECT_EQ(failed.status, c.status);
    EXPECT_EQ(failed.noCatalog, c.noCatalog);
  }
}

}  // namespace
}  // namespace qw::engine

// The two places quillwork keeps a dictionary, for the end-to-end cases that
// run on both: record files in a directory of the test's own, or tables in a
// schema of the test server of the test's own (quillwork --server). The
// program is started, and its dictionary built, dumped and checked, the same
// way on either, so a case is written once and runs as Local and as Server.
//
// The server cases need the server fixture (test_server.h): without it they
// skip.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_dictionary.h"
#include "engine_backends.h"
#include "test_server.h"

namespace qw::e2e {

enum class Backend { kLocal, kServer };

// The cases' names end in /Local or /Server: the ctest entries of the
// server cases pick them by it.
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kServer ? "Server" : "Local";
}

inline const auto kBothBackends = ::testing::Values(Backend::kLocal, Backend::kServer);

inline void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::kServer ? "Server" : "Local"); }

// Skips a server case when the server fixture is absent.
#define QW_REQUIRE_BACKEND(backend)                                                      \
  do {                                                                                   \
    if ((backend) == ::qw::e2e::Backend::kServer && !::qw::testing::TestServerAvailable()) { \
      GTEST_SKIP() << "no test server: run through ctest, whose server fixture starts one";  \
    }                                                                                    \
  } while (0)

// One word for the shell.
inline std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// quillwork-dump on the server `conninfo` names: `arguments` (a table, or
// --check) as shell words, standard error joined.
inline CommandRun DumpOnServer(const std::string& conninfo, const std::string& arguments) {
  return RunCommand(std::string(QW_DUMP) + " --server " + ShellQuoted(conninfo) + " " + arguments + " 2>&1");
}

// The same dictionary written straight through the server engine, as
// tables of the schema.
inline void BuildDictionaryOnServer(engine::ServerEngine& e, const std::vector<std::string>& files) {
  BuildDictionaryWith(e, [](const char* name) { return std::string(name); }, files);
}

// Where one case keeps its dictionary: a fresh directory, or a fresh schema
// on the test server (dropped at the end). REQUIRES for the server: the
// fixture is there (QW_REQUIRE_BACKEND).
class DictionaryPlace {
 public:
  explicit DictionaryPlace(Backend backend) : backend_(backend) {
    if (OnServer()) {
      schema_ = std::make_unique<qw::testing::TestSchema>();
    } else {
      dir_ = std::make_unique<qw::testing::TempDir>();
    }
  }

  bool OnServer() const { return backend_ == Backend::kServer; }
  // The connection string of the schema (server only).
  std::string Conninfo() const { return schema_->Conninfo(); }
  // The directory (local only).
  const std::string& Directory() const { return dir_->path(); }

  // quillwork on this dictionary with its clock running on from `dateTime`:
  // in the directory, or with --server in a directory of the session's own.
  std::unique_ptr<PtySession> Start(const std::string& dateTime) const {
    if (!OnServer()) return StartQuillworkIn(dir_->path(), dateTime);
    SessionOptions options;
    options.argv = UnderFakeTime(dateTime, kQuillwork);
    options.argv.push_back("--server");
    options.argv.push_back(Conninfo());
    return std::make_unique<PtySession>(options);
  }

  // The dictionary file `name` (FILE.DDF ...): a record file of the
  // directory, or a table of the schema.
  bool Exists(const std::string& name) const {
    if (!OnServer()) return qw::testing::Exists(dir_->File(name));
    auto raw = schema_->Raw();
    return raw->Query("SELECT pg_catalog.to_regclass(pg_catalog.format('%I.%I', $1::text, $2::text)) IS NOT NULL",
                      schema_->name(), name) == "t";
  }

  // quillwork-dump shows the file `name` with `layout` and exactly
  // `records` (see DumpShows).
  ::testing::AssertionResult Shows(const std::string& name, const std::string& layout,
                                   const std::vector<std::string>& records) const {
    if (!OnServer()) return DumpShows(dir_->File(name), layout, records);
    return DumpRunShows(DumpOnServer(Conninfo(), ShellQuoted(name)), name + " on the server", layout, records);
  }

  // How many of the programs on this schema wait for a row that another
  // transaction holds (server only; 0 for files).
  int RowWaiters() const {
    if (!OnServer()) return 0;
    auto raw = schema_->Raw();
    return std::stoi(raw->Query("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE application_name = $1 "
                                "AND wait_event_type = 'Lock' AND wait_event IN ('transactionid', 'tuple')",
                                schema_->name()));
  }

  // quillwork-dump --check of the dictionary.
  CommandRun Check() const {
    if (!OnServer()) return CheckDictionary(dir_->path());
    return DumpOnServer(Conninfo(), "--check");
  }
  // The check with the key segments: status 3 and a line for each stale one.
  CommandRun CheckKeys() const {
    if (!OnServer()) return RunCommand(std::string(QW_DUMP) + " --check --keys '" + dir_->path() + "' 2>&1");
    return DumpOnServer(Conninfo(), "--check --keys");
  }

  // The error log the program `session` (started by Start) keeps: in the
  // dictionary's directory, or in the directory it runs in.
  std::string ErrorLog(const PtySession& session) const {
    return (OnServer() ? session.WorkDirectory() : dir_->path()) + "/ERRORS.ERR";
  }

  // The three files holding `files` and the seed fields and index segments.
  void Build(const std::vector<std::string>& files) const {
    if (!OnServer()) {
      BuildDictionary(dir_->path(), files);
      return;
    }
    std::unique_ptr<engine::ServerEngine> e = schema_->Connect();
    ASSERT_NE(e, nullptr);
    BuildDictionaryOnServer(*e, files);
  }
  void BuildSeeded() const { Build(SeedFileRecords()); }

 private:
  Backend backend_;
  std::unique_ptr<qw::testing::TempDir> dir_;
  std::unique_ptr<qw::testing::TestSchema> schema_;
};

}  // namespace qw::e2e

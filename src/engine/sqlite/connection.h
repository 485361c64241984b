// The process's one SQLite connection and the record files attached to it.
//
// The first file opened is the connection's main database and every further
// one is attached: a commit that touched several of them then goes through
// SQLite's super-journal, which needs a main database that is a real file.
// When the main file closes while others stay open, the connection is made
// again on the remaining files (never inside a transaction: closes are
// refused there).
//
// Each file runs in a rollback journal with full syncs, so a commit that
// answered is on disk, and a process killed at any point leaves a journal
// that the next reader rolls back. Cache spill is off, so a file is written
// only while its transaction commits, after its page 1 is in the journal
// (see hot_journal.h). Each transaction's first write of a file sets the
// file's stamp (see hot_journal.h); a write outside a transaction runs in
// one of its own for that.
//
// A file that only read-only blocks have open is attached read-only in
// SQLite's terms too: SQLite then never rolls back its journal, and answers
// SQLITE_READONLY_ROLLBACK instead.
//
// Every wait for a lock and every statement asks the interrupt check: a
// statement it stops answers SQLITE_INTERRUPT, a wait it stops SQLITE_BUSY,
// and TakeInterrupted tells the two apart from other failures.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/layout.h"

namespace qw::engine {

// The journal mode and sync level of every record file. A truncated journal
// is synced before the commit answers, so it is as safe as a deleted one, and
// it spares a directory update per commit and a journal read per query.
inline constexpr char kJournalMode[] = "truncate";
inline constexpr char kSynchronous[] = "full";
// Pages kept in memory per file, in KiB (SQLite's negative cache_size).
inline constexpr int kCacheKiB = 65536;

// The statements the engine runs on a file; those from kEqual on exist once
// per key.
enum class Sql {
  kInsert,
  kUpdate,
  kDelete,
  kLockForWrite,
  kStampOpen,
  kStamp,
  kReadIds,
  kRaiseIdMark,
  kEqual,
  kGreater,
  kGreaterOrEqual,
  kLast,
  kNextSame,
};

// One record file open in this process, shared by every position block that
// opened it.
struct OpenFile {
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;     // as opened; the connection reopens it by this name
  int lockFd = -1;      // holds the flock; closed only once SQLite let go
  bool exclusive = false;
  int blocks = 0;       // position blocks that have it open
  std::uint32_t formatVersion = 0;  // from its header
  Layout layout;
  bool attachReadOnly = false;  // attach it read-only (only read-only blocks)
  // The highest id an Insert here gave: one that an Abort undid stays taken
  // for this process's positions, which may still hold it.
  std::int64_t highestGiven = 0;

  // Set by the connection.
  std::string schema;   // "main" or the attached name
  bool readOnly = false;  // SQLite could open it for reading only
  bool touched = false;   // write-locked by the running transaction
  bool stamped = false;   // the running transaction has set its stamp
  // While the running transaction holds the write lock (nobody else writes
  // then): rec's highest id and the id mark (see schema.h), once read.
  bool idsKnown = false;
  std::int64_t highestId = 0;
  std::int64_t idMark = 0;
  std::vector<sqlite3_stmt*> statements;  // prepared on first use
};

// The SQL text of statement `which` (on key `key` from kEqual on) for `file`.
// The reads give id, data and every key column (k0, k1, ...).
std::string StatementText(const OpenFile& file, Sql which, int key);

// True when column `column` of the row `statement` stands on is a blob of
// exactly `bytes`.
inline bool ColumnHolds(sqlite3_stmt* statement, int column,
                        const std::string& bytes) {
  const void* data = sqlite3_column_blob(statement, column);
  return data != nullptr &&
         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)) ==
             bytes.size() &&
         std::memcmp(data, bytes.data(), bytes.size()) == 0;
}

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Makes `file` reachable through the connection, opening the connection on
  // it when it is the first. SQLite's result code.
  int Attach(OpenFile& file);
  // Lets `file` go: finalizes its statements and detaches it (or makes the
  // connection again without it). SQLite's result code; the file is gone
  // from the connection even when it is not SQLITE_OK.
  int Detach(OpenFile& file);

  // The statement `which` for `file`, prepared on first use and kept. SQLite's
  // result code; `out` is set on SQLITE_OK.
  int Prepare(OpenFile& file, Sql which, int key, sqlite3_stmt*& out);

  // Runs SQL text without results to read. SQLite's result code.
  int Exec(const std::string& sql);
  // Rolls the running transaction back, without asking the interrupt check:
  // a quit must not keep a transaction alive.
  int Rollback();

  // Closes the connection and lets every file go.
  void CloseAll();

  sqlite3* db() const { return db_; }
  // A transaction is running on the connection (SQLite is out of autocommit).
  bool InTransaction() const {
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
  }
  std::size_t files() const { return files_.size(); }
  // How many files the connection can hold.
  std::size_t capacity() const;

  void SetBusyTimeout(int milliseconds);

  // The check asked while SQLite works or waits; empty for none. It must
  // not throw (a throw counts as true).
  void SetInterruptCheck(std::function<bool()> check) { interruptCheck_ = std::move(check); }
  // The check installed, no longer asked.
  std::function<bool()> TakeInterruptCheck() { return std::exchange(interruptCheck_, {}); }
  // True once when the check stopped a statement or a wait since the last
  // call.
  bool TakeInterrupted();

 private:
  int AttachOne(OpenFile& file);
  int Configure(OpenFile& file);
  void Finalize(OpenFile& file);
  void InstallHandlers();
  bool AskInterrupt();
  static int OnProgress(void* connection);
  static int OnBusy(void* connection, int count);

  sqlite3* db_ = nullptr;
  std::vector<OpenFile*> files_;  // files_[0] is the main database
  int busyTimeoutMs_ = 0;
  unsigned nextSchema_ = 1;
  std::function<bool()> interruptCheck_;
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point busySince_;
};

// The name to give SQLite for `path`: SQLite reads names that begin with
// "file:" as URIs.
std::string SqliteFileName(const std::string& path);

// The URI that opens `path` read-only.
std::string ReadOnlyUri(const std::string& path);

// Statements a progress check waits between asks of the interrupt check.
inline constexpr int kProgressSteps = 1000;

}  // namespace qw::engine

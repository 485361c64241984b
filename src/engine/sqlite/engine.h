// The record manager engine on SQLite files (the contract of every engine
// is in record_engine.h). A record file is one SQLite database at the path
// the caller names; the engine reads and writes it only through SQLite and
// tells its own files from any other by marks in the database header.
//
// The engine is one per process: one SQLite connection, with the first open
// file as its main database and every other open file attached to it, in a
// rollback journal. So a transaction covers every file the process has open
// and SQLite commits it to all of them at once. Between operations the
// connection holds no lock; the lock of an open is a flock on its file,
// shared or (mode -4) exclusive.
//
// Open proves a file whole before anything else reads it: a file of up to
// kWholeCheckBytes has every page, index entry and key column checked (its
// indexes agree with its rows, each row's key columns with the keys in its
// record bytes); a larger one only the structure of its b-trees. Every read
// then checks the key column it used against the record it found and that
// it lies where it was asked for (equal, greater, after the position), so
// a walk with Get Next moves strictly forward in key order or stops with
// kIoError: no damage makes it revisit a record.
//
// Only regular files are opened, as record files and as journals (SQLite's
// file layer refuses every other kind at once; nothing waits on a FIFO).
//
// A journal that a killed writer left (hot) is judged before SQLite may roll
// it back: it must have been written for this file at this age, by the
// write that made the file as it is (see hot_journal.h). A read-only open
// never changes a file: it does not finish an unfinished write (answers
// kUnfinishedWrite) and removes no left-over super-journal.
//
// A child made by fork starts with an engine of its own, with no file open;
// it must not use the files its parent had open through the inherited state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/layout.h"
#include "engine/record_engine.h"
#include "engine/status.h"

namespace qw::engine {

// Files up to this size are proven whole at Open. The check costs about
// 15 ms a MiB (0.27 s for 100,000 records of 32 bytes, 18 MiB; 0.3 ms for
// a dictionary file of 32 KiB), so even at the limit it ends well inside
// the busy timeout that its read lock keeps other programs' commits
// waiting for.
inline constexpr long long kWholeCheckBytes = 24ll << 20;

class Engine final : public RecordEngine {
 public:
  // The process's engine, started on first use. nullptr when SQLite cannot be
  // started.
  static Engine* Process();

  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // `path` is the file's path. kCreateIoError also when the path cannot be
  // written; kDirectoryError no such directory; kBadFileName a path SQLite
  // cannot take (see vfs.h).
  Status Create(const std::string& path, const char* creation, std::uint16_t length) override;

  // kBadFileName also for an existing file at a path SQLite cannot take
  // (see vfs.h). kNotRecordFile also for a foreign, truncated or damaged
  // file, one that is not a regular file, or one whose journal is not a
  // regular file or is hot and not this file's (the file and the journal
  // are left as they were); kUnfinishedWrite read-only `mode` and the file
  // has an unfinished write (a hot journal: a normal open finishes it, by
  // rolling it back); kTooManyFiles too many files.
  //
  // A hot journal without page 1 in it (its write never reached the file)
  // is renamed to its name and "-aside" by a normal open, which then goes
  // on. While only read-only blocks have a file open, SQLite has it
  // read-only too: a write that another program leaves unfinished then
  // makes Get answer kUnfinishedWrite, until an open that may write
  // finishes it.
  Status Open(Block& block, const std::string& path, std::int8_t mode) override;

  const OpenFault& LastOpenFault() const override;

  // Removes the file at `path` and the journal beside it (a record file
  // that this process created).
  Status Remove(const std::string& path) override;

  Status Close(Block& block) override;
  Status Insert(Block& block, const char* record, std::uint16_t length,
                std::int8_t key) override;
  Status Update(Block& block, const char* record, std::uint16_t length) override;
  Status Delete(Block& block) override;

  // kIoError also when what the index gave is not the record it describes,
  // or not in key order (the position stays); kUnfinishedWrite a read-only
  // file met an unfinished write.
  Status Get(Find how, Block& block, char* buffer, std::uint16_t& length,
             std::string& key, std::int8_t keyNumber) override;

  // A write transaction takes a file's write lock before its first read of
  // that file (waiting for the busy timeout, then kFileInUse), so nothing it
  // has read can change under it before it commits; callers that touch the
  // same files first in one order cannot deadlock. A read transaction takes no
  // write lock: it sees one committed state of every file it reads. Its read
  // locks keep other programs' commits waiting, so it must be short.
  Status Begin(TransactionMode mode = TransactionMode::kWrite) override;
  // kFileInUse a file stays locked by another process (the transaction goes
  // on; End or Abort again); kInterrupted the interrupt check stopped the
  // wait for such a file (the transaction goes on too).
  Status End() override;
  Status Abort() override;
  Running RunningTransaction() const override;

  Status Describe(const Block& block, Layout& layout) const override;

  // kAccessDenied also when SQLite could open the file for reading only.
  Status CheckWritable(const Block& block) override;

  void SetBusyTimeout(int milliseconds) override;

  // SQLite asks the check every thousand steps of its work and between the
  // short sleeps (at most 50 ms) of a wait for a lock: any call that
  // reaches SQLite may answer kInterrupted (Open, Insert, Update, Delete,
  // Get, End; in practice Open's check and the waits, the only long ones). A
  // write stopped inside a transaction undoes it (End then answers
  // kTransactionError), a commit
  // stopped while waiting may be ended with Abort. Abort and the engine's
  // end never ask it. The check must be cheap; a throw counts as true and
  // goes no further.
  void SetInterruptCheck(std::function<bool()> check) override;
  std::function<bool()> TakeInterruptCheck() override;

 private:
  Engine();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qw::engine

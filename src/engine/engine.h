// The record manager engine. A record file is one SQLite database at the
// path the caller names; the engine reads and writes it only through SQLite
// and tells its own files from any other by marks in the database header.
//
// The engine is one per process: one SQLite connection, with the first open
// file as its main database and every other open file attached to it, in a
// rollback journal. So a transaction covers every file the process has open
// and SQLite commits it to all of them at once. Between operations the
// connection holds no lock, so other processes share the files; each open
// also takes a flock on its file, shared or (mode -4) exclusive, which is how
// exclusive opens keep every other open out.
//
// Outside a transaction every write is committed before it answers 0. A file
// that another process has locked is retried for the busy timeout, then
// answers 85.
//
// Open proves a file whole before anything else reads it: a file of up to
// kWholeCheckBytes has every page, index entry and key column checked (its
// indexes agree with its rows, each row's key columns with the keys in its
// record bytes); a larger one only the structure of its b-trees. Every read
// then checks the key column it used against the record it found and that
// it lies where it was asked for (equal, greater, after the position), so
// a walk with Get Next moves strictly forward in key order or stops with 2:
// no damage makes it revisit a record.
//
// Only regular files are opened, as record files and as journals (SQLite's
// file layer refuses every other kind at once; nothing waits on a FIFO).
//
// A journal that a killed writer left (hot) is judged before SQLite may roll
// it back: it must have been written for this file at this age (see
// hot_journal.h). A read-only open never changes a file: it does not finish
// an unfinished write (answers 96) and removes no left-over super-journal.
//
// Thread rules: one thread. A child made by fork starts with an engine of its
// own, with no file open; it must not use the files its parent had open
// through the inherited state.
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

  // Creates an empty record file at `path` from a creation layout of `length`
  // bytes. The file appears complete or not at all; an existing path is never
  // touched. Answers 0; a fault of the creation layout (see ParseCreateSpec); 11 bad name;
  // 25 the path exists or cannot be written; 35 no such directory; 46 no
  // permission; 18 disk full; 41 inside a transaction.
  Status Create(const std::string& path, const char* creation, std::uint16_t length) override;

  // Opens the record file at `path` in `mode` and writes the open into
  // `block`, with no position yet. Answers 0; 12 no such file; 11 bad name;
  // 30 not a record file (foreign, truncated or damaged, not a regular
  // file, or its journal is not a regular file or is hot and not this
  // file's; the file and the journal are left as they were); 96 read-only
  // `mode` and the file has an unfinished write (a hot journal: a normal
  // open finishes it, by rolling it back); 85 exclusively open elsewhere,
  // or open elsewhere when `mode` is exclusive; 95 interrupted; 88 unknown
  // mode; 23 `block` is already open; 47 too many files; 41 inside a
  // transaction. LastOpenFault names the file at fault.
  //
  // A hot journal without page 1 in it (its write never reached the file)
  // is renamed to its name and "-aside" by a normal open, which then goes
  // on. While only read-only blocks have a file open, SQLite has it
  // read-only too: a write that another program leaves unfinished then
  // makes Get answer 96, until an open that may write finishes it.
  Status Open(Block& block, const std::string& path, std::int8_t mode) override;

  // Why the last Open that did not answer 0 failed; status 0 and no path
  // after one that did.
  const OpenFault& LastOpenFault() const override;

  // Removes the file at `path` and the journal beside it (only for a record
  // file that this process created and that no block has open). 0; 12 no
  // such file; 41 inside a transaction.
  Status Remove(const std::string& path) override;

  // Closes the open of `block`. 0; 3 not open; 41 inside a transaction.
  Status Close(Block& block) override;

  // Inserts `record` (`length` must be the record length) and makes it the
  // current record of `block` for key `key`. 0; 5 a unique key already has
  // the value; 6 no such key; 22 wrong length; 46 read-only open; 2 the
  // file is damaged.
  Status Insert(Block& block, const char* record, std::uint16_t length,
                std::int8_t key) override;

  // Replaces the current record of `block`. 0; 8 no current record;
  // 22 wrong length; 10 a key that is not modifiable changes; 5 a unique key
  // already has the new value; 80 the record changed or went away since this
  // block read it; 46 read-only open; 2 the file is damaged.
  Status Update(Block& block, const char* record, std::uint16_t length) override;

  // Deletes the current record of `block`; the position stays where it was,
  // so Get Next goes on with the record that followed. 0; 8 no current
  // record; 80 changed or gone since read; 46 read-only open; 2 the file
  // is damaged.
  Status Delete(Block& block) override;

  // Reads a record into `buffer` (`length` in: its size; out: the record
  // length) and its key value into the first bytes of `key`; the record
  // becomes current and the position moves to it. kEqual, kGreater and
  // kGreaterOrEqual take the key value from the first bytes of `key`.
  // Answers 0; 4 no equal record; 9 nothing greater, an empty file or the
  // end of the key (kNext keeps its position then, the others lose theirs);
  // 6 no such key; 8 kNext without a position; 7 kNext on another key than
  // the position's; 21 `key` shorter than the key; 22 `buffer` shorter than
  // the record; 2 the file is damaged (what the index gave is not the
  // record it describes, or not in key order; the position stays); 96 a
  // read-only file met an unfinished write.
  Status Get(Find how, Block& block, char* buffer, std::uint16_t& length,
             std::string& key, std::int8_t keyNumber) override;

  // Begins a transaction over every open file: every operation until End or
  // Abort belongs to it. 0; 37 one is already running.
  //
  // A write transaction takes a file's write lock before its first read of
  // that file (waiting for the busy timeout, then 85), so nothing it has
  // read can change under it before it commits; callers that touch the
  // same files first in one order cannot deadlock. A read transaction takes
  // no write lock: it sees one committed state of every file it reads and
  // answers 46 to Insert, Update and Delete. Its read locks keep other
  // programs' commits waiting, so it must be short.
  Status Begin(TransactionMode mode = TransactionMode::kWrite) override;
  // Commits the transaction to every file it touched at once. 0; 39 none is
  // running; 85 a file stays locked by another process (the transaction goes
  // on; End or Abort again); 95 the interrupt check stopped the wait for
  // such a file (the transaction goes on too); 36 an earlier failure
  // already undid it (it is over now).
  Status End() override;
  // Undoes the transaction in every file. 0; 39 none is running.
  Status Abort() override;

  // The layout of the file open in `block`. 0; 3 not open.
  Status Describe(const Block& block, Layout& layout) const override;

  // How long an operation waits for a file another process has locked.
  void SetBusyTimeout(int milliseconds) override;

  // A check that SQLite asks every thousand steps of its work and between
  // the short sleeps (at most 50 ms) of a wait for a lock; nullptr (the
  // start) for none. When it answers true the call stops and answers 95
  // (any call that reaches SQLite: Open, Insert, Update, Delete, Get, End;
  // in practice Open's check and the waits, the only long ones): a write
  // stopped inside a transaction undoes it (End then answers 36), a commit
  // stopped while waiting may be ended with Abort. Abort and the engine's
  // end never ask it. The check must be cheap; a throw counts as true and
  // goes no further.
  void SetInterruptCheck(bool (*check)()) override;

 private:
  Engine();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qw::engine

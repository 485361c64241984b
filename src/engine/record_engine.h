// What every record-manager engine does: the face the call layer and the
// tools see, whether the record files are SQLite files on this machine
// (sqlite/engine.h) or tables on a PostgreSQL server
// (server/server_engine.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/layout.h"
#include "engine/status.h"

namespace qw::engine {

// The caller's position block: what Open writes there identifies the open
// file and this block's position to every later call.
using Block = std::array<char, 128>;

// Open modes.
inline constexpr std::int8_t kNormalMode = 0;
inline constexpr std::int8_t kReadOnlyMode = -2;
inline constexpr std::int8_t kExclusiveMode = -4;

// How Get finds its record.
enum class Find {
  kEqual,           // the first record whose key equals the key buffer's value
  kGreater,         // the first record whose key is greater
  kGreaterOrEqual,  // the first record whose key is equal or greater
  kLast,            // the last record in key order
  kNext,            // the record after the current position, same key
};

// kCreate: a write transaction in which an engine that can (the server's)
// also creates and opens files, which are there only once it commits; the
// others take it as kWrite.
enum class TransactionMode { kWrite, kRead, kCreate };

inline constexpr int kDefaultBusyTimeoutMs = 1000;

// One write of a batch (RecordEngine::RunBatch).
enum class BatchWrite { kInsert, kUpdate, kDelete };

// A request of a batch and, once run, its status. An Insert is the Insert
// call's. An Update or a Delete names its record by a key's value: the
// record a Get Equal on key `key` with `value` would find (the first of
// equal values of a key with duplicates), then updated or deleted as
// through that Get's position.
struct BatchRequest {
  BatchWrite write = BatchWrite::kInsert;
  Block* block = nullptr;
  // Insert, Update: the record written.
  std::string record;
  // Insert: the key the position goes to. Update, Delete: the key whose
  // value names the record.
  std::int8_t key = 0;
  // Update, Delete: the key's value as a key buffer holds it (its first
  // bytes count).
  std::string value;
  // Update: the record as the caller read it (required). Delete: the same,
  // or empty for whatever record has the value.
  std::string asRead;
  Status status = status::kNotRun;
};

// What the last Open that failed found at fault.
struct OpenFault {
  Status status = status::kOk;
  // The file at fault, named as the caller named it: the name given to
  // Open, or that name and "-journal" when its journal is at fault.
  std::string path;
  // The journal is at fault: not a regular file, or hot and not written
  // for this file at this age. Open answered kNotRecordFile then.
  bool journal = false;
  // What the open found, in words, where the status alone does not say
  // (the record a check found at fault); empty when nothing more.
  std::string finding;
};

// The contract of both engines: a status means on both what it means here.
// Each engine's header adds only what is its own: what a record file is
// there, its locks and transactions, and what its statuses mean beyond
// these.
//
// Every call through a position block answers kNotOpen when the block holds
// no open of this engine (never opened, closed since, or a copy of a closed
// one). Each open holds a lock on its file that other programs' opens see:
// shared, or exclusive in mode -4, which keeps every other open out.
// Between operations nothing else is locked, so other programs share the
// files. Outside a transaction every write is committed before it answers
// kOk. A record operation or a commit that meets a lock another program
// holds waits for the busy timeout, then answers kFileInUse (an Open does
// not wait for an open elsewhere); a call that the interrupt check stops
// answers kInterrupted. Once a failure has undone the running transaction,
// every later operation of it answers kTransactionError, and End
// kTransactionError ends it.
//
// Thread rules: one thread per engine.
class RecordEngine {
 public:
  virtual ~RecordEngine() = default;

  // Creates the empty record file `name` from a creation layout of `length`
  // bytes; it appears complete or not at all, and an existing file of that
  // name (a record file or not) is never touched. Answers kOk; a fault of
  // the creation layout (see ParseCreateSpec); kBadFileName bad name;
  // kCreateIoError the name is taken; kDirectoryError where it would go is
  // gone; kAccessDenied no permission; kDiskFull disk full;
  // kOpenCloseInTransaction inside a transaction (but a kCreate one where
  // the engine's header says so).
  virtual Status Create(const std::string& name, const char* creation, std::uint16_t length) = 0;
  // Removes the record file `name`, which no block of this engine has open
  // (for a start that created it and failed before it was filled). kOk;
  // kFileNotFound there is none; kOpenCloseInTransaction inside a
  // transaction.
  virtual Status Remove(const std::string& name) = 0;
  // Opens the record file `name` in `mode` and writes the open into
  // `block`, with no position yet. Answers kOk; kFileNotFound no such file;
  // kBadFileName bad name; kNotRecordFile not a record file (left as it
  // was); kFileInUse open exclusively (through another block or by another
  // program), or open at all when `mode` is exclusive; kInterrupted
  // interrupted; kBadMode unknown mode; kPositionBlock `block` is already
  // open; kOpenCloseInTransaction inside a transaction (as Create).
  // LastOpenFault names the file at fault.
  virtual Status Open(Block& block, const std::string& name, std::int8_t mode) = 0;
  // Why the last Open that did not answer kOk failed; status kOk and no
  // path after one that did.
  virtual const OpenFault& LastOpenFault() const = 0;
  // Closes the open of `block`. kOk; kNotOpen not open;
  // kOpenCloseInTransaction inside a transaction.
  virtual Status Close(Block& block) = 0;
  // Inserts `record` (`length` must be the record length) and makes it the
  // current record of `block` for key `key`. kOk; kDuplicateKey a unique
  // key already has the value; kBadKeyNumber no such key; kDataBuffer wrong
  // length; kAccessDenied read-only open or read transaction; kIoError the
  // file is damaged.
  virtual Status Insert(Block& block, const char* record, std::uint16_t length, std::int8_t key) = 0;
  // Replaces the current record of `block`; the position follows its key.
  // kOk; kNoCurrentRecord no current record; kDataBuffer wrong length;
  // kNotModifiable a key that is not modifiable changes; kDuplicateKey a
  // unique key already has the new value; kConflict the record is no longer
  // there as this block read it (that row with those bytes: one changed and
  // changed back is as read, one deleted and inserted again is not);
  // kAccessDenied read-only open or read transaction; kIoError the file is
  // damaged.
  virtual Status Update(Block& block, const char* record, std::uint16_t length) = 0;
  // Deletes the current record of `block`; the position stays where it was,
  // so Get Next goes on with the record that followed. kOk;
  // kNoCurrentRecord no current record; kConflict changed or gone since
  // read; kAccessDenied read-only open or read transaction; kIoError the
  // file is damaged.
  virtual Status Delete(Block& block) = 0;
  // Reads a record into `buffer` (`length` in: its size; out: the record
  // length) and its key value into the first bytes of `key` (the rest of
  // `key` stays); the record becomes current and the position moves to it.
  // kEqual, kGreater and kGreaterOrEqual take the key value from the first
  // bytes of `key`. Equal values of a key with duplicates come in the order
  // they were inserted in. Answers kOk; kNotFound no equal record;
  // kEndOfFile nothing greater, an empty file or the end of the key (kNext
  // keeps its position then, the others lose theirs); kBadKeyNumber no such
  // key; kNoCurrentRecord kNext without a position; kDifferentKeyNumber
  // kNext on another key than the position's; kKeyBufferShort `key` shorter
  // than the key; kDataBuffer `buffer` shorter than the record; kIoError the
  // file is damaged. A failed Get leaves `length` and `key` as they were.
  virtual Status Get(Find how, Block& block, char* buffer, std::uint16_t& length, std::string& key,
                     std::int8_t keyNumber) = 0;
  // Begins a transaction over every open file: every operation until End or
  // Abort belongs to it. kRead: one that only reads, whose Insert, Update and
  // Delete answer kAccessDenied. kOk; kTransactionActive one is already
  // running.
  virtual Status Begin(TransactionMode mode = TransactionMode::kWrite) = 0;
  // Commits the transaction to every file it touched at once. kOk;
  // kNoTransaction none is running; kTransactionError an earlier failure
  // already undid it (it is over now).
  virtual Status End() = 0;
  // Undoes the transaction in every file. kOk; kNoTransaction none is
  // running.
  virtual Status Abort() = 0;
  // The layout of the file open in `block`. kOk; kNotOpen not open.
  virtual Status Describe(const Block& block, Layout& layout) const = 0;
  // Whether writes through `block` can succeed, asked before any is made.
  // kOk; kAccessDenied the file can only be read (a read-only open, a file
  // the system lets this program only read, no right to write it on the
  // server); kNotOpen not open.
  virtual Status CheckWritable(const Block& block) = 0;
  // How long an operation waits for a file another program has locked,
  // before it answers kFileInUse.
  virtual void SetBusyTimeout(int milliseconds) = 0;
  // A check asked while a call runs long; an empty function (the start)
  // for none. When it answers true the call stops with kInterrupted; a
  // write it stops inside a transaction undoes the transaction. It must
  // not throw. The engine keeps it until another replaces it or
  // TakeInterruptCheck takes it back.
  virtual void SetInterruptCheck(std::function<bool()> check) = 0;
  // The check installed, which the engine then no longer asks (empty when
  // none was): for passing it on to another engine.
  virtual std::function<bool()> TakeInterruptCheck() = 0;
  // Which transaction is running: none, a write one (kWrite or kCreate) or
  // a read one.
  enum class Running { kNone, kWrite, kRead };
  virtual Running RunningTransaction() const = 0;

  // Runs `requests` in order inside the running write transaction, each
  // answering in its `status` what its call would have (the Insert call's
  // statuses; an Update or a Delete those of its Get Equal and then of the
  // write), and stops at the first that fails: the ones after it answer
  // kNotRun and change nothing. A failed request is as its call would have
  // left it: one that undoes the transaction on its own (kFileInUse,
  // kRecordInUse on the server) undoes it here too; the others leave the
  // transaction running with every earlier request written. The checks
  // come before storage, in this order: kNotOpen; kAccessDenied read-only
  // open or read transaction; kBadKeyNumber; kDataBuffer `record` or a
  // given `asRead` not of the record length (Update: `asRead` is
  // required); kKeyBufferShort `value` shorter than the key; kNotModifiable
  // an Update changes a key that is not modifiable from `asRead`. Then
  // kNotFound no record has the value; kConflict the record found is not
  // `asRead`; kDuplicateKey a unique key's value is taken. Each block's
  // position afterwards is that of its last request's calls. Outside a
  // transaction the batch is refused: the first request answers
  // kNoTransaction, the others kNotRun. Answers the status of the first
  // request that failed, kOk when all ran (an empty batch too).
  virtual Status RunBatch(std::vector<BatchRequest>& requests);

  // True once after the engine made a lost connection again (see
  // ServerEngine): its callers' later calls went to a new session. The
  // engine of files never has one to lose.
  virtual bool TakeReconnected() { return false; }

 protected:
  RecordEngine() = default;
};

}  // namespace qw::engine

// The call layer: the program's one way to the record manager.
//
// Thread rules: one thread; every position block of the process shares the
// record manager and its transaction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/record_engine.h"

namespace qw {

// 128 bytes per open file, owned by the caller: blanks before Open, then
// passed unchanged to every later operation on that file.
using PositionBlock = std::array<char, 128>;

// The record manager's operations, each valued as its operation code: the
// names of this layer and those above it; CallRecordManager takes the code
// and turns it into the engine's call.
enum Operation : std::int16_t {
  kOpOpen = 0,
  kOpClose = 1,
  kOpInsert = 2,
  kOpUpdate = 3,
  kOpDelete = 4,
  kOpGetEqual = 5,
  kOpGetNext = 6,
  kOpGetGreater = 8,
  kOpGetGreaterOrEqual = 9,
  kOpGetLast = 13,
  kOpCreate = 14,
  kOpStat = 15,
  kOpBeginTransaction = 19,
  kOpEndTransaction = 20,
  kOpAbortTransaction = 21,
};

// The modes of Open, valued as the key number that asks for each.
enum OpenMode : std::int8_t {
  kNormalOpen = 0,
  // Writes answer 46.
  kReadOnlyOpen = -2,
  // Refused (85) while another program has the file open, and keeps every
  // other open out until closed.
  kExclusiveOpen = -4,
};

// The kinds of transaction, valued as the key number of Begin Transaction
// that begins each. Any number but those of kReadTransaction and
// kCreateTransaction begins a write transaction.
enum TransactionKind : std::int8_t {
  // Locks each file for writing before its first read.
  kWriteTransaction = 0,
  // As the read-only mode of Open: one state of every file read, no write
  // locks, writes refused with 46.
  kReadTransaction = -2,
  // A write transaction in which, on a server, Create and Open may run
  // too: the tables it creates are there only once it commits. The engine
  // of record files begins a write transaction (its Create and Open still
  // answer 41).
  kCreateTransaction = -3,
};

// What OpenDictionaryPlace answers.
struct PlaceOpened {
  std::int16_t status = 0;  // 0 opened; 20 cannot be reached; 95 given up
  std::string message;      // why not, for the user; never the password
};

// Where a dictionary is kept: record files in a directory of this machine,
// or tables in the current schema of the PostgreSQL server a connection
// string (libpq's, keywords or a URI) names.
class DictionaryPlace {
 public:
  static DictionaryPlace Directory(std::string directory) { return {std::move(directory), false}; }
  static DictionaryPlace Server(std::string conninfo) { return {std::move(conninfo), true}; }

  // The name the record manager knows the place's file `name` by: its
  // path in the directory, or the name alone on the server.
  std::string FileName(const std::string& name) const { return server_ ? name : where_ + "/" + name; }
  // The place as messages name it: the directory, or "the server's schema".
  std::string Label() const { return server_ ? "the server's schema" : where_; }
  // What the place keeps its record files as, in messages: "files" or
  // "tables".
  const char* FilesTerm() const { return server_ ? "tables" : "files"; }
  // The directory whose entries are the record files, for work on them
  // beside the record manager (names, work directories); nullptr on the
  // server, where only the record manager reaches them.
  const std::string* FilesDirectory() const { return server_ ? nullptr : &where_; }
  // Whether the record manager creates files inside a transaction begun
  // with kCreateTransaction (they are there once it commits) rather than
  // before any transaction.
  bool CreatesInTransaction() const { return server_; }
  // The most bytes the record file the record manager knows as `file` can
  // hold, bounding a walk over it: its size on this machine; no bound on
  // the server or when its size cannot be read.
  std::uintmax_t MostBytesOf(const std::string& file) const;

 private:
  friend PlaceOpened OpenDictionaryPlace(const DictionaryPlace& place, const std::function<bool()>& giveUp);
  DictionaryPlace(std::string where, bool server) : where_(std::move(where)), server_(server) {}
  std::string where_;  // the directory, or the connection string
  bool server_;
};

// Opens `place` and makes its engine the record manager of every later
// call (the interrupt check installed goes with it): a directory needs
// only the engine of record files; a server is connected to first. While
// the server has not answered for a moment, `giveUp` (when given) is asked
// about every 50 ms; once it answers true the attempt is dropped with 95.
// It may throw, the attempt dropped the same way. On failure the record
// manager is left as it was and `message` says why ("the server: ...").
PlaceOpened OpenDictionaryPlace(const DictionaryPlace& place, const std::function<bool()>& giveUp = {});

// Makes the process non-dumpable, then overwrites the password in the
// server's connection string `conninfo` (NUL ended, such as a program's
// argument) with asterisks where it stands, so that ps and
// /proc/PID/cmdline show none; nullptr is ignored. The program's copies of
// it, and any password libpq reads for it, stay out of core files.
void HideServerPassword(char* conninfo);

// Makes `engine` the record manager of every later call (the programs
// install theirs through OpenDictionaryPlace); nullptr goes back to the
// default, the engine of record files on this machine. The interrupt check
// installed goes with it.
void UseRecordEngine(std::unique_ptr<engine::RecordEngine> engine);

// Removes the record file `name`, which no position block has open: only
// for a file this process created and could not fill. 0; 12 there is none;
// 20 the record manager cannot be started; another status when it cannot
// be removed.
std::int16_t RemoveRecordFile(const std::string& name);

// Installs the check the record manager asks while a call runs long (its
// work, its waits for another program's lock); when it answers true the
// call stops with status 95 and undoes what its transaction wrote. An empty
// function for none. The check must not throw.
void SetRecordManagerInterrupt(std::function<bool()> check);

// Whether writes through `positionBlock` can succeed
// (RecordEngine::CheckWritable): 0; 46 the file can only be read; 3 not
// open; 20 the record manager cannot be started.
std::int16_t CheckWritable(const PositionBlock& positionBlock);

// True once after the record manager made its lost connection to the server
// again (outside a transaction, before or within the call that met the
// break).
bool TakeConnectionRestored();

// The file that the last Open found at fault, as the caller named it: the
// path given, or the path and "-journal" when the file's journal is at
// fault (not a regular file, or not written for this file at this age).
// Empty after an Open that answered 0.
std::string LastOpenFaultPath();
// What the last Open that failed found, in words, where its status alone
// does not say (the record a check found at fault); empty otherwise.
std::string LastOpenFinding();

// Runs one record-manager operation and returns its status, 0 on success.
//
// `dataLength` is the size of `dataBuffer` for a Get (which sets it to the
// length of the record read) and the record's or creation layout's length for
// Insert, Update and Create; other operations leave it as it was. `keyBuffer`
// keeps its length: a Get writes the found key's value into its first bytes;
// Get Equal, Get Greater and Get Greater or Equal read the key value from
// them; Open and Create read the file name from them, up to a NUL byte. Only
// the low byte of `keyNumber` counts, as a signed byte; for Open it is the
// mode (OpenMode), for Begin Transaction the kind (TransactionKind).
//
// Stat writes the creation layout of the file open in `positionBlock` into
// `dataBuffer` and its length into `dataLength`: 0; 3 not open; 22 when
// `dataLength` (the buffer's size) is shorter than the layout.
//
// Answers 1 for an unknown operation and 20, leaving everything as it was,
// when the record manager cannot be started.
std::int16_t CallRecordManager(std::int16_t operation, PositionBlock& positionBlock,
                               char* dataBuffer, std::uint16_t& dataLength,
                               std::string& keyBuffer, std::int16_t keyNumber);

// A batch of Insert, Update and Delete requests on position blocks of this
// layer, run in order inside the running write transaction, each with its
// own status; the first that fails stops it, the later ones answer 98 (not
// run). Outside a transaction the first answers 39; in a read transaction
// 46. See engine::RecordEngine::RunBatch for what each request means and
// answers. Returns the status of the first that failed, 0 when all ran, 20
// when the record manager cannot be started.
using BatchRequest = engine::BatchRequest;
using BatchWrite = engine::BatchWrite;
std::int16_t CallRecordManagerBatch(std::vector<BatchRequest>& requests);

}  // namespace qw

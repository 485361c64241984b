// What every record-manager engine does: the face the call layer and the
// tools see, whether the record files are SQLite files on this machine
// (engine.h) or tables on a PostgreSQL server (server_engine.h). Each
// engine's header says what its statuses mean beyond the contract here;
// a status means the same on both.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

enum class TransactionMode { kWrite, kRead };

inline constexpr int kDefaultBusyTimeoutMs = 1000;

// What the last Open that failed found at fault.
struct OpenFault {
  Status status = status::kOk;
  // The file at fault, named as the caller named it: the name given to
  // Open, or that name and "-journal" when its journal is at fault.
  std::string path;
  // The journal is at fault: not a regular file, or hot and not written
  // for this file at this age. Open answered 30 then.
  bool journal = false;
};

class RecordEngine {
 public:
  virtual ~RecordEngine() = default;

  // Creates the empty record file `name` from a creation layout of `length`
  // bytes; it appears complete or not at all, and an existing one is never
  // touched.
  virtual Status Create(const std::string& name, const char* creation, std::uint16_t length) = 0;
  // Removes the record file `name`, which no block of this engine has open
  // (for a start that created it and failed before it was filled). 0; 12
  // there is none; 41 inside a transaction.
  virtual Status Remove(const std::string& name) = 0;
  // Opens the record file `name` in `mode` into `block`, with no position.
  virtual Status Open(Block& block, const std::string& name, std::int8_t mode) = 0;
  // Why the last Open that did not answer 0 failed; status 0 after one that
  // did.
  virtual const OpenFault& LastOpenFault() const = 0;
  virtual Status Close(Block& block) = 0;
  virtual Status Insert(Block& block, const char* record, std::uint16_t length, std::int8_t key) = 0;
  virtual Status Update(Block& block, const char* record, std::uint16_t length) = 0;
  virtual Status Delete(Block& block) = 0;
  virtual Status Get(Find how, Block& block, char* buffer, std::uint16_t& length, std::string& key,
                     std::int8_t keyNumber) = 0;
  virtual Status Begin(TransactionMode mode = TransactionMode::kWrite) = 0;
  virtual Status End() = 0;
  virtual Status Abort() = 0;
  // The layout of the file open in `block`. 0; 3 not open.
  virtual Status Describe(const Block& block, Layout& layout) const = 0;
  // How long an operation waits for a file another program has locked.
  virtual void SetBusyTimeout(int milliseconds) = 0;
  // A check asked while a call runs long; when it answers true the call
  // stops with 95 and undoes what its transaction wrote. nullptr for none.
  virtual void SetInterruptCheck(bool (*check)()) = 0;

 protected:
  RecordEngine() = default;
};

}  // namespace qw::engine

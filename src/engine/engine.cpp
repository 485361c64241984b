#include "engine/engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/connection.h"
#include "engine/create.h"
#include "engine/hot_journal.h"
#include "engine/schema.h"
#include "engine/sqlite_status.h"
#include "engine/super_journal.h"

namespace qw::engine {
namespace {

// What Open writes into a position block: a tag, the slot of the block's
// state, the open's generation (never reused, so a closed or copied-over
// block is recognised), the engine's own random number, and a check word.
constexpr char kTag[4] = {'Q', 'W', 'p', 'b'};
constexpr std::size_t kSlotAt = 4;
constexpr std::size_t kGenerationAt = 8;
constexpr std::size_t kNonceAt = 16;
constexpr std::size_t kCheckAt = 24;
constexpr std::size_t kStampSize = 28;

std::uint32_t CheckWord(std::uint32_t slot, std::uint64_t generation,
                        std::uint64_t nonce) {
  std::uint64_t h = (slot + 1) * 0x9E3779B97F4A7C15ull;
  h ^= generation + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  h ^= nonce + 0x8CB92BA72F3D8DD7ull + (h << 6) + (h >> 2);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::uint64_t RandomNonce() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return value;
}

Status FromOpenErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return status::kFileNotFound;
    case EACCES:
    case EPERM:
      return status::kAccessDenied;
    case ENAMETOOLONG:
    case ELOOP:
      return status::kBadFileName;
    case EMFILE:
    case ENFILE:
      return status::kTooManyFiles;
    default:
      return status::kIoError;
  }
}

// Resets a statement on every way out, so no read lock outlives the call.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
  ~ResetOnExit() { sqlite3_reset(statement_); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* statement_;
};

void BindBlob(sqlite3_stmt* statement, int index, const std::string& bytes) {
  sqlite3_bind_blob(statement, index, bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_STATIC);
}

void BindBlob(sqlite3_stmt* statement, int index, const char* bytes,
              std::size_t size) {
  sqlite3_bind_blob(statement, index, bytes, static_cast<int>(size),
                    SQLITE_STATIC);
}

// Reads a whole query's rows into strings, for the checks at open.
int ReadRows(sqlite3* db, const std::string& sql,
             std::vector<std::vector<std::string>>& rows) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const unsigned char* text = sqlite3_column_text(statement, c);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    rc = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int ToInt(const std::string& text) {
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    if (used != text.size() || value < INT_MIN || value > INT_MAX) return -1;
    return static_cast<int>(value);
  } catch (...) {
    return -1;
  }
}

// SQLite's name for the journal of the record file at `path`: beside the
// file that `path` leads to, through any symbolic links.
std::string JournalOf(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  const std::string full = resolved != nullptr ? resolved : path;
  std::free(resolved);
  return full + "-journal";
}

bool SameBytes(const void* data, int size, const std::string& bytes) {
  return data != nullptr && static_cast<std::size_t>(size) == bytes.size() &&
         std::memcmp(data, bytes.data(), bytes.size()) == 0;
}

}  // namespace

// Where a position block stands.
struct Position {
  int key = -1;          // key of the Get or Insert that set it; -1 none
  bool current = false;  // a record is current (read, not deleted since)
  sqlite3_int64 id = 0;
  std::string value;     // the position key's encoded value
  std::string record;    // the current record as this block read it
};

struct BlockState {
  std::uint64_t generation = 0;
  OpenFile* file = nullptr;
  std::int8_t mode = kNormalMode;
  Position position;
};

struct Engine::State {
  Connection connection;
  OpenFault fault;  // of the last Open that failed
  std::vector<std::unique_ptr<OpenFile>> files;
  std::vector<std::unique_ptr<BlockState>> blocks;  // by slot; null = free
  std::uint64_t nonce = RandomNonce();
  std::uint64_t nextGeneration = 1;
  bool inTransaction = false;
  bool readTransaction = false;  // the running transaction only reads
  bool doomed = false;  // SQLite undid the running transaction on a failure
  int busyTimeoutMs = kDefaultBusyTimeoutMs;

  // Scratch space, kept to spare allocations.
  std::string raw;
  std::vector<std::string> encoded;
  std::vector<std::string> oldEncoded;
  std::string record;
  std::string wanted;
  std::string value;

  BlockState* Lookup(const Block& block) const;
  // The block of an Update or Delete: open, not read-only, on a current
  // record.
  Status CurrentForWrite(const Block& block, BlockState*& b) const;
  void Stamp(Block& block, std::uint32_t slot, std::uint64_t generation) const;
  Status Verify(OpenFile& file);
  Status CheckRows(OpenFile& file, const Layout& layout);
  Status CheckJournal(OpenFile& file, bool readOnly);
  Status Attach(OpenFile& file, bool readOnly);
  Status Refuse(Status status, const std::string& path, bool journal = false);
  Status Touch(OpenFile& file, const BlockState& block);
  Status Sqlite(int rc);
  Status FromCheck(int rc);
  Status Failed(int rc);
  Status Step(sqlite3_stmt* statement, const OpenFile& file, const Key& key,
              bool& found, sqlite3_int64& id, std::string& record,
              std::string& value);
  void EncodeAll(const Layout& layout, const char* record,
                 std::vector<std::string>& out);
  void EndTransaction();
};

BlockState* Engine::State::Lookup(const Block& block) const {
  if (std::memcmp(block.data(), kTag, sizeof kTag) != 0) return nullptr;
  std::uint32_t slot;
  std::uint64_t generation;
  std::uint64_t blockNonce;
  std::uint32_t check;
  std::memcpy(&slot, block.data() + kSlotAt, sizeof slot);
  std::memcpy(&generation, block.data() + kGenerationAt, sizeof generation);
  std::memcpy(&blockNonce, block.data() + kNonceAt, sizeof blockNonce);
  std::memcpy(&check, block.data() + kCheckAt, sizeof check);
  if (blockNonce != nonce || check != CheckWord(slot, generation, blockNonce) ||
      slot >= blocks.size() || blocks[slot] == nullptr ||
      blocks[slot]->generation != generation) {
    return nullptr;
  }
  return blocks[slot].get();
}

void Engine::State::Stamp(Block& block, std::uint32_t slot,
                          std::uint64_t generation) const {
  const std::uint32_t check = CheckWord(slot, generation, nonce);
  std::memcpy(block.data(), kTag, sizeof kTag);
  std::memcpy(block.data() + kSlotAt, &slot, sizeof slot);
  std::memcpy(block.data() + kGenerationAt, &generation, sizeof generation);
  std::memcpy(block.data() + kNonceAt, &nonce, sizeof nonce);
  std::memcpy(block.data() + kCheckAt, &check, sizeof check);
}

// SQLite's result as a status. A stop that the interrupt check asked for
// is an interruption, whatever SQLite made of it.
Status Engine::State::Sqlite(int rc) {
  if (connection.TakeInterrupted()) return status::kInterrupted;
  return FromSqlite(rc);
}

// A failure of the checks at open: a damaged structure is "not a record
// file", and so is a missing table (a plain SQL error there).
Status Engine::State::FromCheck(int rc) {
  if (connection.TakeInterrupted()) return status::kInterrupted;
  if ((rc & 0xFF) == SQLITE_ERROR) return status::kNotRecordFile;
  return FromSqlite(rc);
}

Status Engine::State::Refuse(Status st, const std::string& path, bool journal) {
  fault = {st, journal ? path + "-journal" : path, journal};
  return st;
}

// Judges the journal of a file that SQLite has not opened yet (see
// hot_journal.h) and sets an untouched one aside. 0 when SQLite may meet
// it; 30 when it is not this file's or not a regular file; 96 when it is
// hot and `readOnly` forbids finishing it.
Status Engine::State::CheckJournal(OpenFile& file, bool readOnly) {
  const std::string journal = JournalOf(file.path);
  switch (JudgeJournal(file.lockFd, journal)) {
    case JournalVerdict::kNone:
      return status::kOk;
    case JournalVerdict::kHot:
      if (!readOnly) return status::kOk;
      return Refuse(status::kUnfinishedWrite, file.path);
    case JournalVerdict::kUntouched:
      if (readOnly) return Refuse(status::kUnfinishedWrite, file.path);
      if (SetJournalAside(file.lockFd, journal) != AsideResult::kFailed) {
        return status::kOk;
      }
      return Refuse(status::kNotRecordFile, file.path, true);
    case JournalVerdict::kForeign:
    case JournalVerdict::kNotRegular:
      break;
  }
  return Refuse(status::kNotRecordFile, file.path, true);
}

// Attaches a file whose journal passed and proves it whole. 0 or the status
// of the refusal; the file is not attached then.
Status Engine::State::Attach(OpenFile& file, bool readOnly) {
  file.attachReadOnly = readOnly;
  const int rc = connection.Attach(file);
  if (rc != SQLITE_OK) {
    // SQLite reads the schema as it attaches: an error there is damage.
    const Status st = (rc & 0xFF) == SQLITE_CANTOPEN ? status::kFileNotFound
                                                      : FromCheck(rc);
    return Refuse(st, file.path);
  }
  const Status verified = Verify(file);
  if (verified != status::kOk) {
    connection.Detach(file);
    return Refuse(verified, file.path);
  }
  return status::kOk;
}

// Reads every record of a file and its key columns: each record has the
// layout's length and each key column holds the key taken from the record.
Status Engine::State::CheckRows(OpenFile& file, const Layout& layout) {
  std::string sql = "SELECT data";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) sql += ", " + KeyColumn(k);
  sql += " FROM " + file.schema + ".rec";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(connection.db(), sql.c_str(), -1, &statement, nullptr);
  Status result = status::kOk;
  while (rc == SQLITE_OK && result == status::kOk &&
         (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    const void* data = sqlite3_column_blob(statement, 0);
    if (data == nullptr ||
        sqlite3_column_bytes(statement, 0) != layout.recordLength) {
      result = status::kNotRecordFile;
      break;
    }
    EncodeAll(layout, static_cast<const char*>(data), encoded);
    for (std::size_t k = 0; k < layout.keys.size(); ++k) {
      const int column = static_cast<int>(k + 1);
      if (!SameBytes(sqlite3_column_blob(statement, column),
                     sqlite3_column_bytes(statement, column), encoded[k])) {
        result = status::kNotRecordFile;
        break;
      }
    }
  }
  sqlite3_finalize(statement);
  if (result != status::kOk) return result;
  return rc == SQLITE_DONE ? status::kOk : FromCheck(rc);
}

// Reads the layout of a newly attached file and checks that the database is
// a whole record file: its layout tables, exactly the tables and indexes of
// that layout (and of format 2 on its identity), a size of whole pages; up
// to kWholeCheckBytes every page, index entry and key column, above only
// the b-trees' structure. Reading it first lets SQLite roll back a journal
// that a killed writer left behind.
Status Engine::State::Verify(OpenFile& file) {
  sqlite3* db = connection.db();
  const std::string s = file.schema + ".";
  int rc = connection.Exec("BEGIN");
  if (rc != SQLITE_OK) return FromCheck(rc);
  auto fail = [&](Status st) {
    connection.Rollback();
    return st;
  };

  std::vector<std::vector<std::string>> meta;
  rc = ReadRows(db, "SELECT record_length, page_size, key_count FROM " + s + "qw_file", meta);
  if (rc != SQLITE_OK) return fail(FromCheck(rc));
  if (meta.size() != 1) return fail(status::kNotRecordFile);
  Layout layout;
  const int recordLength = ToInt(meta[0][0]);
  const int pageSize = ToInt(meta[0][1]);
  const int keyCount = ToInt(meta[0][2]);
  if (recordLength < 0 || recordLength > 0xFFFF || pageSize < 0 ||
      pageSize > 0xFFFF || keyCount < 1 || keyCount > kMaxKeys) {
    return fail(status::kNotRecordFile);
  }
  layout.recordLength = static_cast<std::uint16_t>(recordLength);
  layout.pageSize = static_cast<std::uint16_t>(pageSize);
  layout.keys.resize(static_cast<std::size_t>(keyCount));

  std::vector<std::vector<std::string>> segments;
  rc = ReadRows(db,
                "SELECT key, segment, position, length, flags, type FROM " + s +
                    "qw_segment ORDER BY key, segment",
                segments);
  if (rc != SQLITE_OK) return fail(FromCheck(rc));
  for (const auto& row : segments) {
    const int key = ToInt(row[0]);
    const int segment = ToInt(row[1]);
    const int position = ToInt(row[2]);
    const int length = ToInt(row[3]);
    const int flags = ToInt(row[4]);
    const int type = ToInt(row[5]);
    if (key < 0 || key >= keyCount ||
        segment != static_cast<int>(layout.keys[key].segments.size()) ||
        position < 0 || position > 0xFFFF || length < 0 || length > 0xFFFF ||
        flags < 0 || flags > 0xFFFF || type < 0 || type > 0xFF) {
      return fail(status::kNotRecordFile);
    }
    layout.keys[key].segments.push_back(
        {static_cast<std::uint16_t>(position), static_cast<std::uint16_t>(length),
         static_cast<std::uint16_t>(flags), static_cast<std::uint8_t>(type)});
  }
  for (const Key& key : layout.keys) {
    if (key.segments.empty()) return fail(status::kNotRecordFile);
  }
  if (CheckLayout(layout) != status::kOk) return fail(status::kNotRecordFile);

  std::vector<std::vector<std::string>> rows;
  rc = ReadRows(db, "SELECT type, name, tbl_name, sql FROM " + s +
                        "sqlite_schema ORDER BY name", rows);
  if (rc != SQLITE_OK) return fail(FromCheck(rc));
  std::vector<SchemaRow> schema;
  int identities = 0;
  for (const auto& row : rows) {
    const SchemaRow r{row[0], row[1], row[2], row[3]};
    if (IsIdentityRow(r)) {
      ++identities;
    } else {
      schema.push_back(r);
    }
  }
  if (schema != ExpectedSchema(layout) ||
      identities != (file.formatVersion >= 2 ? 1 : 0)) {
    return fail(status::kNotRecordFile);
  }

  std::vector<std::vector<std::string>> page;
  rc = ReadRows(db, "PRAGMA " + s + "page_size", page);
  if (rc != SQLITE_OK) return fail(FromCheck(rc));
  struct stat st;
  const int size = page.size() == 1 ? ToInt(page[0][0]) : -1;
  if (size <= 0 || ::fstat(file.lockFd, &st) != 0 || st.st_size == 0 ||
      st.st_size % size != 0) {
    return fail(status::kNotRecordFile);
  }
  const bool whole = st.st_size <= kWholeCheckBytes;
  std::vector<std::vector<std::string>> check;
  rc = ReadRows(db, "PRAGMA " + s + (whole ? "integrity_check(1)" : "quick_check(1)"),
                check);
  if (rc != SQLITE_OK) return fail(FromCheck(rc));
  if (check.size() != 1 || check[0][0] != "ok") {
    return fail(status::kNotRecordFile);
  }
  if (whole) {
    if (Status rowsChecked = CheckRows(file, layout); rowsChecked != status::kOk) {
      return fail(rowsChecked);
    }
  }
  // Still under the read lock that the checks took.
  if (!file.readOnly) RemoveStaleSuperJournals(file.path);
  rc = connection.Exec("COMMIT");
  if (rc != SQLITE_OK) return fail(FromCheck(rc));
  file.layout = std::move(layout);
  return status::kOk;
}

// Inside a transaction, takes the write lock of a file on its first use by
// a block that may write, before anything is read from it: upgrading a read
// lock later could fail at once against another writer instead of waiting.
Status Engine::State::Touch(OpenFile& file, const BlockState& block) {
  if (!inTransaction || readTransaction || file.touched || file.readOnly ||
      block.mode == kReadOnlyMode) {
    return status::kOk;
  }
  sqlite3_stmt* lock = nullptr;
  int rc = connection.Prepare(file, Sql::kLockForWrite, 0, lock);
  if (rc == SQLITE_OK) {
    ResetOnExit reset(lock);
    rc = sqlite3_step(lock);
  }
  if (rc != SQLITE_DONE && rc != SQLITE_OK) return Failed(rc);
  file.touched = true;
  return status::kOk;
}

// The status of a failed statement. Inside a transaction SQLite may have
// undone the whole transaction on it: then nothing more may run in it.
// Damage found in a file that passed its checks at open is an I/O error.
Status Engine::State::Failed(int rc) {
  if (inTransaction && sqlite3_get_autocommit(connection.db())) {
    doomed = true;
    for (auto& file : files) file->touched = false;
  }
  const Status st = Sqlite(rc);
  return st == status::kNotRecordFile ? status::kIoError : st;
}

// Steps a query of "id, data, key column" on `key`; `found` tells whether
// it gave a row, `value` is the key's encoded value taken from the record.
// 0, 2 when the record has another length or its key column does not hold
// that value (the index led to a record it does not describe), or the
// status of the failure.
Status Engine::State::Step(sqlite3_stmt* statement, const OpenFile& file,
                           const Key& key, bool& found, sqlite3_int64& id,
                           std::string& record, std::string& value) {
  ResetOnExit reset(statement);
  const int rc = sqlite3_step(statement);
  found = rc == SQLITE_ROW;
  if (rc == SQLITE_DONE) return status::kOk;
  if (rc != SQLITE_ROW) return Failed(rc);
  id = sqlite3_column_int64(statement, 0);
  const void* data = sqlite3_column_blob(statement, 1);
  const int size = sqlite3_column_bytes(statement, 1);
  if (size != file.layout.recordLength || data == nullptr) {
    return status::kIoError;
  }
  record.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
  raw.clear();
  AppendRawKey(key, record.data(), raw);
  value.clear();
  AppendEncodedKey(key, raw.data(), value);
  if (!SameBytes(sqlite3_column_blob(statement, 2), sqlite3_column_bytes(statement, 2),
                 value)) {
    return status::kIoError;
  }
  return status::kOk;
}

void Engine::State::EncodeAll(const Layout& layout, const char* record,
                              std::vector<std::string>& out) {
  out.resize(layout.keys.size());
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    raw.clear();
    AppendRawKey(layout.keys[k], record, raw);
    out[k].clear();
    AppendEncodedKey(layout.keys[k], raw.data(), out[k]);
  }
}

void Engine::State::EndTransaction() {
  inTransaction = false;
  readTransaction = false;
  doomed = false;
  for (auto& file : files) file->touched = false;
}

namespace {

std::unique_ptr<Engine> g_engine;
Engine* g_forgotten = nullptr;  // a parent's engine, left alone in a child

void ForgetInChild() { g_forgotten = g_engine.release(); }

}  // namespace

Engine* Engine::Process() {
  static const bool registered =
      pthread_atfork(nullptr, nullptr, &ForgetInChild) == 0;
  (void)registered;
  if (g_engine == nullptr) {
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    g_engine.reset(new Engine());
  }
  return g_engine.get();
}

Engine::Engine() : state_(std::make_unique<State>()) {
  state_->connection.SetBusyTimeout(state_->busyTimeoutMs);
}

Engine::~Engine() {
  State& s = *state_;
  if (s.inTransaction && s.connection.db() != nullptr &&
      !sqlite3_get_autocommit(s.connection.db())) {
    s.connection.Rollback();
  }
  // SQLite lets go of every file before the flocks' descriptors close.
  s.connection.CloseAll();
  for (auto& file : s.files) ::close(file->lockFd);
}

void Engine::SetInterruptCheck(bool (*check)()) {
  state_->connection.SetInterruptCheck(check);
}

const OpenFault& Engine::LastOpenFault() const { return state_->fault; }

void Engine::SetBusyTimeout(int milliseconds) {
  state_->busyTimeoutMs = milliseconds;
  state_->connection.SetBusyTimeout(milliseconds);
}

Status Engine::Create(const std::string& path, const char* creation,
                      std::uint16_t length) {
  if (state_->inTransaction) return status::kOpenCloseInTransaction;
  Layout layout;
  const Status parsed = ParseCreateSpec(creation, length, layout);
  if (parsed != status::kOk) return parsed;
  return CreateRecordFile(path, layout);
}

Status Engine::Open(Block& block, const std::string& path, std::int8_t mode) {
  State& s = *state_;
  s.fault = {};
  if (s.inTransaction) return status::kOpenCloseInTransaction;
  if (mode != kNormalMode && mode != kReadOnlyMode && mode != kExclusiveMode) {
    return status::kBadMode;
  }
  if (path.empty() || path.size() >= PATH_MAX) return s.Refuse(status::kBadFileName, path);
  if (s.Lookup(block) != nullptr) return status::kPositionBlock;

  // Not blocked on a FIFO, which would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return s.Refuse(FromOpenErrno(errno), path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return s.Refuse(status::kIoError, path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return s.Refuse(status::kNotRecordFile, path);
  }
  const bool readOnly = mode == kReadOnlyMode;

  OpenFile* file = nullptr;
  for (auto& f : s.files) {
    if (f->device == st.st_dev && f->inode == st.st_ino) file = f.get();
  }
  if (file != nullptr) {
    ::close(fd);
    if (file->exclusive || mode == kExclusiveMode) {
      return s.Refuse(status::kFileInUse, path);
    }
    if (file->attachReadOnly && !readOnly) {
      // The first open that may write: SQLite gets the file read-write,
      // once its journal has passed. Should that fail, the read-only opens
      // keep the file as they had it.
      s.connection.Detach(*file);
      Status st2 = s.CheckJournal(*file, false);
      if (st2 == status::kOk) st2 = s.Attach(*file, false);
      if (st2 != status::kOk) {
        const OpenFault refused = s.fault;
        s.Attach(*file, true);
        s.fault = refused;
        return refused.status;
      }
    }
  } else {
    // Another program's open shows as a conflicting flock. It is not waited
    // for: an open is held for a whole session, not for a moment.
    const int how = (mode == kExclusiveMode ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int locked;
    while ((locked = ::flock(fd, how)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      return s.Refuse(error == EWOULDBLOCK ? status::kFileInUse : status::kIoError, path);
    }
    unsigned char header[kHeaderSize];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    if (got < 0 || !HeaderIsOurs(header, static_cast<std::size_t>(got))) {
      ::close(fd);
      return s.Refuse(status::kNotRecordFile, path);
    }
    if (s.connection.files() >= s.connection.capacity()) {
      ::close(fd);
      return s.Refuse(status::kTooManyFiles, path);
    }
    auto opened = std::make_unique<OpenFile>();
    opened->device = st.st_dev;
    opened->inode = st.st_ino;
    opened->path = path;
    opened->lockFd = fd;
    opened->exclusive = mode == kExclusiveMode;
    opened->formatVersion = FormatVersion(header);
    Status checked = s.CheckJournal(*opened, readOnly);
    if (checked == status::kOk) checked = s.Attach(*opened, readOnly);
    if (checked != status::kOk) {
      // SQLite has let go of the file before the flock's descriptor closes:
      // closing any descriptor of a file drops the process's locks on it.
      ::close(fd);
      return checked;
    }
    file = opened.get();
    s.files.push_back(std::move(opened));
  }

  std::uint32_t slot = 0;
  while (slot < s.blocks.size() && s.blocks[slot] != nullptr) ++slot;
  if (slot == s.blocks.size()) s.blocks.emplace_back();
  auto state = std::make_unique<BlockState>();
  state->generation = s.nextGeneration++;
  state->file = file;
  state->mode = mode;
  s.Stamp(block, slot, state->generation);
  s.blocks[slot] = std::move(state);
  file->blocks++;
  if (mode == kExclusiveMode) file->exclusive = true;
  return status::kOk;
}

Status Engine::Close(Block& block) {
  State& s = *state_;
  BlockState* b = s.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (s.inTransaction) return status::kOpenCloseInTransaction;
  OpenFile* file = b->file;
  std::uint32_t slot;
  std::memcpy(&slot, block.data() + kSlotAt, sizeof slot);
  s.blocks[slot].reset();
  std::memset(block.data(), ' ', kStampSize);
  if (--file->blocks > 0) return status::kOk;
  file->exclusive = false;
  s.connection.Detach(*file);
  ::close(file->lockFd);
  for (auto it = s.files.begin(); it != s.files.end(); ++it) {
    if (it->get() == file) {
      s.files.erase(it);
      break;
    }
  }
  return status::kOk;
}

Status Engine::Insert(Block& block, const char* record, std::uint16_t length,
                      std::int8_t key) {
  State& s = *state_;
  BlockState* b = s.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || s.readTransaction) return status::kAccessDenied;
  OpenFile& file = *b->file;
  const Layout& layout = file.layout;
  if (key < 0 || static_cast<std::size_t>(key) >= layout.keys.size()) {
    return status::kBadKeyNumber;
  }
  if (length != layout.recordLength) return status::kDataBuffer;
  if (s.doomed) return status::kTransactionError;
  if (Status st = s.Touch(file, *b); st != status::kOk) return st;

  s.EncodeAll(layout, record, s.encoded);
  sqlite3_stmt* insert = nullptr;
  int rc = s.connection.Prepare(file, Sql::kInsert, 0, insert);
  if (rc != SQLITE_OK) return s.Failed(rc);
  {
    ResetOnExit reset(insert);
    BindBlob(insert, 1, record, length);
    for (std::size_t k = 0; k < s.encoded.size(); ++k) {
      BindBlob(insert, static_cast<int>(k + 2), s.encoded[k]);
    }
    rc = sqlite3_step(insert);
  }
  if (rc != SQLITE_DONE) return s.Failed(rc);

  Position& p = b->position;
  p.key = key;
  p.current = true;
  p.id = sqlite3_last_insert_rowid(s.connection.db());
  p.value = s.encoded[static_cast<std::size_t>(key)];
  p.record.assign(record, length);
  return status::kOk;
}

Status Engine::State::CurrentForWrite(const Block& block, BlockState*& b) const {
  b = Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || readTransaction) return status::kAccessDenied;
  if (b->position.key < 0 || !b->position.current) return status::kNoCurrentRecord;
  return status::kOk;
}

Status Engine::Update(Block& block, const char* record, std::uint16_t length) {
  State& s = *state_;
  BlockState* b = nullptr;
  if (Status st = s.CurrentForWrite(block, b); st != status::kOk) return st;
  Position& p = b->position;
  OpenFile& file = *b->file;
  const Layout& layout = file.layout;
  if (length != layout.recordLength) return status::kDataBuffer;

  s.EncodeAll(layout, record, s.encoded);
  s.EncodeAll(layout, p.record.data(), s.oldEncoded);
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    if (!layout.keys[k].modifiable() && s.encoded[k] != s.oldEncoded[k]) {
      return status::kNotModifiable;
    }
  }
  if (s.doomed) return status::kTransactionError;
  if (Status st = s.Touch(file, *b); st != status::kOk) return st;

  sqlite3_stmt* update = nullptr;
  int rc = s.connection.Prepare(file, Sql::kUpdate, 0, update);
  if (rc != SQLITE_OK) return s.Failed(rc);
  const int keys = static_cast<int>(layout.keys.size());
  {
    ResetOnExit reset(update);
    BindBlob(update, 1, record, length);
    for (int k = 0; k < keys; ++k) {
      BindBlob(update, k + 2, s.encoded[static_cast<std::size_t>(k)]);
    }
    sqlite3_bind_int64(update, keys + 2, p.id);
    BindBlob(update, keys + 3, p.record);
    rc = sqlite3_step(update);
  }
  if (rc != SQLITE_DONE) return s.Failed(rc);
  // The record is not there as this block read it.
  if (sqlite3_changes(s.connection.db()) == 0) return status::kConflict;

  p.value = s.encoded[static_cast<std::size_t>(p.key)];
  p.record.assign(record, length);
  return status::kOk;
}

Status Engine::Delete(Block& block) {
  State& s = *state_;
  BlockState* b = nullptr;
  if (Status st = s.CurrentForWrite(block, b); st != status::kOk) return st;
  Position& p = b->position;
  OpenFile& file = *b->file;
  if (s.doomed) return status::kTransactionError;
  if (Status st = s.Touch(file, *b); st != status::kOk) return st;

  sqlite3_stmt* erase = nullptr;
  int rc = s.connection.Prepare(file, Sql::kDelete, 0, erase);
  if (rc != SQLITE_OK) return s.Failed(rc);
  {
    ResetOnExit reset(erase);
    sqlite3_bind_int64(erase, 1, p.id);
    BindBlob(erase, 2, p.record);
    rc = sqlite3_step(erase);
  }
  if (rc != SQLITE_DONE) return s.Failed(rc);
  if (sqlite3_changes(s.connection.db()) == 0) return status::kConflict;
  p.current = false;
  return status::kOk;
}

Status Engine::Get(Find how, Block& block, char* buffer, std::uint16_t& length,
                   std::string& keyBuffer, std::int8_t keyNumber) {
  State& s = *state_;
  BlockState* b = s.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  OpenFile& file = *b->file;
  const Layout& layout = file.layout;
  if (keyNumber < 0 || static_cast<std::size_t>(keyNumber) >= layout.keys.size()) {
    return status::kBadKeyNumber;
  }
  const Key& key = layout.keys[static_cast<std::size_t>(keyNumber)];
  Position& p = b->position;
  if (how == Find::kNext) {
    if (p.key < 0) return status::kNoCurrentRecord;
    if (p.key != keyNumber) return status::kDifferentKeyNumber;
  }
  if (length < layout.recordLength) return status::kDataBuffer;
  const std::size_t keyLength = static_cast<std::size_t>(key.length());
  if (keyBuffer.size() < keyLength) return status::kKeyBufferShort;
  if (s.doomed) return status::kTransactionError;
  if (Status st = s.Touch(file, *b); st != status::kOk) return st;

  std::string& wanted = s.wanted;
  if (how == Find::kEqual || how == Find::kGreater ||
      how == Find::kGreaterOrEqual) {
    wanted.clear();
    AppendEncodedKey(key, keyBuffer.data(), wanted);
  } else {
    wanted = p.value;
  }

  bool found = false;
  bool same = false;  // found by the query of the position's own value
  sqlite3_int64 id = 0;
  std::string& record = s.record;
  std::string& value = s.value;
  auto run = [&](Sql which, bool withId) -> Status {
    sqlite3_stmt* statement = nullptr;
    const int rc = s.connection.Prepare(file, which, keyNumber, statement);
    if (rc != SQLITE_OK) return s.Failed(rc);
    if (which != Sql::kLast) BindBlob(statement, 1, wanted);
    if (withId) sqlite3_bind_int64(statement, 2, p.id);
    return s.Step(statement, file, key, found, id, record, value);
  };

  Status st = status::kOk;
  switch (how) {
    case Find::kEqual:
      st = run(Sql::kEqual, false);
      break;
    case Find::kGreater:
      st = run(Sql::kGreater, false);
      break;
    case Find::kGreaterOrEqual:
      st = run(Sql::kGreaterOrEqual, false);
      break;
    case Find::kLast:
      st = run(Sql::kLast, false);
      break;
    case Find::kNext:
      // Among equal values of a key with duplicates, the later insertion;
      // only past the last of them the next greater value.
      if (key.duplicates()) {
        st = run(Sql::kNextSame, true);
        same = found;
      }
      if (st == status::kOk && !found) st = run(Sql::kGreater, false);
      break;
  }
  if (st != status::kOk) return st;
  if (!found) {
    if (how == Find::kNext) return status::kEndOfFile;
    p = Position{};
    return how == Find::kEqual ? status::kNotFound : status::kEndOfFile;
  }
  // What the index gave must be what was asked for: a damaged index must
  // not send a walk back or round in a circle.
  const int order = value.compare(wanted);
  bool inOrder = true;
  switch (how) {
    case Find::kEqual:
      inOrder = order == 0;
      break;
    case Find::kGreater:
      inOrder = order > 0;
      break;
    case Find::kGreaterOrEqual:
      inOrder = order >= 0;
      break;
    case Find::kLast:
      break;
    case Find::kNext:
      inOrder = same ? order == 0 && id > p.id : order > 0;
      break;
  }
  if (!inOrder) return status::kIoError;

  std::memcpy(buffer, record.data(), record.size());
  length = layout.recordLength;
  std::string& foundRaw = s.raw;
  foundRaw.clear();
  AppendRawKey(key, record.data(), foundRaw);
  std::memcpy(keyBuffer.data(), foundRaw.data(), keyLength);
  p.key = keyNumber;
  p.current = true;
  p.id = id;
  p.value.swap(value);
  p.record.swap(record);
  return status::kOk;
}

Status Engine::Begin(TransactionMode mode) {
  State& s = *state_;
  if (s.inTransaction) return status::kTransactionActive;
  if (s.connection.db() != nullptr) {
    const int rc = s.connection.Exec("BEGIN");
    if (rc != SQLITE_OK) return status::kTransactionError;
  }
  s.inTransaction = true;
  s.readTransaction = mode == TransactionMode::kRead;
  s.doomed = false;
  return status::kOk;
}

Status Engine::End() {
  State& s = *state_;
  if (!s.inTransaction) return status::kNoTransaction;
  if (s.doomed) {
    s.EndTransaction();
    return status::kTransactionError;
  }
  sqlite3* db = s.connection.db();
  if (db != nullptr && !sqlite3_get_autocommit(db)) {
    const int rc = s.connection.Exec("COMMIT");
    if (rc != SQLITE_OK) {
      // Still running unless SQLite gave it up: End or Abort may follow.
      if (sqlite3_get_autocommit(db)) s.EndTransaction();
      return s.Sqlite(rc);
    }
  }
  s.EndTransaction();
  return status::kOk;
}

Status Engine::Abort() {
  State& s = *state_;
  if (!s.inTransaction) return status::kNoTransaction;
  sqlite3* db = s.connection.db();
  int rc = SQLITE_OK;
  if (db != nullptr && !sqlite3_get_autocommit(db)) rc = s.connection.Rollback();
  s.EndTransaction();
  return FromSqlite(rc);
}

Status Engine::Describe(const Block& block, Layout& layout) const {
  const BlockState* b = state_->Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  layout = b->file->layout;
  return status::kOk;
}

}  // namespace qw::engine

// The engine's life in the process, Open and Close, and transactions. The
// record operations are in record_operations.cpp, the proof of a file at
// open in open_check.cpp.
#include "engine/sqlite/engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "engine/errno_status.h"
#include "engine/record_steps.h"
#include "engine/sqlite/create.h"
#include "engine/sqlite/engine_state.h"
#include "engine/sqlite/open_check.h"
#include "engine/sqlite/schema.h"
#include "engine/sqlite/sqlite_status.h"
#include "engine/sqlite/vfs.h"

namespace qw::engine {

// SQLite's result as a status. A stop that the interrupt check asked for
// is an interruption, whatever SQLite made of it.
Status Engine::State::Sqlite(int rc) {
  if (connection.TakeInterrupted()) return status::kInterrupted;
  return FromSqlite(rc);
}

// The status of a failed statement. Inside a transaction SQLite may have
// undone the whole transaction on it: then nothing more may run in it.
Status Engine::State::Failed(int rc) {
  if (inTransaction && !connection.InTransaction()) {
    doomed = true;
    for (auto& file : files) file->touched = file->stamped = file->idsKnown = false;
  }
  if (connection.TakeInterrupted()) return status::kInterrupted;
  return FromStatement(rc);
}

Status Engine::State::Refuse(Status st, const std::string& path, bool journal) {
  fault = {st, journal ? path + "-journal" : path, journal, {}};
  return st;
}

// Attaches a file whose journal passed and proves it whole. kOk or the
// status of the refusal; the file is not attached then.
Status Engine::State::Attach(OpenFile& file, bool readOnly) {
  file.attachReadOnly = readOnly;
  const Status st = AttachWhole(connection, file);
  return st == status::kOk ? st : Refuse(st, file.path);
}

// Judges the journal of a file that SQLite has not opened yet, then
// attaches it. kOk or the status of the refusal.
Status Engine::State::CheckAndAttach(OpenFile& file, bool readOnly) {
  bool journalAtFault = false;
  const Status st = CheckJournal(file, readOnly, journalAtFault);
  if (st != status::kOk) return Refuse(st, file.path, journalAtFault);
  return Attach(file, readOnly);
}

void Engine::State::EndTransaction() {
  inTransaction = false;
  readTransaction = false;
  doomed = false;
  for (auto& file : files) file->touched = file->stamped = file->idsKnown = false;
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
  if (s.inTransaction && s.connection.InTransaction()) s.connection.Rollback();
  // SQLite lets go of every file before the flocks' descriptors close.
  s.connection.CloseAll();
  for (auto& file : s.files) ::close(file->lockFd);
}

void Engine::SetInterruptCheck(std::function<bool()> check) {
  state_->connection.SetInterruptCheck(std::move(check));
}

std::function<bool()> Engine::TakeInterruptCheck() { return state_->connection.TakeInterruptCheck(); }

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

Status Engine::Remove(const std::string& path) {
  if (state_->inTransaction) return status::kOpenCloseInTransaction;
  if (::unlink(path.c_str()) != 0) return errno == ENOENT ? status::kFileNotFound : status::kCreateIoError;
  // The journal its transactions left beside it (empty once they ended)
  // means nothing without the file.
  ::unlink((path + "-journal").c_str());
  return status::kOk;
}

Status Engine::Open(Block& block, const std::string& path, std::int8_t mode) {
  State& s = *state_;
  s.fault = {};
  if (Status st = CheckOpen(s.inTransaction, mode); st != status::kOk) return st;
  if (path.empty() || path.size() >= PATH_MAX) return s.Refuse(status::kBadFileName, path);
  if (s.blocks.Lookup(block) != nullptr) return status::kPositionBlock;

  // Not blocked on a FIFO, which would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return s.Refuse(FromErrno(errno, FileCall::kOpen), path);
  auto refuse = [&](Status refused) {
    ::close(fd);
    return s.Refuse(refused, path);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(status::kIoError);
  if (!S_ISREG(st.st_mode)) return refuse(status::kNotRecordFile);
  // There, but at a path SQLite cannot take: not a file that is missing.
  if (SqliteName(path).empty()) return refuse(status::kBadFileName);
  const bool readOnly = mode == kReadOnlyMode;

  OpenFile* file = nullptr;
  for (auto& f : s.files) {
    if (f->device == st.st_dev && f->inode == st.st_ino) file = f.get();
  }
  if (file != nullptr) {
    if (file->exclusive || mode == kExclusiveMode) return refuse(status::kFileInUse);
    ::close(fd);
    if (file->attachReadOnly && !readOnly) {
      // The first open that may write: SQLite gets the file read-write,
      // once its journal has passed. Should that fail, the read-only opens
      // keep the file as they had it.
      s.connection.Detach(*file);
      if (s.CheckAndAttach(*file, false) != status::kOk) {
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
    if (locked != 0) return refuse(FromLockErrno(errno));
    unsigned char header[kHeaderSize];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    if (got < 0 || !HeaderIsOurs(header, static_cast<std::size_t>(got))) {
      return refuse(status::kNotRecordFile);
    }
    if (s.connection.files() >= s.connection.capacity()) {
      return refuse(status::kTooManyFiles);
    }
    auto opened = std::make_unique<OpenFile>();
    opened->device = st.st_dev;
    opened->inode = st.st_ino;
    opened->path = path;
    opened->lockFd = fd;
    opened->exclusive = mode == kExclusiveMode;
    opened->formatVersion = FormatVersion(header);
    const Status checked = s.CheckAndAttach(*opened, readOnly);
    if (checked != status::kOk) {
      // SQLite has let go of the file before the flock's descriptor closes:
      // closing any descriptor of a file drops the process's locks on it.
      ::close(fd);
      return checked;
    }
    file = opened.get();
    s.files.push_back(std::move(opened));
  }

  s.blocks.Add(block, *file, mode);
  if (mode == kExclusiveMode) file->exclusive = true;
  return status::kOk;
}

Status Engine::Close(Block& block) {
  State& s = *state_;
  OpenFile* last = nullptr;
  const Status st = s.blocks.Close(block, s.inTransaction, last);
  if (st != status::kOk || last == nullptr) return st;
  s.connection.Detach(*last);
  ::close(last->lockFd);
  std::erase_if(s.files, [&](const auto& f) { return f.get() == last; });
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
  if (s.connection.InTransaction()) {
    const int rc = s.connection.Exec("COMMIT");
    if (rc != SQLITE_OK) {
      // Still running unless SQLite gave it up: End or Abort may follow.
      if (!s.connection.InTransaction()) s.EndTransaction();
      return s.Sqlite(rc);
    }
  }
  s.EndTransaction();
  return status::kOk;
}

Status Engine::Abort() {
  State& s = *state_;
  if (!s.inTransaction) return status::kNoTransaction;
  int rc = SQLITE_OK;
  if (s.connection.InTransaction()) rc = s.connection.Rollback();
  s.EndTransaction();
  return FromSqlite(rc);
}

Status Engine::Describe(const Block& block, Layout& layout) const {
  return state_->blocks.Describe(block, layout);
}

Status Engine::CheckWritable(const Block& block) {
  const BlockState* b = state_->blocks.Lookup(block);
  if (b == nullptr) return status::kNotOpen;
  if (b->mode == kReadOnlyMode || b->file->readOnly) return status::kAccessDenied;
  return status::kOk;
}

RecordEngine::Running Engine::RunningTransaction() const {
  if (!state_->inTransaction) return Running::kNone;
  return state_->readTransaction ? Running::kRead : Running::kWrite;
}

}  // namespace qw::engine

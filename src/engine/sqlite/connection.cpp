/*
 * Holds several record files on one SQLite connection: the first file attached is its main
 * database, and later ones are attached under schema names of their own. Statements are built from
 * a file's schema and layout, prepared at first use and kept in the file's slots until it is
 * detached or the connection closes. The order of the file list matters, because its first entry
 * is the main database, which SQLite cannot detach; removing it closes the connection and attaches
 * the rest anew. Busy waits and long statements both ask the same interrupt check, whose answer is
 * remembered until it is taken.
 */
#include "engine/sqlite/connection.h"

#include <algorithm>
#include <thread>

#include "engine/sqlite/schema.h"
#include "engine/sqlite/vfs.h"

namespace qw::engine {
namespace {

constexpr int kPerKey = 5;
constexpr int kFileStatements = 8;

// Statements of the file come first, then one group per key. With 8 and 5, value 9 of key 2 gives
// 8 + 2 * 5 + 1 = 19.
int Index(Sql which, int key) {
  const int w = static_cast<int>(which);
  if (w < kFileStatements) return w;
  return kFileStatements + key * kPerKey + (w - kFileStatements);
}

}  // namespace

// The connection is opened with URI names on, so a plain path that begins with "file:" would be
// read as a URI; "./" in front keeps it a path.
std::string SqliteFileName(const std::string& path) {
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

std::string ReadOnlyUri(const std::string& path) {
  static const char kDigits[] = "0123456789ABCDEF";
  // An absolute path gets an empty authority, so "//x" stays a path.
  std::string uri = path.front() == '/' ? "file://" : "file:";
  // Unsigned, so that a byte above 127 gives digit indexes of 0 to 15: 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kDigits[c >> 4];
      uri += kDigits[c & 15];
    }
  }
  return uri + "?mode=ro";
}

std::string StatementText(const OpenFile& file, Sql which, int key) {
  const std::string table = file.schema + ".rec";
  const std::size_t keys = file.layout.keys.size();
  const std::string column = KeyColumn(static_cast<std::size_t>(key));
  // Every read gives the row's key columns beside its record, for the
  // engine to hold them against the keys in the record's bytes.
  std::string read = "SELECT id, data";
  for (std::size_t k = 0; k < keys; ++k) read += ", " + KeyColumn(k);
  const std::string select = read + " FROM " + table;
  // The id mark (see schema.h).
  const std::string segments = file.schema + ".qw_segment";
  const std::string rows = "(SELECT count(*) FROM " + segments + ")";
  const std::string highest = "ifnull((SELECT max(id) FROM " + table + "), 0)";
  switch (which) {
    // Parameters are the record, the keys, then the id: with two keys, ?1, ?2 and ?3, then ?4.
    case Sql::kInsert: {
      std::string sql = "INSERT INTO " + table + "(data";
      std::string values = "?1";
      for (std::size_t k = 0; k < keys; ++k) {
        sql += ", " + KeyColumn(k);
        values += ", ?" + std::to_string(k + 2);
      }
      return sql + ", id) VALUES(" + values + ", ?" + std::to_string(keys + 2) + ")";
    }
    // The old record comes last and must still match. If the row has changed or gone, the
    // statement succeeds but changes no row.
    case Sql::kUpdate: {
      std::string sql = "UPDATE " + table + " SET data = ?1";
      for (std::size_t k = 0; k < keys; ++k) {
        sql += ", " + KeyColumn(k) + " = ?" + std::to_string(k + 2);
      }
      return sql + " WHERE id = ?" + std::to_string(keys + 2) +
             " AND data = ?" + std::to_string(keys + 3);
    }
    case Sql::kDelete:
      return "DELETE FROM " + table + " WHERE id = ?1 AND data = ?2";
    case Sql::kLockForWrite:
      // Writes nothing, but starts a write transaction on this file alone.
      return "UPDATE " + file.schema + ".qw_file SET key_count = key_count WHERE 0";
    case Sql::kStampOpen:
      // Rewrites the row as it is: its page is the journal's first.
      return "UPDATE " + file.schema + ".qw_file SET rowid = rowid";
    case Sql::kStamp:
      return "UPDATE " + file.schema + ".qw_file SET rowid = ?1";
    // Gives the highest id in the table and the id mark, which is the highest segment rowid less
    // the number of segment rows; each is 0 when its table is empty.
    case Sql::kReadIds:
      return "SELECT " + highest + ", ifnull((SELECT max(rowid) - count(*) FROM " + segments +
             "), 0)";
    // Adding the row count undoes the subtraction in kReadIds. With 3 segment rows and a top rowid
    // of 10 the mark is 7; deleting id 9 when 8 is the highest left sets the rowid to 12, so the
    // mark reads 9. The last condition keeps the sum from overflowing.
    case Sql::kRaiseIdMark:
      // After the delete of the record of id ?1: the mark takes its id when
      // no record has a higher one (and the rowid stays an integer).
      return "UPDATE " + segments + " SET rowid = ?1 + " + rows +
             " WHERE rowid = (SELECT max(rowid) FROM " + segments + ") AND rowid < ?1 + " +
             rows + " AND ?1 > " + highest + " AND ?1 <= 9223372036854775807 - " + rows;
    // Among rows of equal value the lowest id comes first, the order kNextSame continues: for ids
    // 3 and 7, this gives 3, and kNextSame after 3 gives 7.
    case Sql::kEqual:
      return select + " WHERE " + column + " = ?1 ORDER BY id LIMIT 1";
    case Sql::kGreater:
      return select + " WHERE " + column + " > ?1 ORDER BY " + column +
             ", id LIMIT 1";
    case Sql::kGreaterOrEqual:
      return select + " WHERE " + column + " >= ?1 ORDER BY " + column +
             ", id LIMIT 1";
    case Sql::kLast:
      return select + " ORDER BY " + column + " DESC, id DESC LIMIT 1";
    case Sql::kNextSame:
      return select + " WHERE " + column +
             " = ?1 AND id > ?2 ORDER BY id LIMIT 1";
  }
  return {};
}

Connection::~Connection() { CloseAll(); }

void Connection::CloseAll() {
  // SQLite refuses to close a connection that still has statements, so they go first. The OpenFile
  // objects themselves are not deleted here.
  for (OpenFile* file : files_) Finalize(*file);
  files_.clear();
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

std::size_t Connection::capacity() const {
  if (db_ == nullptr) return 1;
  // A limit of -1 asks for the current value without changing it; the 1 added is the main
  // database.
  return 1 + static_cast<std::size_t>(sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1));
}

void Connection::SetBusyTimeout(int milliseconds) { busyTimeoutMs_ = milliseconds; }

// Reading clears the mark, so one interrupt is reported once.
bool Connection::TakeInterrupted() {
  const bool was = interrupted_;
  interrupted_ = false;
  return was;
}

bool Connection::AskInterrupt() {
  if (!interruptCheck_) return false;
  // Stays true if the check throws, so an exception counts as a request to stop.
  bool stop = true;
  try {
    stop = interruptCheck_();
  } catch (...) {
    // Nothing may unwind through SQLite.
  }
  if (stop) interrupted_ = true;
  return stop;
}

// A result other than 0 makes SQLite abandon the running statement.
int Connection::OnProgress(void* connection) {
  return static_cast<Connection*>(connection)->AskInterrupt() ? 1 : 0;
}

// SQLite's own busy timeout sleeps without asking anyone; this one sleeps in
// short steps and asks the interrupt check before each.
int Connection::OnBusy(void* connection, int count) {
  auto* c = static_cast<Connection*>(connection);
  const auto now = std::chrono::steady_clock::now();
  // SQLite counts from 0 for each new wait, so this starts the clock again.
  if (count == 0) c->busySince_ = now;
  if (c->AskInterrupt()) return 0;
  const auto left = std::chrono::milliseconds(c->busyTimeoutMs_) - (now - c->busySince_);
  // Returning 0 gives up and the statement fails as busy; returning 1 makes SQLite try the lock
  // again.
  if (left <= std::chrono::milliseconds(0)) return 0;
  static constexpr int kStepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50};
  const int step = kStepsMs[std::min<std::size_t>(static_cast<std::size_t>(count),
                                                  std::size(kStepsMs) - 1)];
  // Never sleeps past the deadline: with a timeout of 20 ms, the steps 1, 2, 5 and 10 leave at
  // most 2 ms for the fifth, not 15.
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      left, std::chrono::milliseconds(step)));
  return 1;
}

void Connection::InstallHandlers() {
  sqlite3_busy_handler(db_, &Connection::OnBusy, this);
  sqlite3_progress_handler(db_, kProgressSteps, &Connection::OnProgress, this);
}

int Connection::Exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

// The check is set aside while the rollback runs, so that an interrupt cannot stop it halfway, and
// is put back whatever the result.
int Connection::Rollback() {
  std::function<bool()> check = TakeInterruptCheck();
  const int rc = Exec("ROLLBACK");
  interruptCheck_ = std::move(check);
  return rc;
}

// An empty schema marks a file that is not attached, and Prepare refuses such a file.
int Connection::Attach(OpenFile& file) {
  const int rc = AttachOne(file);
  if (rc == SQLITE_OK) {
    files_.push_back(&file);
  } else {
    file.schema.clear();
  }
  return rc;
}

int Connection::AttachOne(OpenFile& file) {
  // Clears the slots without finalizing them, so any statements must have been finalized before.
  file.statements.clear();
  file.touched = file.idsKnown = false;
  const std::string name =
      file.attachReadOnly ? ReadOnlyUri(file.path) : SqliteFileName(file.path);
  if (db_ == nullptr) {
    // Read-write as a connection even when the main file is read-only, so
    // that files attached later may be written.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, RegularFilesVfs());
    if (rc != SQLITE_OK) {
      // A failed open may still hand back a connection, which has to be closed.
      sqlite3_close(db_);
      db_ = nullptr;
      return rc;
    }
    sqlite3_extended_result_codes(db_, 1);
    InstallHandlers();
    file.schema = "main";
    rc = Configure(file);
    if (rc != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
    return rc;
  }
  // The number moves on even when the attach fails, so names are not reused from one attempt to
  // the next.
  file.schema = "f" + std::to_string(nextSchema_++);
  sqlite3_stmt* attach = nullptr;
  int rc = sqlite3_prepare_v2(db_, ("ATTACH ?1 AS " + file.schema).c_str(), -1,
                              &attach, nullptr);
  if (rc == SQLITE_OK) {
    // Bound as a parameter, so a quote in the path needs no escaping.
    sqlite3_bind_text(attach, 1, name.c_str(), static_cast<int>(name.size()),
                      SQLITE_TRANSIENT);
    rc = sqlite3_step(attach);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(attach);
  if (rc != SQLITE_OK) return rc;
  rc = Configure(file);
  // Takes the database off again, or it would go on using one of the limited attachments.
  if (rc != SQLITE_OK) Exec("DETACH " + file.schema);
  return rc;
}

int Connection::Configure(OpenFile& file) {
  const std::string p = "PRAGMA " + file.schema + ".";
  // A negative cache size is in KiB. With spilling off, changed pages are not written to the file
  // early just to free cache space.
  std::string sql = p + "journal_mode = " + kJournalMode + "; " + p +
                    "synchronous = " + kSynchronous + "; " + p +
                    "cache_size = -" + std::to_string(kCacheKiB) +
                    "; PRAGMA cache_spill = off;";
  if (file.exclusive) sql += p + "locking_mode = exclusive;";
  const int rc = Exec(sql);
  if (rc != SQLITE_OK) return rc;
  file.readOnly = sqlite3_db_readonly(db_, file.schema.c_str()) == 1;
  return SQLITE_OK;
}

void Connection::Finalize(OpenFile& file) {
  for (sqlite3_stmt*& s : file.statements) {
    // The slots stay, set to null, so Prepare can fill them again.
    sqlite3_finalize(s);
    s = nullptr;
  }
}

int Connection::Detach(OpenFile& file) {
  auto it = std::find(files_.begin(), files_.end(), &file);
  if (it == files_.end()) return SQLITE_OK;
  Finalize(file);
  // Any file but the first can be detached alone; its statements are already finalized, as they
  // would hold the database.
  if (it != files_.begin()) {
    files_.erase(it);
    const int rc = Exec("DETACH " + file.schema);
    file.schema.clear();
    return rc;
  }
  file.schema.clear();
  // The main database goes: make the connection again on the others.
  std::vector<OpenFile*> rest(files_.begin() + 1, files_.end());
  for (OpenFile* other : rest) Finalize(*other);
  files_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
  int result = SQLITE_OK;
  for (OpenFile* other : rest) {
    const int rc = Attach(*other);
    if (rc != SQLITE_OK) {
      other->schema.clear();
      // The loop goes on after a failure, so the other files still come back; the last error is
      // returned.
      result = rc;
    }
  }
  return result;
}

// `key` must be below the layout's key count for a key's statement. The file keeps ownership of
// the statement, so the caller must not finalize it; `out` is set only on success.
int Connection::Prepare(OpenFile& file, Sql which, int key, sqlite3_stmt*& out) {
  if (file.schema.empty()) return SQLITE_IOERR;
  const std::size_t index = static_cast<std::size_t>(Index(which, key));
  if (file.statements.empty()) {
    file.statements.assign(
        kFileStatements + kPerKey * file.layout.keys.size(), nullptr);
  }
  sqlite3_stmt*& slot = file.statements[index];
  if (slot == nullptr) {
    const std::string sql = StatementText(file, which, key);
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(),
                                      static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(slot);
      slot = nullptr;
      return rc;
    }
  }
  out = slot;
  return SQLITE_OK;
}

}  // namespace qw::engine

#include "engine/connection.h"

#include <algorithm>

#include "engine/schema.h"

namespace qw::engine {
namespace {

// Index relies on the order of Sql: the 4 statements that need no key come first, then the 5 that
// exist once for each key.
constexpr int kPerKey = 5;
constexpr int kFileStatements = 4;

// For key 2, the Sql value 5 goes to slot 4 + 2 * 5 + (5 - 4) = 15; a value below 4 is its own
// slot, whatever the key.
int Index(Sql which, int key) {
  const int w = static_cast<int>(which);
  if (w < kFileStatements) return w;
  return kFileStatements + key * kPerKey + (w - kFileStatements);
}

}  // namespace

// SQLite may take a name that starts with "file:" as a URI; the "./" keeps it a plain path.
std::string SqliteFileName(const std::string& path) {
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

std::string StatementText(const OpenFile& file, Sql which, int key) {
  const std::string table = file.schema + ".rec";
  const std::size_t keys = file.layout.keys.size();
  const std::string column = KeyColumn(static_cast<std::size_t>(key));
  const std::string select = "SELECT id, data FROM " + table;
  switch (which) {
    case Sql::kInsert: {
      std::string sql = "INSERT INTO " + table + "(data";
      std::string values = "?1";
      for (std::size_t k = 0; k < keys; ++k) {
        sql += ", " + KeyColumn(k);
        values += ", ?" + std::to_string(k + 2);
      }
      return sql + ") VALUES(" + values + ")";
    }
    case Sql::kUpdate: {
      std::string sql = "UPDATE " + table + " SET data = ?1";
      for (std::size_t k = 0; k < keys; ++k) {
        sql += ", " + KeyColumn(k) + " = ?" + std::to_string(k + 2);
      }
      // With two keys the id is ?4 and the old record ?5. Matching the old bytes too makes a
      // record changed since it was read match no row, which Update reports as kConflict.
      return sql + " WHERE id = ?" + std::to_string(keys + 2) +
             " AND data = ?" + std::to_string(keys + 3);
    }
    case Sql::kDelete:
      return "DELETE FROM " + table + " WHERE id = ?1 AND data = ?2";
    case Sql::kLockForWrite:
      // Writes nothing, but starts a write transaction on this file alone.
      return "UPDATE " + file.schema + ".qw_file SET key_count = key_count WHERE 0";
    case Sql::kEqual:
      return select + " WHERE " + column + " = ?1 ORDER BY id LIMIT 1";
    case Sql::kGreater:
      // The id breaks ties, so equal key values come in ascending id order and kNextSame can go on
      // from the last id.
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
  // sqlite3_close refuses while a statement is still unfinalized.
  for (OpenFile* file : files_) Finalize(*file);
  files_.clear();
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

std::size_t Connection::capacity() const {
  if (db_ == nullptr) return 1;
  // The main database does not count against the limit on attached ones: with a limit of 10 the
  // capacity is 11. The -1 asks for the limit without changing it.
  return 1 + static_cast<std::size_t>(sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1));
}

void Connection::SetBusyTimeout(int milliseconds) {
  busyTimeoutMs_ = milliseconds;
  if (db_ != nullptr) sqlite3_busy_timeout(db_, milliseconds);
}

int Connection::Exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

int Connection::Attach(OpenFile& file) {
  const int rc = AttachOne(file);
  if (rc == SQLITE_OK) files_.push_back(&file);
  return rc;
}

int Connection::AttachOne(OpenFile& file) {
  file.statements.clear();
  file.touched = false;
  if (db_ == nullptr) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(SqliteFileName(file.path).c_str(), &db_, flags,
                             nullptr);
    if (rc != SQLITE_OK) {
      // SQLite can hand back a handle even when the open fails, and it has to be closed.
      sqlite3_close(db_);
      db_ = nullptr;
      return rc;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
    file.schema = "main";
    rc = Configure(file);
    if (rc != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
    return rc;
  }
  file.schema = "f" + std::to_string(nextSchema_++);
  sqlite3_stmt* attach = nullptr;
  int rc = sqlite3_prepare_v2(db_, ("ATTACH ?1 AS " + file.schema).c_str(), -1,
                              &attach, nullptr);
  if (rc == SQLITE_OK) {
    const std::string name = SqliteFileName(file.path);
    sqlite3_bind_text(attach, 1, name.c_str(), static_cast<int>(name.size()),
                      SQLITE_TRANSIENT);
    rc = sqlite3_step(attach);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(attach);
  if (rc != SQLITE_OK) return rc;
  rc = Configure(file);
  if (rc != SQLITE_OK) Exec("DETACH " + file.schema);
  return rc;
}

int Connection::Configure(OpenFile& file) {
  const std::string p = "PRAGMA " + file.schema + ".";
  std::string sql = p + "journal_mode = " + kJournalMode + "; " + p +
                    "synchronous = " + kSynchronous + "; " + p +
                    "cache_size = -" + std::to_string(kCacheKiB) + ";";
  if (file.exclusive) sql += p + "locking_mode = exclusive;";
  const int rc = Exec(sql);
  if (rc != SQLITE_OK) return rc;
  // SQLite opens a write-protected file read-only instead of failing, so the outcome is asked for
  // here.
  file.readOnly = sqlite3_db_readonly(db_, file.schema.c_str()) == 1;
  return SQLITE_OK;
}

void Connection::Finalize(OpenFile& file) {
  for (sqlite3_stmt*& s : file.statements) {
    sqlite3_finalize(s);
    s = nullptr;
  }
}

int Connection::Detach(OpenFile& file) {
  auto it = std::find(files_.begin(), files_.end(), &file);
  if (it == files_.end()) return SQLITE_OK;
  Finalize(file);
  if (it != files_.begin()) {
    files_.erase(it);
    return Exec("DETACH " + file.schema);
  }
  // The main database goes: make the connection again on the others.
  std::vector<OpenFile*> rest(files_.begin() + 1, files_.end());
  for (OpenFile* other : rest) Finalize(*other);
  files_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
  int result = SQLITE_OK;
  // The first that attaches becomes the new main database. A failure does not stop the loop: that
  // file is left with an empty schema, on which Prepare fails, and the last error is returned.
  for (OpenFile* other : rest) {
    const int rc = Attach(*other);
    if (rc != SQLITE_OK) {
      other->schema.clear();
      result = rc;
    }
  }
  return result;
}

int Connection::Prepare(OpenFile& file, Sql which, int key, sqlite3_stmt*& out) {
  if (file.schema.empty()) return SQLITE_IOERR;
  const std::size_t index = static_cast<std::size_t>(Index(which, key));
  // Sized here and not in Attach, since the layout is read from the file only after it is
  // attached.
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

#include "engine/sqlite/open_check.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "engine/sqlite/engine.h"
#include "engine/sqlite/hot_journal.h"
#include "engine/sqlite/schema.h"
#include "engine/sqlite/sqlite_status.h"
#include "engine/sqlite/super_journal.h"

namespace qw::engine {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads a whole query's rows into strings.
int ReadRows(sqlite3* db, const std::string& sql, Rows& rows) {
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

// SQLite's name for the journal of the record file at `path`: beside the
// file that `path` leads to, through any symbolic links.
std::string JournalOf(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  const std::string full = resolved != nullptr ? resolved : path;
  std::free(resolved);
  return full + "-journal";
}

// The whole decimal number `text`, or -1.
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

// The checks of one attached file. A SQLite failure among them is
// translated by FromCheck, except that a stop that the interrupt check asked
// for is an interruption, whatever SQLite made of it.
class Checker {
 public:
  Checker(Connection& connection, OpenFile& file)
      : connection_(connection), file_(file), s_(file.schema + ".") {}

  Status Run();

 private:
  Status Failed(int rc) {
    return connection_.TakeInterrupted() ? status::kInterrupted : FromCheck(rc);
  }
  Status ReadLayout(Layout& layout);
  Status CheckSchema(const Layout& layout);
  Status CheckPages(bool& whole);
  Status CheckRows(const Layout& layout);

  Connection& connection_;
  OpenFile& file_;
  const std::string s_;  // the file's schema name and "."
};

// The layout tables: one qw_file row and the segments of every key, by the
// rules of a creation layout.
Status Checker::ReadLayout(Layout& layout) {
  sqlite3* db = connection_.db();
  Rows meta;
  int rc = ReadRows(db, "SELECT record_length, page_size, key_count FROM " + s_ + "qw_file", meta);
  if (rc != SQLITE_OK) return Failed(rc);
  if (meta.size() != 1) return status::kNotRecordFile;
  const int recordLength = ToInt(meta[0][0]);
  const int pageSize = ToInt(meta[0][1]);
  const int keyCount = ToInt(meta[0][2]);
  if (recordLength < 0 || recordLength > 0xFFFF || pageSize < 0 ||
      pageSize > 0xFFFF || keyCount < 1 || keyCount > kMaxKeys) {
    return status::kNotRecordFile;
  }
  layout.recordLength = static_cast<std::uint16_t>(recordLength);
  layout.pageSize = static_cast<std::uint16_t>(pageSize);
  layout.keys.resize(static_cast<std::size_t>(keyCount));

  Rows segments;
  rc = ReadRows(db,
                "SELECT key, segment, position, length, flags, type FROM " + s_ +
                    "qw_segment ORDER BY key, segment",
                segments);
  if (rc != SQLITE_OK) return Failed(rc);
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
      return status::kNotRecordFile;
    }
    layout.keys[key].segments.push_back(
        {static_cast<std::uint16_t>(position), static_cast<std::uint16_t>(length),
         static_cast<std::uint16_t>(flags), static_cast<std::uint8_t>(type)});
  }
  for (const Key& key : layout.keys) {
    if (key.segments.empty()) return status::kNotRecordFile;
  }
  if (CheckLayout(layout) != status::kOk) return status::kNotRecordFile;
  return status::kOk;
}

// Exactly the tables and indexes of `layout`, and from format 2 on one
// identity.
Status Checker::CheckSchema(const Layout& layout) {
  Rows rows;
  const int rc = ReadRows(connection_.db(), "SELECT type, name, tbl_name, sql FROM " + s_ +
                                                "sqlite_schema ORDER BY name", rows);
  if (rc != SQLITE_OK) return Failed(rc);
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
      identities != (file_.formatVersion >= 2 ? 1 : 0)) {
    return status::kNotRecordFile;
  }
  return status::kOk;
}

// A size of whole pages, and SQLite's own check: of every page and index
// entry up to kWholeCheckBytes (then `whole`), above of the b-trees alone.
Status Checker::CheckPages(bool& whole) {
  sqlite3* db = connection_.db();
  Rows page;
  int rc = ReadRows(db, "PRAGMA " + s_ + "page_size", page);
  if (rc != SQLITE_OK) return Failed(rc);
  struct stat st;
  const int size = page.size() == 1 ? ToInt(page[0][0]) : -1;
  if (size <= 0 || ::fstat(file_.lockFd, &st) != 0 || st.st_size == 0 ||
      st.st_size % size != 0) {
    return status::kNotRecordFile;
  }
  whole = st.st_size <= kWholeCheckBytes;
  Rows check;
  rc = ReadRows(db, "PRAGMA " + s_ + (whole ? "integrity_check(1)" : "quick_check(1)"),
                check);
  if (rc != SQLITE_OK) return Failed(rc);
  if (check.size() != 1 || check[0][0] != "ok") return status::kNotRecordFile;
  return status::kOk;
}

// Reads every record and its key columns: each record has the layout's
// length and each key column holds the key taken from the record.
Status Checker::CheckRows(const Layout& layout) {
  std::string sql = "SELECT data";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) sql += ", " + KeyColumn(k);
  sql += " FROM " + s_ + "rec";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(connection_.db(), sql.c_str(), -1, &statement, nullptr);
  std::string raw;
  std::vector<std::string> encoded;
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
    EncodeKeys(layout, static_cast<const char*>(data), raw, encoded);
    for (std::size_t k = 0; k < layout.keys.size(); ++k) {
      const int column = static_cast<int>(k + 1);
      if (!ColumnHolds(statement, column, encoded[k])) {
        result = status::kNotRecordFile;
        break;
      }
    }
  }
  sqlite3_finalize(statement);
  if (result != status::kOk) return result;
  return rc == SQLITE_DONE ? status::kOk : Failed(rc);
}

// All checks in one read transaction, so they see one state of the file.
Status Checker::Run() {
  int rc = connection_.Exec("BEGIN");
  if (rc != SQLITE_OK) return Failed(rc);
  Layout layout;
  bool whole = false;
  Status st = ReadLayout(layout);
  if (st == status::kOk) st = CheckSchema(layout);
  if (st == status::kOk) st = CheckPages(whole);
  if (st == status::kOk && whole) st = CheckRows(layout);
  if (st == status::kOk) {
    // Still under the read lock that the checks took.
    if (!file_.readOnly) RemoveStaleSuperJournals(file_.path);
    rc = connection_.Exec("COMMIT");
    if (rc != SQLITE_OK) st = Failed(rc);
  }
  if (st != status::kOk) {
    connection_.Rollback();
    return st;
  }
  file_.layout = std::move(layout);
  return status::kOk;
}

}  // namespace

Status AttachWhole(Connection& connection, OpenFile& file) {
  const int rc = connection.Attach(file);
  if (rc != SQLITE_OK) {
    // SQLite reads the schema as it attaches: an error there is damage.
    if ((rc & 0xFF) != SQLITE_CANTOPEN && connection.TakeInterrupted()) {
      return status::kInterrupted;
    }
    return FromAttach(rc);
  }
  const Status verified = Checker(connection, file).Run();
  if (verified != status::kOk) connection.Detach(file);
  return verified;
}

Status CheckJournal(const OpenFile& file, bool readOnly, bool& journalAtFault) {
  journalAtFault = false;
  const std::string journal = JournalOf(file.path);
  switch (JudgeJournal(file.lockFd, journal)) {
    case JournalVerdict::kNone:
      return status::kOk;
    case JournalVerdict::kHot:
      return readOnly ? status::kUnfinishedWrite : status::kOk;
    case JournalVerdict::kUntouched:
      if (readOnly) return status::kUnfinishedWrite;
      if (SetJournalAside(file.lockFd, journal) != AsideResult::kFailed) {
        return status::kOk;
      }
      break;
    case JournalVerdict::kForeign:
    case JournalVerdict::kNotRegular:
      break;
  }
  journalAtFault = true;
  return status::kNotRecordFile;
}

}  // namespace qw::engine

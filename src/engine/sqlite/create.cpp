/*
 * Turns a layout into a new SQLite database and puts it at the requested path. CreateRecordFile
 * reserves a unique temporary name beside the target, has BuildDatabase write schema, identity and
 * layout rows into it, syncs it and moves it into place with LinkIfFree. The order matters: the
 * sync comes before the move, and the directory sync after it. A failure before or during the move
 * removes the temporary name.
 */
#include "engine/sqlite/create.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "engine/errno_status.h"
#include "engine/sqlite/connection.h"
#include "engine/sqlite/schema.h"
#include "engine/sqlite/sqlite_status.h"
#include "engine/sqlite/vfs.h"

namespace qw::engine {
namespace {

// "a/b.dat" gives "a", "b.dat" gives "." and "/b.dat" gives "/", so the result can always be
// opened as a directory.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new file's identity: random bytes, so that no two files share one.
bool NewIdentity(std::string& identity) {
  identity.assign(kIdentitySize, '\0');
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so the loop continues from
  // `got`; a zero return counts as failure rather than looping forever.
  while (got < identity.size()) {
    const ssize_t n = ::getrandom(identity.data() + got, identity.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Builds the database in the empty file `name`. SQLite's result code.
int BuildDatabase(const std::string& name, const Layout& layout) {
  std::string identity;
  if (!NewIdentity(identity)) return SQLITE_IOERR;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(SqliteFileName(name).c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           RegularFilesVfs());
  // The first failure sticks in `rc` and turns every later call into a no-op, COMMIT included, so
  // the steps below need no checks of their own.
  auto exec = [&](const std::string& sql) {
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
  };
  // Nobody sees the file before it is complete: no journal is needed.
  exec("PRAGMA page_size = 4096; PRAGMA journal_mode = off; BEGIN; "
       "PRAGMA application_id = " + std::to_string(kApplicationId) +
       "; PRAGMA user_version = " + std::to_string(kFormatVersion) + ";");
  for (const std::string& sql : SchemaStatements(layout)) exec(sql);
  exec(IdentityStatement(identity));
  exec("INSERT INTO qw_file VALUES(" + std::to_string(layout.recordLength) +
       ", " + std::to_string(layout.pageSize) + ", " +
       std::to_string(layout.keys.size()) + ")");
  // Rows are numbered from 0 by key, then by segment within the key: keys of two and one segments
  // give (0,0), (0,1), (1,0).
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const Key& key = layout.keys[k];
    for (std::size_t i = 0; i < key.segments.size(); ++i) {
      const Segment& s = key.segments[i];
      exec("INSERT INTO qw_segment VALUES(" + std::to_string(k) + ", " +
           std::to_string(i) + ", " + std::to_string(s.position) + ", " +
           std::to_string(s.length) + ", " + std::to_string(s.flags) + ", " +
           std::to_string(s.type) + ")");
    }
  }
  exec("COMMIT");
  // The handle is closed even after a failed open; an earlier error takes precedence over the
  // close result.
  const int closed = sqlite3_close(db);
  return rc != SQLITE_OK ? rc : closed;
}

// A new name is an entry in its directory, so syncing the file alone does not make the name
// durable.
void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Links `from` to `to` unless `to` exists. 0 or an errno value.
int LinkIfFree(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // Only errors that can mean the flag or call is unsupported reach the fallback; others, such as
  // EEXIST, go back to the caller.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the no-replace rename: a hard link refuses an
  // existing name just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

Status CreateRecordFile(const std::string& path, const Layout& layout) {
  if (path.empty() || path.size() >= PATH_MAX || path.back() == '/') {
    return status::kBadFileName;
  }
  struct stat existing;
  // lstat does not follow links, so even a dangling symlink counts as an existing path.
  if (::lstat(path.c_str(), &existing) == 0) return status::kCreateIoError;
  if (errno != ENOENT) return FromErrno(errno, FileCall::kCreate);
  if (SqliteName(path).empty()) return status::kBadFileName;

  const std::string directory = DirectoryOf(path);
  static unsigned counter = 0;
  std::string temporary;
  int fd = -1;
  // The process id and counter keep names apart; a leftover with the same name gives EEXIST, and
  // the next number is tried.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = directory + "/.qw-create-" + std::to_string(::getpid()) + "-" +
                std::to_string(++counter);
    fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return FromErrno(errno, FileCall::kCreate);
  }
  if (fd < 0) return status::kCreateIoError;

  Status result = status::kOk;
  const int rc = BuildDatabase(temporary, layout);
  if (rc != SQLITE_OK) {
    result = FromBuild(rc);
  } else if (::fsync(fd) != 0) {
    result = FromErrno(errno, FileCall::kCreate);
  }
  ::close(fd);
  if (result == status::kOk) {
    const int error = LinkIfFree(temporary, path);
    if (error != 0) result = FromErrno(error, FileCall::kCreate);
  }
  if (result != status::kOk) {
    ::unlink(temporary.c_str());
    ::unlink((temporary + "-journal").c_str());
    return result;
  }
  SyncDirectory(directory);
  return status::kOk;
}

}  // namespace qw::engine

#include "engine/sqlite/super_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/sqlite/vfs.h"

namespace qw::engine {
namespace {

// SQLite names a super-journal "<main database>-mj" and nine hex digits.
bool IsSuperJournalName(const std::string& name) {
  const std::size_t at = name.rfind("-mj");
  if (at == std::string::npos || name.size() - at != 12) return false;
  for (std::size_t i = at + 3; i < name.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// A descriptor for reading the regular file at `path`, or -1. Nothing else
// is opened: a FIFO would block its reader.
int OpenRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Up to `limit` bytes of a file; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& out) {
  const int fd = OpenRegular(path);
  if (fd < 0) return false;
  out.clear();
  char buffer[4096];
  ssize_t n;
  while (out.size() < limit && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out.size() < limit;
}

// A journal whose first byte is not zero may be hot (SQLite's own test).
// Journals are never locked, so opening and closing one drops no lock.
bool MayBeHot(const std::string& journal) {
  const int fd = OpenRegular(journal);
  if (fd < 0) return false;
  char first = 0;
  const ssize_t n = ::pread(fd, &first, 1, 0);
  ::close(fd);
  return n == 1 && first != 0;
}

}  // namespace

void RemoveStaleSuperJournals(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return;
  const std::string full = resolved;
  std::free(resolved);
  const std::string directory = full.substr(0, full.rfind('/'));
  const std::string journal = full + "-journal";
  // The name SQLite lists it by, which in a deep working directory is its
  // own name alone.
  const std::string name = SqliteName(path);
  const std::string listed = (name.empty() ? full : name) + "-journal";

  DIR* dir = ::opendir(directory.empty() ? "/" : directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsSuperJournalName(name)) continue;
    const std::string candidate = directory + "/" + name;
    std::string content;
    if (!ReadSmallFile(candidate, 1 << 16, content)) continue;
    // NUL-terminated journal names, one per file of the transaction.
    std::vector<std::string> journals;
    for (std::size_t at = 0; at < content.size();) {
      const std::size_t end = content.find('\0', at);
      if (end == std::string::npos) break;
      journals.push_back(content.substr(at, end - at));
      at = end + 1;
    }
    bool listsThisFile = false;
    bool anyHot = false;
    for (const std::string& j : journals) {
      if (j == journal || j == listed) listsThisFile = true;
      if (MayBeHot(j)) anyHot = true;
    }
    if (listsThisFile && !anyHot) stale.push_back(candidate);
  }
  ::closedir(dir);
  for (const std::string& s : stale) ::unlink(s.c_str());
}

}  // namespace qw::engine

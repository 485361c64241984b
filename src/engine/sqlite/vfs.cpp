#include "engine/sqlite/vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace qw::engine {
namespace {

constexpr char kName[] = "qw-regular";

sqlite3_vfs* g_unix = nullptr;
sqlite3_vfs g_vfs;

int OpenRegular(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags,
                int* outFlags) {
  // stat never blocks, where open may. A name that does not exist yet is
  // left to SQLite, which creates a regular file.
  struct stat st;
  if (name != nullptr && ::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  return g_unix->xOpen(g_unix, name, file, flags, outFlags);
}

std::string RealPath(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  const std::string out = resolved != nullptr ? resolved : "";
  std::free(resolved);
  return out;
}

// The name `name` leads to through any symbolic links, as SQLite's layer
// makes it: a file that does not exist yet (a journal) by its directory.
// Empty when it leads nowhere.
std::string Resolved(const char* name) {
  std::string full = RealPath(name);
  if (!full.empty()) return full;
  const std::string path = name;
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  full = RealPath(directory.c_str());
  if (full.empty()) return full;
  if (full.back() != '/') full += '/';
  return full + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// SQLite's layer names every file by its absolute path, of at most about
// 512 bytes. A file in the working directory of a longer path is named by
// its name alone instead: a process only ever reaches such a directory's
// files from inside it, so the names of journals and super-journals that
// SQLite keeps in its files mean the same to every process that reads them.
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  const int rc = g_unix->xFullPathname(g_unix, name, size, out);
  if (rc == SQLITE_OK || rc == SQLITE_OK_SYMLINK) return rc;
  const std::string full = Resolved(name);
  const std::size_t slash = full.rfind('/');
  if (full.empty() || slash == std::string::npos ||
      full.substr(0, slash == 0 ? 1 : slash) != RealPath(".")) {
    return SQLITE_CANTOPEN_FULLPATH;
  }
  const std::string local = full.substr(slash + 1);
  if (local.size() + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN_FULLPATH;
  std::memcpy(out, local.c_str(), local.size() + 1);
  return SQLITE_OK;
}

}  // namespace

const char* RegularFilesVfs() {
  static const bool registered = [] {
    g_unix = sqlite3_vfs_find("unix");
    if (g_unix == nullptr) return false;
    // Every other method is SQLite's own; they read only the fields copied
    // here (the path length, the file size, the locking style in pAppData).
    g_vfs = *g_unix;
    g_vfs.pNext = nullptr;
    g_vfs.zName = kName;
    g_vfs.xOpen = &OpenRegular;
    g_vfs.xFullPathname = &FullPathname;
    return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
  }();
  return registered ? kName : nullptr;
}

std::string SqliteName(const std::string& path) {
  if (RegularFilesVfs() == nullptr) return path;  // the open will tell
  std::vector<char> out(static_cast<std::size_t>(g_vfs.mxPathname) + 1);
  const int rc = FullPathname(&g_vfs, path.c_str(), static_cast<int>(out.size()), out.data());
  return rc == SQLITE_OK || rc == SQLITE_OK_SYMLINK ? std::string(out.data()) : std::string();
}

}  // namespace qw::engine

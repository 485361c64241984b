#include "engine/vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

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
    return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
  }();
  return registered ? kName : nullptr;
}

}  // namespace qw::engine

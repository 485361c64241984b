// A full disk under SQLite's file layer, for the tests of what a write
// that finds no room does.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace qw::testing {

// Makes every write of SQLite's file layer fail as on a full disk, while it
// lives.
class FullDisk {
 public:
  FullDisk() : vfs_(sqlite3_vfs_find(nullptr)) {
    for (const char* name : {"pwrite", "pwrite64"}) {
      vfs_->xSetSystemCall(vfs_, name, reinterpret_cast<sqlite3_syscall_ptr>(&FullPwrite));
    }
    vfs_->xSetSystemCall(vfs_, "write", reinterpret_cast<sqlite3_syscall_ptr>(&FullWrite));
  }
  ~FullDisk() {
    for (const char* name : {"pwrite", "pwrite64", "write"}) {
      vfs_->xSetSystemCall(vfs_, name, nullptr);
    }
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  static ssize_t FullPwrite(int, const void*, std::size_t, off_t) {
    errno = ENOSPC;
    return -1;
  }
  static ssize_t FullWrite(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
  }

  sqlite3_vfs* vfs_;
};

}  // namespace qw::testing
